#pragma once

namespace velmora
{
// The embedded measured curves of the unit: a 320-point log frequency grid (15 Hz .. 22 kHz) and,
// for each section, frequency step and gain row, a magnitude curve in dB and a phase curve in
// radians sampled on that grid.
class MeasuredEqCurves
{
public:
    static constexpr int gridSize = 320;
    static constexpr int numSections = 5;
    static constexpr int numFrequencySteps = 7;
    static constexpr int numGainRows = 10;
    static constexpr int totalValues = gridSize + 2 * numSections * numFrequencySteps * numGainRows * gridSize;

    enum Section
    {
        lowPeak = 0,
        lowShelf = 1,
        midPeak = 2,
        highPeak = 3,
        highShelf = 4
    };

    // Number of floats in the embedded blob (totalValues when it is intact).
    static int embeddedValueCount();

    static const float* grid();
    static const float* magnitudeDb (int section, int frequencyStep, int gainRow);
    static const float* phase (int section, int frequencyStep, int gainRow);

    // Table row of a gain step 0..10; -1 for the 0 dB step (5) and for steps outside 0..10.
    static int rowForGainStep (int gainStep);
};
} // namespace velmora
