#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
// Keeps the module strip undistorted: the window's width follows the height of its module
// area, while the header (and the console view's name row) keeps a fixed pixel height.
// Message thread only.
class AspectConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    void checkBounds (juce::Rectangle<int>& bounds,
                      const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits,
                      bool isStretchingTop,
                      bool isStretchingLeft,
                      bool isStretchingBottom,
                      bool isStretchingRight) override;

    double ratio = 0.3;     // window width per pixel of module-area height
    int headerHeight = 38;  // rows that do not scale
    bool suspended = false; // an overlay has enlarged the window: no aspect rule
};
} // namespace velmora
