/*
 * Checks the processor's parameter list against a table of 21 expected entries: host order, ids,
 * display names, kinds and defaults, plus each kind's labels or range. The table lists the eight
 * left band parameters and the bandpass and EQ switches first, then the eight right-module copies
 * with an R suffix, then the stereo mode and the two levels. A parameter's host index must equal
 * its position in the table. A second test checks how the input level converts between value and
 * text.
 */
#include "processor/VelmoraProcessor.h"
#include <gtest/gtest.h>

namespace
{
// Labels in choice order; a choice's plain default indexes into them.
const juce::StringArray band1Labels { "30 Hz", "40 Hz", "50 Hz", "100 Hz", "200 Hz", "300 Hz", "400 Hz" };
const juce::StringArray band2Labels { "200 Hz", "400 Hz", "600 Hz", "800 Hz", "1.5 kHz", "3 kHz", "5 kHz" };
const juce::StringArray band3Labels { "2.5 kHz", "5 kHz", "7 kHz", "10 kHz", "12.5 kHz", "15 kHz", "20 kHz" };
const juce::StringArray gainLabels { "-12 dB", "-9 dB", "-6 dB", "-4 dB", "-2 dB", "0 dB", "+2 dB", "+4 dB", "+6 dB", "+9 dB", "+12 dB" };
const juce::StringArray modeLabels { "Dual Mono", "Stereo", "Mid/Side" };
// Shared empty list for toggles and levels, which have no choices.
const juce::StringArray noLabels;

enum class Kind
{
    choice,
    toggle,
    level
};

struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    // Held by reference to the label arrays above, which live for the whole program.
    const juce::StringArray& labels;
    float defaultValue; // plain
};

// Position here is the host index, so inserting or moving an entry shifts every later index.
const ExpectedParameter expectedParameters[] = {
    { "band1Freq", "Band 1 Freq (Low)", Kind::choice, band1Labels, 4 },
    { "band1Gain", "Band 1 Gain (Low)", Kind::choice, gainLabels, 5 },
    { "band1Shelf", "Band 1 Shelf", Kind::toggle, noLabels, 0 },
    { "band2Freq", "Band 2 Freq (Mid)", Kind::choice, band2Labels, 4 },
    { "band2Gain", "Band 2 Gain (Mid)", Kind::choice, gainLabels, 5 },
    { "band3Freq", "Band 3 Freq (High)", Kind::choice, band3Labels, 4 },
    { "band3Gain", "Band 3 Gain (High)", Kind::choice, gainLabels, 5 },
    { "band3Shelf", "Band 3 Shelf", Kind::toggle, noLabels, 0 },
    { "bandpassIn", "Bandpass Filter", Kind::toggle, noLabels, 0 },
    { "eqIn", "EQ In", Kind::toggle, noLabels, 1 },
    { "band1FreqR", "Band 1 Freq R (Low)", Kind::choice, band1Labels, 4 },
    { "band1GainR", "Band 1 Gain R (Low)", Kind::choice, gainLabels, 5 },
    { "band1ShelfR", "Band 1 Shelf R", Kind::toggle, noLabels, 0 },
    { "band2FreqR", "Band 2 Freq R (Mid)", Kind::choice, band2Labels, 4 },
    { "band2GainR", "Band 2 Gain R (Mid)", Kind::choice, gainLabels, 5 },
    { "band3FreqR", "Band 3 Freq R (High)", Kind::choice, band3Labels, 4 },
    { "band3GainR", "Band 3 Gain R (High)", Kind::choice, gainLabels, 5 },
    { "band3ShelfR", "Band 3 Shelf R", Kind::toggle, noLabels, 0 },
    { "stereoMode", "Stereo Mode", Kind::choice, modeLabels, 1 },
    { "inputGain", "Input", Kind::level, noLabels, 0 },
    { "outputGain", "Output", Kind::level, noLabels, 0 },
};
} // namespace

TEST (ParameterLayout, HostOrderIdsNamesKindsAndDefaults)
{
    velmora::VelmoraProcessor processor;
    const auto& parameters = processor.getParameters();
    // 21 entries; checking the count first keeps the loop from indexing past the table.
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (expectedParameters)));

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& expected = expectedParameters[index];
        SCOPED_TRACE (expected.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterIndex(), index);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        // 100 characters is enough that no name is cut short.
        EXPECT_EQ (parameter->getName (100), expected.name);
        // Converts the normalized default back to plain units, for example 4 for band1Freq.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
        // The live value right after construction must already be the default.
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (expected.id)->load(), expected.defaultValue);

        switch (expected.kind)
        {
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices, expected.labels);
                // For band1Freq the default 4 picks 200 Hz, for the gains 5 picks 0 dB, and
                // stereoMode's 1 picks Stereo.
                EXPECT_EQ (choice->getCurrentValueAsText(), expected.labels[(int) expected.defaultValue]);
                break;
            }
            case Kind::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
                // Toggles carry no unit label.
                EXPECT_EQ (parameter->getLabel(), "");
                break;
            case Kind::level:
            {
                auto* level = dynamic_cast<juce::AudioParameterFloat*> (parameter);
                ASSERT_NE (level, nullptr);
                // Levels run from -18 to +18 dB in 0.1 steps on a linear scale, since skew 1 means
                // no skew.
                EXPECT_FLOAT_EQ (level->range.start, -18.0f);
                EXPECT_FLOAT_EQ (level->range.end, 18.0f);
                EXPECT_FLOAT_EQ (level->range.interval, 0.1f);
                EXPECT_FLOAT_EQ (level->range.skew, 1.0f);
                EXPECT_EQ (level->getLabel(), "dB");
                break;
            }
        }
    }
}

TEST (ParameterLayout, LevelTextsShowOneDecimalAndReadTypedNumbers)
{
    velmora::VelmoraProcessor processor;
    auto* input = processor.parameters.getParameter ("inputGain");
    ASSERT_NE (input, nullptr);

    // The text always has one decimal, even for whole numbers.
    EXPECT_EQ (input->getText (input->convertTo0to1 (0.0f), 100), "0.0");
    EXPECT_EQ (input->getText (input->convertTo0to1 (-18.0f), 100), "-18.0");
    // Typed text is parsed back to the same plain value.
    EXPECT_FLOAT_EQ (input->convertFrom0to1 (input->getValueForText ("3.5")), 3.5f);
    // Values snap to the 0.1 dB interval.
    EXPECT_FLOAT_EQ (input->convertFrom0to1 (input->convertTo0to1 (3.47f)), 3.5f);
}
