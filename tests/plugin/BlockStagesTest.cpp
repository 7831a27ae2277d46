/*
 * Unit tests of the per-block stages, each fed hand-built buffers: sample sanitising, decibel to
 * gain conversion, the gain ramp, the dry delay and the bypass crossfade. The ramp and the
 * crossfade keep their running gain or mix in a value the caller owns and passes in by reference,
 * and the tests check that value after each call as well as the samples. The dry delay is checked
 * over random block sizes against a rising count, so any lost or repeated sample shows up.
 */
#include "processor/BlockStages.h"
#include "processor/DryDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace velmora;

TEST (BlockStages, SanitiseRepairsOnlyWhatIsOutOfRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    // clang-format off
    struct Case { float in, out; };
    // Values past ±64 are clamped, infinities become ±64, NaN becomes 0, and values within range,
    // the bounds included, are left alone.
    const Case cases[] = { { 65.0f, 64.0f }, { -1000.0f, -64.0f }, { inf, 64.0f }, { -inf, -64.0f },
                           { std::nanf (""), 0.0f }, { 64.0f, 64.0f }, { -64.0f, -64.0f }, { 0.25f, 0.25f } };
    // clang-format on
    for (const auto& c : cases)
    {
        float x = c.in;
        sanitiseSamples (&x, 1);
        EXPECT_EQ (x, c.out) << "input " << c.in;
    }
}

TEST (BlockStages, GainFromDecibels)
{
    EXPECT_EQ (gainFromDecibels (0.0f), 1.0f);
    // -100 dB is expected to give exactly 0, not a tiny gain, and NaN gives 0 as well; -6 dB gives
    // 10^(-6/20) ≈ 0.5011872.
    EXPECT_EQ (gainFromDecibels (-100.0f), 0.0f);
    EXPECT_EQ (gainFromDecibels (std::nanf ("")), 0.0f);
    EXPECT_NEAR (gainFromDecibels (-6.0f), 0.5011872f, 1e-7f);
    EXPECT_NEAR (gainFromDecibels (18.0f), 7.943282f, 1e-5f);
}

TEST (BlockStages, GainRampFromUnityToMinusSixDecibels)
{
    float current = 1.0f;
    std::vector<float> block (100, 1.0f);
    float* channels[] = { block.data() };

    // Target equal to the current gain: the block is left as it is.
    applyGainRamp (channels, 1, 100, current, 1.0f);
    for (float x : block)
        ASSERT_EQ (x, 1.0f); // unity: untouched

    applyGainRamp (channels, 1, 100, current, gainFromDecibels (-6.0f));
    EXPECT_EQ (block[0], 1.0f);
    // Each sample steps down by (1 - 0.5011872) / 100 ≈ 0.004988128 from 1, so sample 99 is 1 - 99
    // × 0.004988128 ≈ 0.50618, and the running gain ends at the target.
    EXPECT_NEAR (block[0] - block[1], 0.004988128f, 1e-7f);
    EXPECT_NEAR (block[99], 0.50618f, 1e-5f);
    EXPECT_EQ (current, gainFromDecibels (-6.0f));
}

TEST (BlockStages, DryDelayDelaysByExactlyItsLengthOverRandomBlocks)
{
    // The input counts up from 1, so each output sample names the input it came from, and the
    // first latency samples must be 0.
    for (int latency : { 1, 95, 180, 719 })
    {
        DryDelay delay;
        delay.prepare (2, latency);
        std::mt19937 rng (static_cast<unsigned> (latency));
        std::uniform_int_distribution<int> blockSize (1, 300);
        std::vector<float> input (5000);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = (float) i + 1.0f;

        std::vector<float> output = input;
        for (size_t offset = 0; offset < output.size();)
        {
            // Random block sizes from 1 to 300, with the last one cut to what is left.
            const int n = std::min<int> (blockSize (rng), (int) (output.size() - offset));
            delay.process (1, output.data() + offset, n);
            offset += (size_t) n;
        }
        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ (output[i], i < (size_t) latency ? 0.0f : input[i - (size_t) latency]) << "latency " << latency << " at " << i;
    }
}

TEST (BlockStages, DryDelayOfZeroLengthPassesThrough)
{
    DryDelay delay;
    delay.prepare (0, 0);
    // Zero channels and zero length still leave one ring, and channel 0 passes through unchanged.
    EXPECT_EQ (delay.rings.size(), 1u);
    float x[] = { 1.0f, 2.0f };
    delay.process (0, x, 2);
    EXPECT_EQ (x[0], 1.0f);
    EXPECT_EQ (x[1], 2.0f);
}

TEST (BlockStages, BypassCrossfadeMovesOneStepPerSampleWithoutJumps)
{
    // With a step of 1/480, 240 samples take the mix half way; sample i of an output of 0 with a
    // dry of 1 becomes (i + 1) × step, since the mix moves before each sample.
    const float step = 1.0f / 480.0f;
    std::vector<float> out (240, 0.0f), dry (240, 1.0f);
    float* outputs[] = { out.data() };
    const float* drys[] = { dry.data() };
    float mix = 0.0f;

    applyBypassCrossfade (outputs, drys, 1, 240, mix, 1.0f, step); // into bypass, half way
    EXPECT_NEAR (mix, 0.5f, 1e-5f);
    for (int i = 0; i < 240; ++i)
        ASSERT_NEAR (out[(size_t) i], (float) (i + 1) * step, 1e-5f);

    std::fill (out.begin(), out.end(), 0.0f);
    applyBypassCrossfade (outputs, drys, 1, 240, mix, 0.0f, step); // and back out
    // Coming back, the first sample is already one step below 0.5.
    EXPECT_NEAR (out[0], 0.5f - step, 1e-5f);
    EXPECT_NEAR (mix, 0.0f, 1e-5f);

    std::fill (out.begin(), out.end(), 0.25f);
    // Mix and target both 0: the output is left alone.
    applyBypassCrossfade (outputs, drys, 1, 240, mix, 0.0f, step); // idle: untouched
    EXPECT_EQ (out[100], 0.25f);
}
