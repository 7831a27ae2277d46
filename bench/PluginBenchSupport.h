#pragma once

#include <juce_events/juce_events.h>

#include <ctime>

// What the benchmarks that run the whole plug-in share.
namespace velmora::bench
{
// CPU time of this thread: on a shared machine, time spent waiting for a core is not the
// plug-in's cost, so every figure here is CPU time rather than wall time.
inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// Kept for the whole run and never torn down: JUCE's singletons would otherwise be
// destroyed in an arbitrary order at exit.
inline void juceRuntime()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (runtime);
}
} // namespace velmora::bench
