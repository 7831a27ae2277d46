#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

namespace velmora
{
// The step that typed text names among a parameter's labels, or -1 when it names none.
// Besides the label itself (in any case and spacing) a number reads with or without its
// sign and unit: "6", "+6" and "6 dB" name "+6 dB"; "1500", "1500 Hz", "1.5k" and
// "1.5 kHz" name "1.5 kHz". A unit that differs from the label's never matches.
int findStepForText (const juce::StringArray& labels, const juce::String& text);

// The switch state typed text names ("on"/"off", "yes"/"no", "true"/"false", "1"/"0",
// any case), or nothing.
std::optional<bool> findSwitchStateForText (const juce::String& text);

// The decibels typed text names: a number with or without its sign and "dB" ("+3 dB", "3",
// "3dB", "-18"), or nothing when the text holds no number or another unit.
std::optional<double> findDecibelsForText (const juce::String& text);

// A parameter that can tell text naming none of its values from text naming one, so that a
// format able to refuse text (CLAP, a host's own check) does so instead of guessing.
class TypedTextParameter
{
public:
    virtual ~TypedTextParameter() = default;

    // The normalised value the text names, or nothing when it names none. Message thread.
    virtual std::optional<float> findValueForText (const juce::String& text) const = 0;
};

// A choice whose typed text goes through findStepForText. The VST3 wrapper cannot refuse a
// text, so text naming no step gives the current value: the parameter stays where it is.
class SteppedChoiceParameter : public juce::AudioParameterChoice,
                               public TypedTextParameter
{
public:
    using juce::AudioParameterChoice::AudioParameterChoice;

    std::optional<float> findValueForText (const juce::String& text) const override;
    float getValueForText (const juce::String& text) const override;
};

// A switch read by findSwitchStateForText; unreadable text keeps the value, as above.
class SteppedSwitchParameter : public juce::AudioParameterBool,
                               public TypedTextParameter
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    std::optional<float> findValueForText (const juce::String& text) const override;
    float getValueForText (const juce::String& text) const override;
};

// A gain in dB read by findDecibelsForText; a number beyond the range takes the nearer end,
// and text naming no number keeps the value, as above.
class LevelParameter : public juce::AudioParameterFloat,
                       public TypedTextParameter
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

    std::optional<float> findValueForText (const juce::String& text) const override;
    float getValueForText (const juce::String& text) const override;
};
} // namespace velmora
