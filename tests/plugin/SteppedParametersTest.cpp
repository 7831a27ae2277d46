/*
 * Tests how the processor's parameters read text that a user types. One table pairs texts for
 * stepped parameters with the step each names, or marks them refused. The tests check that
 * findValueForText gives no value for refused text and that getValueForText then keeps the current
 * value. Another test reads every step's display text back to the same value. A third runs a
 * shared table of gain texts against the two gain parameters.
 */
#include "processor/SteppedParameters.h"
#include "processor/VelmoraProcessor.h"
#include "support/TypedGainTexts.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
// Steps in the table are plain values from 0, so -1 never names one.
constexpr int refused = -1;

// In the band2Gain rows, steps 0, 2, 5, 8 and 10 read -12, -6, 0, +6 and +12 dB, 3 dB a step. So
// "5 dB", which falls between steps, is refused rather than rounded, as is "1400" for band2Freq.
struct TypedCase
{
    const char* id;
    const char* text;
    int step; // the plain value the text names, or refused
};

// What people type into a host's parameter field.
// clang-format off
const TypedCase typedCases[] = {
    { "band2Gain", "+6 dB", 8 },     { "band2Gain", "6 dB", 8 },       { "band2Gain", "6", 8 },
    { "band2Gain", "+6", 8 },        { "band2Gain", "6db", 8 },        { "band2Gain", " 6.0 DB ", 8 },
    { "band2Gain", "-6 dB", 2 },     { "band2Gain", "-6", 2 },         { "band2Gain", "0", 5 },
    { "band2Gain", "-0 dB", 5 },     { "band2Gain", "+12 dB", 10 },    { "band2Gain", "-12", 0 },
    { "band2Gain", "5 dB", refused }, { "band2Gain", "6 Hz", refused }, { "band2Gain", "6 dBx", refused },
    { "band2Gain", "bogus", refused }, { "band2Gain", "", refused },    { "band2Gain", "+", refused },
    { "band2Gain", "6 dB 6", refused },
    { "band2Freq", "1.5 kHz", 4 },   { "band2Freq", "1500", 4 },       { "band2Freq", "1500 Hz", 4 },
    { "band2Freq", "1.5k", 4 },      { "band2Freq", "1.5 KHZ", 4 },    { "band2Freq", "1500hz", 4 },
    { "band2Freq", "200", 0 },       { "band2Freq", "0.2 kHz", 0 },    { "band2Freq", "3k", 5 },
    { "band2Freq", "1.5", refused }, { "band2Freq", "1500 dB", refused }, { "band2Freq", "1400", refused },
    { "band2Freq", "-1500", refused },
    { "band1Freq", "30", 0 },        { "band1Freq", "30 Hz", 0 },      { "band1Freq", "400 Hz", 6 },
    { "band3FreqR", "12.5 kHz", 4 }, { "band3FreqR", "12500", 4 },     { "band3FreqR", "20k", 6 },
    { "band3FreqR", "2.5", refused },
    { "stereoMode", "Mid/Side", 2 }, { "stereoMode", "mid / side", 2 }, { "stereoMode", "dual mono", 0 },
    { "stereoMode", "STEREO", 1 },   { "stereoMode", "bogus", refused }, { "stereoMode", "1", refused },
    { "band1Shelf", "on", 1 },       { "band1Shelf", "On", 1 },        { "band1Shelf", "OFF", 0 },
    { "band1Shelf", "true", 1 },     { "band1Shelf", "0", 0 },         { "band1Shelf", "bogus", refused },
    { "band1Shelf", "2", refused },  { "eqIn", "Off", 0 },             { "bandpassIn", "yes", 1 },
};
// clang-format on
} // namespace

