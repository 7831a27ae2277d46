/*
 * Takes a processor and a component but keeps neither; both calls do nothing.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
class VelmoraProcessor;

class PresetBrowserPlaceholder
{
public:
    explicit PresetBrowserPlaceholder (VelmoraProcessor&) {}

    void showMenu (juce::Component&) {}
};
} // namespace velmora
