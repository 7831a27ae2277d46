/*
 * Turns typed text into parameter values. Labels are matched first exactly after squeezing, then
 * as numbers with optional units through readQuantity and names. Switches and levels use their own
 * readers. Each parameter's find method returns nothing for unreadable text, and its get method
 * falls back to the current value.
 */
#include "processor/SteppedParameters.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
enum class Unit
{
    none,
    decibels,
    hertz,
};

struct Quantity
{
    double value = 0.0; // in dB or Hz
    Unit unit = Unit::none;
};

// Lower case without any spacing, so that "Mid / Side" reads as "mid/side".
juce::String squeezed (const juce::String& text)
{
    return text.toLowerCase().removeCharacters (" \t\r\n");
}

// A signed decimal number followed by an optional unit: "+6db", "1.5khz", "1500", "1.5k".
std::optional<Quantity> readQuantity (const juce::String& text)
{
    const auto s = squeezed (text);
    int end = 0;
    if (s[end] == '+' || s[end] == '-')
        ++end;
    int digits = 0, points = 0;
    // The scan stops at the first character that is neither a digit nor the first point, so
    // "1.5khz" splits into "1.5" and "khz", while "1.2.3" leaves ".3" as its unit and fails.
    for (; end < s.length(); ++end)
    {
        if (juce::CharacterFunctions::isDigit (s[end]))
            ++digits;
        else if (s[end] == '.' && points == 0)
            ++points;
        else
            break;
    }
    // A lone sign, a point or a bare unit such as "db" holds no number.
    if (digits == 0)
        return std::nullopt;

    // JUCE's reading ignores the process locale, which a host may have set to a decimal comma.
    Quantity quantity { s.substring (0, end).getDoubleValue(), Unit::none };
    const auto unit = s.substring (end);
    if (unit == "db")
        quantity.unit = Unit::decibels;
    else if (unit == "hz")
        quantity.unit = Unit::hertz;
    else if (unit == "k" || unit == "khz")
        quantity = { quantity.value * 1000.0, Unit::hertz };
    else if (unit.isNotEmpty())
        return std::nullopt;
    return quantity;
}

bool names (const Quantity& typed, const Quantity& label)
{
    // A typed number without a unit may match any label's number; with a unit, only labels of that
    // unit match.
    if (typed.unit != Unit::none && typed.unit != label.unit)
        return false;
    // The tolerance is relative with a floor of 1: a label of 1500 accepts a difference up to
    // 0.0015, while labels near zero allow 1e-6.
    return std::abs (typed.value - label.value) <= 1.0e-6 * std::max (1.0, std::abs (label.value));
}
} // namespace

int findStepForText (const juce::StringArray& labels, const juce::String& text)
{
    const auto typedText = squeezed (text);
    if (typedText.isEmpty())
        return -1;
    // The exact pass comes first, so labels holding no number, such as "Mid / Side", are found,
    // and text equal to a label beats a numeric match with an earlier one.
    for (int step = 0; step < labels.size(); ++step)
        if (squeezed (labels[step]) == typedText)
            return step;

    const auto typed = readQuantity (text);
    if (! typed)
        return -1;
    // The first label whose number matches wins; labels with no readable number are skipped.
    for (int step = 0; step < labels.size(); ++step)
        if (const auto label = readQuantity (labels[step]); label && names (*typed, *label))
            return step;
    return -1;
}

std::optional<bool> findSwitchStateForText (const juce::String& text)
{
    const auto typed = squeezed (text);
    if (typed == "on" || typed == "yes" || typed == "true" || typed == "1")
        return true;
    if (typed == "off" || typed == "no" || typed == "false" || typed == "0")
        return false;
    return std::nullopt;
}

std::optional<double> findDecibelsForText (const juce::String& text)
{
    const auto typed = readQuantity (text);
    if (! typed || (typed->unit != Unit::none && typed->unit != Unit::decibels))
        return std::nullopt;
    return typed->value;
}

std::optional<float> SteppedChoiceParameter::findValueForText (const juce::String& text) const
{
    const auto step = findStepForText (choices, text);
    if (step < 0)
        return std::nullopt;
    return convertTo0to1 (static_cast<float> (step));
}

float SteppedChoiceParameter::getValueForText (const juce::String& text) const
{
    // Falling back to the current index leaves the parameter where it is when text names no step.
    return findValueForText (text).value_or (convertTo0to1 (static_cast<float> (getIndex())));
}

std::optional<float> SteppedSwitchParameter::findValueForText (const juce::String& text) const
{
    const auto state = findSwitchStateForText (text);
    if (! state)
        return std::nullopt;
    return *state ? 1.0f : 0.0f;
}

float SteppedSwitchParameter::getValueForText (const juce::String& text) const
{
    return findValueForText (text).value_or (get() ? 1.0f : 0.0f);
}

std::optional<float> LevelParameter::findValueForText (const juce::String& text) const
{
    const auto decibels = findDecibelsForText (text);
    if (! decibels)
        return std::nullopt;
    // Clamping in dB before normalising keeps the result between 0 and 1 for any typed number.
    return convertTo0to1 (juce::jlimit (range.start, range.end, static_cast<float> (*decibels)));
}

float LevelParameter::getValueForText (const juce::String& text) const
{
    return findValueForText (text).value_or (convertTo0to1 (get()));
}
} // namespace velmora
