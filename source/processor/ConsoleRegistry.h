#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace velmora
{
class VelmoraProcessor;

// The process-wide list of live processors of this module, in console order on request,
// and the listeners that hear when instances or their names change.
class ConsoleRegistry
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Instances came or went, were reordered, or changed their channel layout.
        virtual void instancesChanged() = 0;
        virtual void trackNamesChanged() = 0;
    };

    ConsoleRegistry() = delete;

    static void registerProcessor (VelmoraProcessor& processor);
    static void unregisterProcessor (VelmoraProcessor& processor);

    static std::vector<VelmoraProcessor*> getInstances();
    static std::vector<VelmoraProcessor*> getOrderedInstances();
    static double consoleSortKey (const VelmoraProcessor& processor);

    // Whether `processor` is leaving the registry on the calling thread right now: it tells the
    // listeners from the first step of its destructor, with every member still alive, so a
    // listener called then may let go of what it holds of it. [any thread]
    static bool isLeavingOnThisThread (const VelmoraProcessor* processor) noexcept;

    static void notifyInstancesChanged();
    static void notifyTrackNamesChanged();

    static void addListener (Listener* listener);
    static void removeListener (Listener* listener);
};
} // namespace velmora
