/*
 * Counts the entry's init and deinit calls under one mutex and starts and stops JUCE once per
 * module. The first plug-in instance starts JUCE, and deinit shuts it down when the count returns
 * to zero.
 */
#include "clap/ClapModule.h"
#include <juce_events/juce_events.h>
#include <mutex>

namespace velmora::clap
{
namespace
{
std::mutex moduleLock;
int initCount = 0;
bool juceStarted = false;
} // namespace

bool ClapModule::init()
{
    const std::lock_guard<std::mutex> lock (moduleLock);
    // Init never fails; nested inits from several hosts or loads just raise the count.
    ++initCount;
    return true;
}

void ClapModule::deinit()
{
    const std::lock_guard<std::mutex> lock (moduleLock);
    // A deinit without a matching init is ignored, so the count never goes negative.
    if (initCount == 0)
        return;
    // JUCE is shut down only when the count reaches zero and an instance actually started it.
    if (--initCount == 0 && juceStarted)
    {
        juce::shutdownJuce_GUI();
        juceStarted = false;
    }
}

bool ClapModule::isInitialised()
{
    const std::lock_guard<std::mutex> lock (moduleLock);
    return initCount > 0;
}

void ClapModule::ensureJuceStarted()
{
    const std::lock_guard<std::mutex> lock (moduleLock);
    // A second call is a no-op, so every instance's init may call this.
    if (juceStarted)
        return;
    juce::initialiseJuce_GUI();
    juceStarted = true;
}
} // namespace velmora::clap
