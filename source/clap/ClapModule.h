#pragma once

namespace velmora::clap
{
// Module-wide life of Velmora.clap: the entry's init/deinit count and JUCE, which is
// started once, by the first plug-in instance on the host's main thread, and shut down
// when the last deinit balances the first init.
class ClapModule
{
public:
    static bool init();
    static void deinit();
    static bool isInitialised();

    // Starts JUCE on the calling (main) thread if it is not running yet.
    static void ensureJuceStarted();
};
} // namespace velmora::clap
