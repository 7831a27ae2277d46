#pragma once

#include "processor/ConsoleRegistry.h"
#include <atomic>

namespace velmora::test
{
// A registry listener that counts the notifications it hears, registered for its lifetime.
class RegistryProbe : public ConsoleRegistry::Listener
{
public:
    RegistryProbe() { ConsoleRegistry::addListener (this); }
    ~RegistryProbe() override { ConsoleRegistry::removeListener (this); }

    void instancesChanged() override { ++instances; }
    void trackNamesChanged() override { ++trackNames; }

    void reset()
    {
        instances = 0;
        trackNames = 0;
    }

    std::atomic<int> instances { 0 };
    std::atomic<int> trackNames { 0 };
};
} // namespace velmora::test
