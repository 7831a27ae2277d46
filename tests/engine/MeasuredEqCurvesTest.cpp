/*
 * Checks the embedded measured equalizer tables read through MeasuredEqCurves: the log-spaced
 * frequency grid, how gain steps map to table rows, and the shape of each curve's magnitude and
 * phase. Each curve is addressed by section, frequency step and row, and comes back as a
 * gridSize-long float array aligned point for point with grid(). The tests compare peaks, troughs,
 * phase swings and far-off values against figures quoted for the measured unit. nearestGridPoint
 * places a quoted frequency on the grid, and nominalHz gives the distance in octaves from a band's
 * nominal frequency.
 */
#include "dsp/MeasuredEqCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using velmora::MeasuredEqCurves;

namespace
{
constexpr int lowPeak = MeasuredEqCurves::lowPeak;
constexpr int lowShelf = MeasuredEqCurves::lowShelf;
constexpr int midPeak = MeasuredEqCurves::midPeak;
constexpr int highPeak = MeasuredEqCurves::highPeak;
constexpr int highShelf = MeasuredEqCurves::highShelf;
// Rows run from the most negative gain to the most positive, as rowGains below lists them, so row
// 0 is the -12 dB curve and row 9 the +12 dB curve.
constexpr int rowMinus12 = 0;
constexpr int rowPlus12 = 9;
constexpr int curveGridSize = MeasuredEqCurves::gridSize;

// Indexed by section number 0 to 4 and frequency step 0 to 6, and used only to measure octave
// distances. The two low sections share a row of frequencies, and so do the two high sections.
const double nominalHz[5][7] = {
    { 30, 40, 50, 100, 200, 300, 400 },
    { 30, 40, 50, 100, 200, 300, 400 },
    { 200, 400, 600, 800, 1500, 3000, 5000 },
    { 2500, 5000, 7000, 10000, 12500, 15000, 20000 },
    { 2500, 5000, 7000, 10000, 12500, 15000, 20000 },
};

// Distance is the absolute log ratio, which matches the grid's logarithmic spacing. The strict
// comparison keeps the lower index on a tie.
int nearestGridPoint (double hz)
{
    const float* g = MeasuredEqCurves::grid();
    int best = 0;
    for (int k = 1; k < curveGridSize; ++k)
        if (std::abs (std::log (g[k] / hz)) < std::abs (std::log (g[best] / hz)))
            best = k;
    return best;
}
} // namespace

TEST (MeasuredEqCurves, BlobHoldsTheLogGridToSevenDigits)
{
    // 5 sections × 7 steps × 10 rows × 2 arrays (magnitude and phase) × 320 points gives 224000,
    // plus the 320 grid values, for 224320.
    ASSERT_EQ (MeasuredEqCurves::embeddedValueCount(), 224320);
    const float* g = MeasuredEqCurves::grid();
    for (int k = 0; k < curveGridSize; ++k)
    {
        // There are 320 points, log-spaced from 15 Hz (k = 0) to 22000 Hz (k = 319). The relative
        // tolerance of 6e-7 amounts to about seven significant digits.
        const double exact = 15.0 * std::pow (22000.0 / 15.0, k / 319.0);
        EXPECT_NEAR (g[k], exact, exact * 6e-7) << "grid point " << k;
        if (k > 0)
        {
            EXPECT_GT (g[k], g[k - 1]);
        }
    }
    // Exact float equality pins the two ends and their neighbours to the stored decimals.
    EXPECT_EQ (g[0], 15.0f);
    EXPECT_EQ (g[1], 15.34677f);
    EXPECT_EQ (g[318], 21502.89f);
    EXPECT_EQ (g[319], 22000.0f);
}

TEST (MeasuredEqCurves, GainStepsMapToRows)
{
    // Step 5 has no row (the flat 0 dB setting). Steps 0 to 4 take rows 0 to 4, steps 6 to 10 take
    // rows 5 to 9, and steps outside 0 to 10 also give -1.
    const int expected[] = { 0, 1, 2, 3, 4, -1, 5, 6, 7, 8, 9 };
    for (int step = 0; step <= 10; ++step)
        EXPECT_EQ (MeasuredEqCurves::rowForGainStep (step), expected[step]) << step;
    EXPECT_EQ (MeasuredEqCurves::rowForGainStep (-1), -1);
    EXPECT_EQ (MeasuredEqCurves::rowForGainStep (11), -1);
}

