#pragma once

#include <juce_events/juce_events.h>
#include <chrono>
#include <functional>
#include <thread>

namespace juce
{
// Defined by JUCE's Linux message loop; not declared in a public header.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::test
{
// Runs queued message-thread work (callAsync, timers) for about the given time.
inline void pumpMessages (std::chrono::milliseconds duration = std::chrono::milliseconds (50))
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// Pumps until the condition holds or the time runs out; returns the condition.
inline bool pumpUntil (const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds (3000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace velmora::test
