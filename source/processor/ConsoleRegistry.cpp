#include "processor/ConsoleRegistry.h"

#include "processor/VelmoraProcessor.h"
#include <algorithm>
#include <utility>

namespace velmora
{
namespace
{
// Processors may be created and destroyed on several host threads while editors come and
// go on the message thread, so the listener array carries its own (recursive) lock too.
// It is held during a notification pass; listeners must not wait on other threads there.
using ListenerArray = juce::Array<ConsoleRegistry::Listener*, juce::CriticalSection>;

struct RegistryState
{
    juce::CriticalSection lock;
    std::vector<VelmoraProcessor*> instances;
    int nextInstanceNumber = 0;
    juce::ListenerList<ConsoleRegistry::Listener, ListenerArray> listeners;
};

RegistryState& registryState()
{
    static RegistryState state;
    return state;
}

thread_local const VelmoraProcessor* leavingProcessor = nullptr;
} // namespace

void ConsoleRegistry::registerProcessor (VelmoraProcessor& processor)
{
    auto& state = registryState();
    {
        const juce::ScopedLock lock (state.lock);
        processor.instanceNumber = state.nextInstanceNumber++;
    }
    {
        const juce::ScopedLock lock (state.lock);
        state.instances.push_back (&processor);
    }
    notifyInstancesChanged();
}

void ConsoleRegistry::unregisterProcessor (VelmoraProcessor& processor)
{
    auto& state = registryState();
    {
        const juce::ScopedLock lock (state.lock);
        auto& list = state.instances;
        list.erase (std::remove (list.begin(), list.end(), &processor), list.end());
    }
    const juce::ScopedValueSetter<const VelmoraProcessor*> leaving (leavingProcessor, &processor);
    notifyInstancesChanged();
}

bool ConsoleRegistry::isLeavingOnThisThread (const VelmoraProcessor* processor) noexcept
{
    return processor != nullptr && processor == leavingProcessor;
}

std::vector<VelmoraProcessor*> ConsoleRegistry::getInstances()
{
    auto& state = registryState();
    const juce::ScopedLock lock (state.lock);
    return state.instances;
}

std::vector<VelmoraProcessor*> ConsoleRegistry::getOrderedInstances()
{
    // The keys are read under the lock: an instance being destroyed on another thread waits in
    // unregisterProcessor until then, so its state is still alive while it is read.
    std::vector<std::pair<double, VelmoraProcessor*>> keyed;
    {
        auto& state = registryState();
        const juce::ScopedLock lock (state.lock);
        keyed.reserve (state.instances.size());
        for (auto* processor : state.instances)
            keyed.emplace_back (consoleSortKey (*processor), processor);
    }
    std::stable_sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VelmoraProcessor*> ordered;
    ordered.reserve (keyed.size());
    for (const auto& entry : keyed)
        ordered.push_back (entry.second);
    return ordered;
}

double ConsoleRegistry::consoleSortKey (const VelmoraProcessor& processor)
{
    static const juce::Identifier consoleOrder ("consoleOrder");
    const auto& tree = processor.parameters.state;
    if (tree.hasProperty (consoleOrder))
        return static_cast<double> (static_cast<int> (tree.getProperty (consoleOrder)));
    return processor.instanceNumber + 100000.0;
}

void ConsoleRegistry::notifyInstancesChanged()
{
    registryState().listeners.call ([] (Listener& l) { l.instancesChanged(); });
}

void ConsoleRegistry::notifyTrackNamesChanged()
{
    registryState().listeners.call ([] (Listener& l) { l.trackNamesChanged(); });
}

void ConsoleRegistry::addListener (Listener* listener)
{
    registryState().listeners.add (listener);
}

void ConsoleRegistry::removeListener (Listener* listener)
{
    registryState().listeners.remove (listener);
}
} // namespace velmora
