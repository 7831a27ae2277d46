/*
 * Reads the embedded curve blob in place as little-endian floats: the gridSize grid frequencies
 * come first, then every magnitude table, then every phase table. Each table is laid out section
 * by section, then by frequency step, then by gain row, with one curve of gridSize values per row.
 */
#include "dsp/MeasuredEqCurves.h"

#include "VelmoraResources.h"

#include <bit>

namespace velmora
{
namespace
{
static_assert (std::endian::native == std::endian::little, "the curve blob is little-endian float32");

constexpr int sectionValues = MeasuredEqCurves::numFrequencySteps * MeasuredEqCurves::numGainRows * MeasuredEqCurves::gridSize;
constexpr int tableValues = MeasuredEqCurves::numSections * sectionValues;

// The blob is embedded 16-byte aligned, so it can be read in place.
const float* blob()
{
    return reinterpret_cast<const float*> (resources::measuredEqCurves);
}

int curveOffset (int section, int frequencyStep, int gainRow)
{
    // For example, section 1, step 2, row 3 gives 22400 + 6400 + 960 = 29760, so that magnitude
    // curve starts at float 320 + 29760 = 30080.
    return section * sectionValues + frequencyStep * MeasuredEqCurves::numGainRows * MeasuredEqCurves::gridSize
           + gainRow * MeasuredEqCurves::gridSize;
}
} // namespace

int MeasuredEqCurves::embeddedValueCount()
{
    return static_cast<int> (resources::measuredEqCurvesSize / sizeof (float));
}

const float* MeasuredEqCurves::grid()
{
    return blob();
}

const float* MeasuredEqCurves::magnitudeDb (int section, int frequencyStep, int gainRow)
{
    return blob() + gridSize + curveOffset (section, frequencyStep, gainRow);
}

const float* MeasuredEqCurves::phase (int section, int frequencyStep, int gainRow)
{
    return blob() + gridSize + tableValues + curveOffset (section, frequencyStep, gainRow);
}

int MeasuredEqCurves::rowForGainStep (int gainStep)
{
    if (gainStep < 0 || gainStep > 10 || gainStep == 5)
        return -1;
    // Step 5 has no row, so steps 0..4 map to rows 0..4 and steps 6..10 to rows 5..9; step 4 gives
    // row 4 and step 6 gives row 5.
    return gainStep < 5 ? gainStep : gainStep - 1;
}
} // namespace velmora