TEST (MeasuredEqCurves, ExtremesOfTheTwelveDbRowsSitWhereTheUnitHasThem)
{
    struct Extreme
    {
        int section, step, row;
        double db, hz;
    };
    // clang-format off
    const Extreme cases[] = {
        { lowPeak, 0, rowPlus12, 11.94, 30.5 },      { lowPeak, 0, rowMinus12, -11.87, 30.5 },
        { lowPeak, 3, rowPlus12, 11.89, 104.7 },     { lowPeak, 3, rowMinus12, -11.84, 104.7 },
        { lowPeak, 6, rowPlus12, 11.91, 421.9 },     { lowPeak, 6, rowMinus12, -11.88, 431.7 },
        { lowShelf, 0, rowPlus12, 12.81, 15.0 },     { lowShelf, 0, rowMinus12, -12.69, 15.0 },
        { lowShelf, 6, rowPlus12, 13.33, 53.9 },     { lowShelf, 6, rowMinus12, -13.28, 60.5 },
        { midPeak, 2, rowPlus12, 11.82, 518.3 },     { midPeak, 2, rowMinus12, -11.75, 518.3 },
        { midPeak, 4, rowPlus12, 11.84, 1384.8 },    { midPeak, 4, rowMinus12, -11.76, 1384.8 },
        { midPeak, 6, rowPlus12, 11.74, 4980.2 },    { midPeak, 6, rowMinus12, -11.63, 4980.2 },
        { highPeak, 0, rowPlus12, 11.54, 2452.1 },   { highPeak, 0, rowMinus12, -11.78, 2452.1 },
        { highPeak, 3, rowPlus12, 11.02, 9022.3 },   { highPeak, 3, rowMinus12, -11.87, 9444.3 },
        { highPeak, 6, rowPlus12, 10.28, 19624.3 },  { highPeak, 6, rowMinus12, -12.07, 21502.9 },
        { highShelf, 0, rowPlus12, 12.83, 11601.1 }, { highShelf, 0, rowMinus12, -12.96, 15975.8 },
        { highShelf, 6, rowPlus12, 11.19, 22000.0 }, { highShelf, 6, rowMinus12, -11.31, 22000.0 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "section " << c.section << " step " << c.step << " row " << c.row);
        const float* curve = MeasuredEqCurves::magnitudeDb (c.section, c.step, c.row);
        const int k = nearestGridPoint (c.hz);
        // This ensures the quoted frequency really lands on one grid point, within 0.2 %, before
        // the value there is compared.
        EXPECT_NEAR (MeasuredEqCurves::grid()[k], c.hz, c.hz * 2e-3); // the table quotes four digits
        EXPECT_NEAR (curve[k], c.db, 0.1);
        // The quoted figure must also be the curve's global maximum (for a boost) or minimum (for
        // a cut), not just its value at that point.
        const float extreme = c.db > 0 ? *std::max_element (curve, curve + curveGridSize) : *std::min_element (curve, curve + curveGridSize);
        EXPECT_NEAR (extreme, c.db, 0.1);
    }
    // Shelves settle beyond nominal on their plateau; the 400 Hz low shelf overshoots first.
    EXPECT_NEAR (MeasuredEqCurves::magnitudeDb (lowShelf, 6, rowPlus12)[0], 13.24, 0.1);
    // The last grid point is 22000 Hz. The 2.5 kHz high shelf (step 0) has settled at about 12.58
    // dB there.
    EXPECT_NEAR (MeasuredEqCurves::magnitudeDb (highShelf, 0, rowPlus12)[curveGridSize - 1], 12.58, 0.1);
    EXPECT_NEAR (MeasuredEqCurves::magnitudeDb (midPeak, 6, rowPlus12)[curveGridSize - 1], 1.92, 0.1);
    // At 15 Hz (index 0), every low shelf's ±12 dB curve lies beyond 12 dB, whatever its frequency
    // step.
    for (int step = 0; step < 7; ++step)
    {
        EXPECT_GT (MeasuredEqCurves::magnitudeDb (lowShelf, step, rowPlus12)[0], 12.0f) << step;
        EXPECT_LT (MeasuredEqCurves::magnitudeDb (lowShelf, step, rowMinus12)[0], -12.0f) << step;
    }
}

