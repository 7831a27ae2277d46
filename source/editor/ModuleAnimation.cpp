/*
 * Moves each module's drawn state a step toward its controls on each call and reports where the
 * editor must repaint. animateModules runs animateModule for every module. That eases knob angles,
 * button presses, the lever and the lamp through smoothToward, and returns the union of the
 * rectangles of modules that moved. repaintChangedArea clips that region to the editor and
 * repaints it. updateLinkedFlags reads each right module's stereoMode, so that a linked right
 * module takes its knob and shelf targets from the module before it.
 */
#include "editor/VelmoraEditor.h"

#include "processor/VelmoraProcessor.h"
#include <cmath>

namespace velmora
{
namespace
{
constexpr float radiansPerDegree = 0.017453292f;
constexpr float detentDegrees[7] = { -60.0f, -90.0f, -120.0f, -150.0f, 180.0f, 150.0f, 120.0f };

float stereoModeValue (VelmoraProcessor& p)
{
    auto* raw = p.parameters.getRawParameterValue ("stereoMode");
    return raw != nullptr ? raw->load() : 0.0f;
}

float toggleTarget (const juce::Button& button)
{
    return button.getToggleState() ? 1.0f : 0.0f;
}
} // namespace

float VelmoraEditor::smoothToward (float previous, float target, float factor, bool started)
{
    // Before a module's first animation the value jumps straight to its target.
    if (! started)
        return target;
    // Moves the fraction factor of the gap: from 0 toward 1 with factor 0.4 this gives 0.4, then
    // 0.64, then 0.784.
    const auto next = std::fma (target - previous, factor, previous);
    // Snapping ends every animation exactly on its target, so the render caches come to rest.
    return std::abs (target - next) < 0.002f ? target : next;
}

float VelmoraEditor::ringTargetAngle (double stepValue, float previous)
{
    // The step is rounded and clamped to 0..6, and its detent is turned by 180 degrees. Step 0
    // gives -240 degrees; from a previous angle of 0 the second loop adds a full turn, giving 120
    // degrees.
    const auto step = juce::jlimit (0, 6, static_cast<int> (std::round (stepValue)));
    auto angle = (detentDegrees[step] - 180.0f) * radiansPerDegree;
    // The ring always turns the short way round.
    while (angle - previous > juce::MathConstants<float>::pi)
        angle -= juce::MathConstants<float>::twoPi;
    while (angle - previous < -juce::MathConstants<float>::pi)
        angle += juce::MathConstants<float>::twoPi;
    return angle;
}

void VelmoraEditor::updateLinkedFlags()
{
    // Starts at 1, so a right module always has a module before it.
    for (size_t i = 1; i < modules.size(); ++i)
    {
        auto& module = *modules[i];
        if (! module.isRight || module.processor == nullptr)
            continue;
        // A right module counts as linked only when its stereoMode rounds to 1; a change repaints
        // the whole editor.
        const auto linked = std::nearbyint (stereoModeValue (*module.processor)) == 1.0f;
        if (linked != module.linked)
        {
            module.linked = linked;
            repaint();
        }
    }
}

bool VelmoraEditor::animateModule (size_t index)
{
    auto& module = *modules[index];
    // A linked right module shows its left neighbour's knobs and shelf buttons, but its EQ IN and
    // bandpass stay its own.
    const auto& source = module.isRight && index > 0 && module.linked ? *modules[index - 1] : module;
    const auto started = module.animationStarted;
    bool changed = false;
    auto move = [&] (float& value, float target, float factor) {
        const auto next = smoothToward (value, target, factor, started);
        changed = changed || next != value;
        value = next;
    };

    for (int b = 0; b < 3; ++b)
    {
        // Gain value 5 points straight up and each step turns 30 degrees: value 8 gives 90
        // degrees.
        move (module.gainAngle[b], (static_cast<float> (source.gain[b].getValue()) - 5.0f) * 30.0f * radiansPerDegree, 0.4f);
        move (module.freqAngle[b], ringTargetAngle (source.freq[b].getValue(), module.freqAngle[b]), 0.4f);
    }
    move (module.lowShelfPress, toggleTarget (source.lowShelf), 0.5f);
    move (module.highShelfPress, toggleTarget (source.highShelf), 0.5f);
    move (module.eqInPress, toggleTarget (module.eqIn), 0.5f);
    move (module.switchPosition, toggleTarget (module.bandpass), 0.3f);
    move (module.lampLevel, toggleTarget (module.eqIn), 0.3f);
    // Set after the moves, so only the first call jumps.
    module.animationStarted = true;
    return changed;
}

juce::Rectangle<int> VelmoraEditor::animateModules()
{
    juce::Rectangle<int> region;
    for (size_t i = 0; i < modules.size(); ++i)
    {
        if (! animateModule (i))
            continue;
        const auto area = moduleRectangle (*modules[i]).getSmallestIntegerContainer().expanded (2);
        if (area.isEmpty())
            continue;
        region = region.isEmpty() ? area : region.getUnion (area);
    }
    return region;
}

void VelmoraEditor::repaintChangedArea (juce::Rectangle<int> region)
{
    if (region.isEmpty())
        return;
    const auto area = region.getIntersection (getLocalBounds());
    if (area.getWidth() > 0 && area.getHeight() > 0)
        repaint (area);
}
} // namespace velmora
