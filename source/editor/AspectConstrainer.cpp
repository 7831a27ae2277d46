/*
 * Applies the base class's limits first, then ties width and height together. Dragging only a side
 * sets the height from the width. Every other case, corners included, sets the width from the
 * height. The edge opposite the dragged one is then put back where it was.
 */
#include "editor/AspectConstrainer.h"

namespace velmora
{
void AspectConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                     const juce::Rectangle<int>& previousBounds,
                                     const juce::Rectangle<int>& limits,
                                     bool isStretchingTop,
                                     bool isStretchingLeft,
                                     bool isStretchingBottom,
                                     bool isStretchingRight)
{
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);
    // With a ratio of zero, the height formula would divide by zero.
    if (suspended || ratio <= 0.0)
        return;

    const bool sidesOnly = (isStretchingLeft || isStretchingRight) && ! (isStretchingTop || isStretchingBottom);
    // For example, with ratio 0.3 and header 38, a width of 300 gives a height of 1000 + 38 =
    // 1038, and a height of 438 gives a width of 400·0.3 = 120.
    if (sidesOnly)
        bounds.setHeight (juce::roundToInt (bounds.getWidth() / ratio) + headerHeight);
    else
        bounds.setWidth (juce::roundToInt ((bounds.getHeight() - headerHeight) * ratio));

    // The edge opposite the dragged one stays where it was.
    if (isStretchingLeft && ! isStretchingRight)
        bounds.setX (previousBounds.getRight() - bounds.getWidth());
    if (isStretchingTop && ! isStretchingBottom)
        bounds.setY (previousBounds.getBottom() - bounds.getHeight());
}
} // namespace velmora