TEST (MeasuredEqCurves, PhaseSwingsLikeTheUnitsBellsAndShelves)
{
    for (int step = 0; step < 7; ++step)
    {
        SCOPED_TRACE (testing::Message() << "step " << step);
        // A boost bell leads below its centre and lags above it, about 0.64 rad each way; a cut mirrors it.
        for (int section : { lowPeak, midPeak, highPeak })
        {
            const float* db = MeasuredEqCurves::magnitudeDb (section, step, rowPlus12);
            const float* ph = MeasuredEqCurves::phase (section, step, rowPlus12);
            const float* cut = MeasuredEqCurves::phase (section, step, rowMinus12);
            // The index of the boost curve's magnitude peak marks the bell's centre. It splits the
            // phase arrays into a leading part below it and a lagging part above it, and it is
            // reused for the cut curve.
            const int centre = static_cast<int> (std::max_element (db, db + curveGridSize) - db);
            const float lead = *std::max_element (ph, ph + centre + 1);
            EXPECT_NEAR (lead, 0.64, 0.1) << "section " << section;
            // The lag check is skipped for bells whose peak lies within 20 grid points of the top,
            // where the curve ends before the phase can swing fully.
            if (centre < curveGridSize - 20)
            {
                EXPECT_NEAR (*std::min_element (ph + centre, ph + curveGridSize), -0.64, 0.1) << "section " << section;
            }
            // The cut curve's phase below the centre must drop under -0.5 rad, mirroring the
            // boost's lead.
            EXPECT_LT (*std::min_element (cut, cut + centre + 1), -0.5f) << "section " << section;
        }
        // A low-shelf boost lags and a high-shelf boost leads, by up to about 0.7 rad.
        const float* lowBoost = MeasuredEqCurves::phase (lowShelf, step, rowPlus12);
        const float* highBoost = MeasuredEqCurves::phase (highShelf, step, rowPlus12);
        const float* lowCut = MeasuredEqCurves::phase (lowShelf, step, rowMinus12);
        const float* highCut = MeasuredEqCurves::phase (highShelf, step, rowMinus12);
        EXPECT_NEAR (*std::min_element (lowBoost, lowBoost + curveGridSize), -0.70, 0.1);
        EXPECT_LE (*std::max_element (lowBoost, lowBoost + curveGridSize), 0.0f);
        EXPECT_NEAR (*std::max_element (highBoost, highBoost + curveGridSize), 0.68, 0.1);
        EXPECT_GE (*std::min_element (highBoost, highBoost + curveGridSize), 0.0f);
        EXPECT_NEAR (*std::max_element (lowCut, lowCut + curveGridSize), 0.70, 0.1);
        EXPECT_NEAR (*std::min_element (highCut, highCut + curveGridSize), -0.68, 0.1);
    }
}

TEST (MeasuredEqCurves, SmallerGainRowsScaleTheirCurves)
{
    // These are the nominal dB of rows 0 to 9, in row order.
    const double rowGains[] = { -12, -9, -6, -4, -2, 2, 4, 6, 9, 12 };
    for (int section = 0; section < 5; ++section)
        for (int step = 0; step < 7; ++step)
            for (int row = 0; row < 10; ++row)
            {
                const float* db = MeasuredEqCurves::magnitudeDb (section, step, row);
                const float peak = rowGains[row] > 0 ? *std::max_element (db, db + curveGridSize) : *std::min_element (db, db + curveGridSize);
                // The tolerance is 15 % of the nominal gain plus 0.1 dB. For example, row 1 (-9
                // dB) accepts a trough between -10.45 and -7.55 dB.
                EXPECT_NEAR (peak, rowGains[row], std::abs (rowGains[row]) * 0.15 + 0.1)
                    << "section " << section << " step " << step << " row " << row;
            }
}

TEST (MeasuredEqCurves, CurvesStayNearZeroAwayFromTheirBand)
{
    const float* g = MeasuredEqCurves::grid();
    for (int section = 0; section < 5; ++section)
        for (int step = 0; step < 7; ++step)
            for (int row = 0; row < 10; ++row)
            {
                const float* db = MeasuredEqCurves::magnitudeDb (section, step, row);
                for (int k = 0; k < curveGridSize; ++k)
                {
                    // The value is signed: positive above the band's nominal frequency, negative
                    // below it.
                    const double octaves = std::log2 (g[k] / nominalHz[section][step]);
                    // Three octaves off a bell; a shelf's gentle transition (its phase stays
                    // near 0.7 rad) needs four, and only on the side away from its plateau.
                    const bool away = (section == lowShelf)    ? octaves > 4.0
                                      : (section == highShelf) ? octaves < -4.0
                                                               : std::abs (octaves) > 3.0;
                    if (away)
                    {
                        // For example, the 30 Hz low peak must stay within ±1 dB everywhere above
                        // 240 Hz (three octaves up).
                        EXPECT_LT (std::abs (db[k]), 1.0f) << "section " << section << " step " << step << " row " << row
                                                           << " at " << g[k] << " Hz";
                    }
                }
            }
}
