#include "dsp/FluxFeatureBlock.h"
#include "dsp/PhysicsSlotData.h"

#include <gtest/gtest.h>

#include <cmath>

using velmora::FluxFeatureBlock;
using velmora::PhysicsSlotData;

namespace
{
FluxFeatureBlock makeBlock (double fluxScale, PhysicsSlotData& data)
{
    data.fluxScale = fluxScale;
    FluxFeatureBlock b;
    b.data = &data;
    return b;
}
} // namespace

TEST (FluxFeatureBlock, PlayWidthsAreGradedFromOneTenThousandthToOne)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR (FluxFeatureBlock::playWidth (i), std::pow (10.0, -4.0 + 4.0 * i / 15.0), 1e-15) << i;
}

TEST (FluxFeatureBlock, FirstSampleAfterResetStartsEveryPlayOperatorAtTheFlux)
{
    for (float x : { 0.0f, 0.3f, -5.0f, 64.0f })
    {
        PhysicsSlotData data;
        auto b = makeBlock (0.005044007004852115, data);
        b.process (0.7f);
        b.reset();
        b.process (x);
        for (int i = 1; i <= 16; ++i)
            EXPECT_EQ (b.features[i], 0.0f) << x << " feature " << i;
        EXPECT_EQ (b.features[0], x);
    }
}

// The integrator is a unity-gain lowpass, and the DC trackers take every nonlinear feature of a
// constant input towards 0.
TEST (FluxFeatureBlock, ConstantInputSettlesTheFluxAndRemovesFeatureDc)
{
    PhysicsSlotData data;
    auto b = makeBlock (0.5, data);
    const float c = 0.4f;
    for (int n = 0; n < 4800 * 30; ++n)
        b.process (c);
    EXPECT_NEAR (b.integrator, c, 1e-6);
    EXPECT_EQ (b.features[0], c);
    for (int k = 1; k < 23; ++k)
        EXPECT_NEAR (b.features[k], 0.0f, 2e-4f) << k;
    // Without the DC step feature 17 would be (0.4 / 0.5)^2.
    EXPECT_NEAR (b.dcMean[16], 0.64, 1e-3);
}

// A flux ramp drags each play operator whose width it exceeds at that width behind it; wider
// operators stay where they started.
TEST (FluxFeatureBlock, PlayOperatorsFollowARampAtTheirWidth)
{
    PhysicsSlotData data;
    auto b = makeBlock (1.0, data);
    b.process (0.0f);
    double lastFlux = 0.0;
    for (int n = 0; n < 500; ++n)
    {
        b.process (1.0f);
        lastFlux = b.integrator;
    }
    ASSERT_GT (lastFlux, 0.3);
    ASSERT_LT (lastFlux, 1.0);
    for (int i = 0; i < 16; ++i)
    {
        const double r = FluxFeatureBlock::playWidth (i);
        if (r < lastFlux)
        {
            EXPECT_NEAR (b.play[i], lastFlux - r, 1e-12) << i;
        }
        else
            EXPECT_EQ (b.play[i], 0.0) << i;
    }
}

TEST (FluxFeatureBlock, SaturatingFeaturesMatchTheirFormulas)
{
    PhysicsSlotData data;
    auto b = makeBlock (1.0, data);
    b.process (0.0f);
    b.integrator = 3.0 / 0.9986918594237979; // next flux: 3.0 with a zero input
    b.process (0.0f);
    const double d = 3.0;
    // The DC trackers have only taken a tiny step towards each value.
    const double keep = 1.0 - 0.0003271956945586352;
    EXPECT_NEAR (b.features[17], d * d * keep, 1e-5);
    EXPECT_NEAR (b.features[18], d * d * d * keep, 1e-4);
    EXPECT_NEAR (b.features[19], (2.0 * std::tanh (d / 2.0) - d) * keep, 1e-5);
    EXPECT_NEAR (b.features[20], (5.0 * std::tanh (d / 5.0) - d) * keep, 1e-5);
    EXPECT_NEAR (b.features[21], (10.0 * std::tanh (d / 10.0) - d) * keep, 1e-5);
    EXPECT_NEAR (b.features[22], (20.0 * std::tanh (d / 20.0) - d) * keep, 1e-5);
}

// Both signs, values near zero and fluxes far beyond any real signal, where an exponential of
// the flux itself would overflow.
TEST (FluxFeatureBlock, SaturatingFeaturesHoldAtEveryFluxSize)
{
    const double keep = 1.0 - 0.0003271956945586352;
    for (double d : { -2000.0, -40.0, -3.0, -1e-3, -1e-9, 0.0, 1e-9, 1e-3, 0.7, 3.0, 40.0, 2000.0 })
    {
        PhysicsSlotData data;
        auto b = makeBlock (1.0, data);
        b.process (0.0f);
        b.integrator = d / 0.9986918594237979;
        b.process (0.0f);
        int k = 19;
        for (double c : { 2.0, 5.0, 10.0, 20.0 })
        {
            const double expected = (c * std::tanh (d / c) - d) * keep;
            EXPECT_NEAR (b.features[k], expected, 1e-6 * std::abs (expected) + 1e-14 * std::abs (d)) << d << " feature " << k;
            ++k;
        }
    }
}

// The band-pass block hears its input through the pre-filter: an impulse gives the filter's taps.
TEST (FluxFeatureBlock, PreFilteredBlockFeedsTheFilteredSampleAsFeatureZero)
{
    const auto& entry = PhysicsSlotData::entries()[2];
    FluxFeatureBlock b;
    b.setUp (&entry, true);
    b.reset();
    const float amplitude = 0.5f;
    b.process (amplitude);
    EXPECT_NEAR (b.features[0], amplitude * entry.preFilter[0], 1e-7f);
    for (int n = 1; n < 40; ++n)
    {
        b.process (0.0f);
        EXPECT_NEAR (b.features[0], amplitude * entry.preFilter[n], 1e-7f) << n;
    }

    FluxFeatureBlock plain;
    plain.setUp (&PhysicsSlotData::entries()[1], false);
    plain.reset();
    plain.process (amplitude);
    EXPECT_EQ (plain.features[0], amplitude);
}
