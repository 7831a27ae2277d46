// The knob mappings, hit shapes and tooltips of a module, and the window's aspect constraint.
#include "EditorTestSupport.h"

using namespace velmora;

// Gain steps are centred on 0 degrees with boundaries halfway between 30-degree steps: 14.9 gives
// 5 and 15.1 gives 6. Angles beyond the ends clamp to 0 or 10. For frequency, the cases put step 3
// at -150 and step 4 across 180, and 0 degrees falls on step 0.
TEST (ModuleMapping, AnglesToSteps)
{
    struct Case
    {
        float angle;
        int gainStep, frequencyStep;
    };
    // clang-format off
    const Case cases[] = {
        { -170.0f, 0, 4 }, { -15.0f, 5, 0 }, { 14.9f, 5, 0 }, { 15.1f, 6, 0 }, { 170.0f, 10, 4 },
        { -75.0f, 3, 0 },  { 179.0f, 10, 4 }, { -179.0f, 0, 4 }, { 0.0f, 5, 0 }, { 90.0f, 8, 6 },
        { 45.0f, 7, 6 },   { -150.0f, 0, 3 }, { 150.0f, 10, 5 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.angle);
        EXPECT_EQ (gainAngleToStep (c.angle), c.gainStep);
        EXPECT_EQ (frequencyAngleToStep (c.angle), c.frequencyStep);
    }
    // Each step must survive a round trip to its angle and back.
    for (int step = 0; step <= 10; ++step)
        EXPECT_EQ (gainAngleToStep (gainStepToAngle (step)), step);
    for (int step = 0; step <= 6; ++step)
        EXPECT_EQ (frequencyAngleToStep (frequencyStepToAngle (step)), step);
    EXPECT_EQ (frequencyStepToAngle (9), 120.0f);
}

// Radius is in design units and angle in degrees from up. The knob answers anywhere within 430
// inclusive (430.01 misses). At radius 500 the ring answers at -43, 103 and 180 but not at -42 or
// 102. Neither answers at 479 or 611 at -60.
TEST (ModuleMapping, HitShapes)
{
    struct Case
    {
        float radius, angle;
        bool ring, knob;
    };
    // clang-format off
    const Case cases[] = {
        { 176.0f, 33.0f, true, true },    { 177.0f, -60.0f, false, true }, { 479.0f, -60.0f, false, false },
        { 500.0f, -43.0f, true, false },  { 500.0f, -42.0f, false, false }, { 500.0f, 103.0f, true, false },
        { 500.0f, 102.0f, false, false }, { 500.0f, 180.0f, true, false },  { 611.0f, -60.0f, false, false },
        { 430.0f, 0.0f, false, true },    { 430.01f, 0.0f, false, false },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.radius) + " at " + juce::String (c.angle));
        EXPECT_EQ (frequencyRingHitTest (c.radius, c.angle), c.ring);
        EXPECT_EQ (gainKnobHitTest (c.radius, c.angle), c.knob);
    }
}

TEST (ModuleMapping, Tooltips)
{
    const int low[7] = { 30, 40, 50, 100, 200, 300, 400 };
    const int mid[7] = { 200, 400, 600, 800, 1500, 3000, 5000 };
    const int high[7] = { 2500, 5000, 7000, 10000, 12500, 15000, 20000 };
    // Step 5 is 0 dB and steps 0 and 10 are -12 and +12. Step 6 shows +2 and step 5.5 shows the
    // same, so a half step rounds away from zero before the dB is shown.
    EXPECT_EQ (gainTooltip ("Low", 5.0), "Low gain: 0 dB");
    EXPECT_EQ (gainTooltip ("Low", 6.0), "Low gain: +2 dB");
    EXPECT_EQ (gainTooltip ("High", 0.0), "High gain: -12 dB");
    EXPECT_EQ (gainTooltip ("Mid", 10.0), "Mid gain: +12 dB");
    EXPECT_EQ (gainTooltip ("Mid", 5.5), "Mid gain: +2 dB") << "halves away from zero";
    // The step indexes the seven-entry table. Values of 1000 and up are shown in kHz with trailing
    // zeros dropped: 1500 is 1.5 kHz and 3000 is 3 kHz.
    EXPECT_EQ (frequencyTooltip ("Mid", mid, 4.0), "Mid frequency: 1.5 kHz");
    EXPECT_EQ (frequencyTooltip ("Mid", mid, 5.0), "Mid frequency: 3 kHz");
    EXPECT_EQ (frequencyTooltip ("Low", low, 0.0), "Low frequency: 30 Hz");
    EXPECT_EQ (frequencyTooltip ("High", high, 0.0), "High frequency: 2.5 kHz");
    EXPECT_EQ (frequencyTooltip ("High", high, 4.0), "High frequency: 12.5 kHz");
    EXPECT_EQ (frequencyTooltip ("High", high, 6.0), "High frequency: 20 kHz");
}

TEST (AspectConstrainer, TheWidthFollowsTheModuleAreaUnlessSuspended)
{
    AspectConstrainer c;
    // The ratio is module width over height in design units; the 38-pixel header is added outside
    // the ratio.
    c.ratio = 1285.0 / 4500.0;
    c.headerHeight = 38;
    c.setSizeLimits (120, 458, 628, 2238);
    const juce::Rectangle<int> previous (100, 50, 178, 660);

    struct Case
    {
        const char* name;
        juce::Rectangle<int> proposed;
        bool top, left, bottom, right;
        juce::Rectangle<int> expected;
    };
    // Traces: width 356 gives 356 / ratio + 38 = 1284.7, rounded to 1285; height 800 gives (800 -
    // 38) * ratio = 217.6, rounded to 218. A moved left or top edge keeps the opposite edge fixed,
    // as x + width and y + height show. Heights are clamped to 458 to 2238 before the width
    // follows, giving 120 and 628.
    const Case cases[] = {
        { "right edge", { 100, 50, 356, 660 }, false, false, false, true, { 100, 50, 356, 1285 } },
        { "left edge keeps the right edge", { 50, 50, 228, 660 }, false, true, false, false, { 50, 50, 228, 836 } },
        { "bottom edge", { 100, 50, 178, 800 }, false, false, true, false, { 100, 50, 218, 800 } },
        { "corner", { 100, 50, 500, 800 }, false, false, true, true, { 100, 50, 218, 800 } },
        { "top edge keeps the bottom edge", { 100, 10, 178, 700 }, true, false, false, false, { 100, 10, 189, 700 } },
        { "below the minimum", { 100, 50, 178, 100 }, false, false, true, true, { 100, 50, 120, 458 } },
        { "above the maximum", { 100, 50, 178, 5000 }, false, false, true, true, { 100, 50, 628, 2238 } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        auto bounds = k.proposed;
        c.checkBounds (bounds, previous, { 0, 0, 10000, 10000 }, k.top, k.left, k.bottom, k.right);
        EXPECT_EQ (bounds, k.expected);
    }

    // While suspended the proposed bounds pass through unchanged.
    c.suspended = true;
    juce::Rectangle<int> free (100, 50, 500, 700);
    c.checkBounds (free, previous, { 0, 0, 10000, 10000 }, false, false, true, true);
    EXPECT_EQ (free, juce::Rectangle<int> (100, 50, 500, 700));
}