TEST (SteppedParameters, TypedTextNamesItsStepOrIsRefusedAndTheValueStays)
{
    velmora::VelmoraProcessor processor;
    for (const auto& c : typedCases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- \"" + c.text + "\"");
        auto* parameter = processor.parameters.getParameter (c.id);
        ASSERT_NE (parameter, nullptr);
        // Every parameter in the table must read typed text through TypedTextParameter, or the
        // case stops here.
        const auto* typed = dynamic_cast<const velmora::TypedTextParameter*> (parameter);
        ASSERT_NE (typed, nullptr);

        // A value away from the first step, so that "unchanged" differs from "first step".
        const auto current = parameter->convertTo0to1 (1.0f);
        parameter->setValueNotifyingHost (current);

        const auto found = typed->findValueForText (c.text);
        const auto value = parameter->getValueForText (c.text);
        if (c.step == refused)
        {
            EXPECT_FALSE (found.has_value());
            EXPECT_FLOAT_EQ (value, current);
        }
        else
        {
            ASSERT_TRUE (found.has_value());
            // found is normalised, so it is converted back to a plain value before being compared
            // with the step.
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (*found), static_cast<float> (c.step));
            EXPECT_FLOAT_EQ (value, *found);
        }
    }
}

// Turns every step of every TypedTextParameter into its display text and reads that text back,
// which must land within 1e-6 of the step's normalised value.
TEST (SteppedParameters, EveryStepReadsBackFromItsOwnText)
{
    velmora::VelmoraProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        if (dynamic_cast<velmora::TypedTextParameter*> (parameter) == nullptr)
            continue;
        SCOPED_TRACE (parameter->getName (100));
        // A level's steps are its interval's: 0.1 dB.
        const auto& range = dynamic_cast<juce::RangedAudioParameter&> (*parameter).getNormalisableRange();
        // Discrete and boolean parameters give their own step count. A continuous one counts range
        // / interval + 1, so a range of 24 with an interval of 0.1 gives lround(240) + 1 = 241.
        const auto steps = parameter->isDiscrete() || parameter->isBoolean()
                               ? parameter->getNumSteps()
                               : static_cast<int> (std::lround ((range.end - range.start) / range.interval)) + 1;
        // A parameter with more than 1000 steps fails here instead of being walked.
        ASSERT_LE (steps, 1000);
        for (int step = 0; step < steps; ++step)
        {
            // Step k of n maps to k / (n - 1), so the first step is 0 and the last is 1.
            const auto value = static_cast<float> (step) / static_cast<float> (steps - 1);
            EXPECT_NEAR (parameter->getValueForText (parameter->getText (value, 100)), value, 1e-6f);
        }
    }
}

TEST (SteppedParameters, TypedGainsReadTheirNumberOrAreRefusedAndTheValueStays)
{
    velmora::VelmoraProcessor processor;
    for (const auto* id : { "inputGain", "outputGain" })
        for (const auto& c : velmora::test::typedGainTexts)
        {
            SCOPED_TRACE (juce::String (id) + " <- \"" + c.text + "\"");
            auto* parameter = processor.parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr);
            const auto* typed = dynamic_cast<const velmora::TypedTextParameter*> (parameter);
            ASSERT_NE (typed, nullptr);

            // Away from 0 dB, so that "unchanged" differs from what a bare number reader makes of text.
            const auto current = parameter->convertTo0to1 (7.0f);
            parameter->setValueNotifyingHost (current);

            const auto found = typed->findValueForText (c.text);
            const auto value = parameter->getValueForText (c.text);
            // The table decides both ways: a named text must be found, and any other text must not
            // be.
            ASSERT_EQ (found.has_value(), c.named);
            if (c.named)
            {
                // found is normalised; converted back, it must be within 1e-4 dB of the number the
                // table gives.
                EXPECT_NEAR (parameter->convertFrom0to1 (*found), c.decibels, 1e-4);
                EXPECT_FLOAT_EQ (value, *found);
            }
            else
            {
                EXPECT_FLOAT_EQ (value, current);
            }
        }
}
