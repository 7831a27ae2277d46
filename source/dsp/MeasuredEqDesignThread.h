#pragma once

#include "dsp/MeasuredEq.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora
{
// The one background thread of the module that designs and loads new kernel banks for every
// equalizer, named "Velmora EQ design" and run above normal priority where the system has one
// (see ThreadPlatform.h). It polls its clients every 2 ms while idle; requests are handed over
// through each engine's atomic request state, so the audio thread never waits on it.
class MeasuredEq::DesignThread
{
public:
    static constexpr const char* threadName = "Velmora EQ design";
    static constexpr std::chrono::milliseconds defaultStopTimeout { 4000 };

    // Starts the thread. Tests give a shorter stop bound.
    explicit DesignThread (std::chrono::milliseconds stopTimeout = defaultStopTimeout);
    // Asks the thread to end and waits for it up to the stop bound. The last client has left by
    // then, so no design is in flight and the thread has only to notice. One held up beyond the
    // bound is left to end by itself: it owns everything it still touches, and the module stays
    // loaded for it.
    ~DesignThread();

    DesignThread (const DesignThread&) = delete;
    DesignThread& operator= (const DesignThread&) = delete;

    // Both wait for a design pass in progress; when an engine leaves, that pass may be designing
    // into it, and only one design's time is waited for.
    void addClient (MeasuredEq* engine);
    void removeClient (MeasuredEq* engine);

    // Held for a whole design pass; prepare holds it too so the two never overlap.
    std::recursive_mutex& getClientLock();

private:
    // What the thread uses, shared with it so that it can outlive this object.
    struct Worker;

    std::shared_ptr<Worker> worker;
    std::thread thread;
    std::chrono::milliseconds stopTimeout;
};
} // namespace velmora
