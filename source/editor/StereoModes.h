#pragma once

#include "processor/VelmoraProcessor.h"
#include <cmath>

namespace velmora
{
// An instance's "stereoMode" as the editor reads it: 0 Dual Mono, 1 Stereo, 2 Mid/Side.
// Message thread; the value is the parameter's atomic plain value.
inline int stereoModeOf (VelmoraProcessor& p)
{
    if (auto* raw = p.parameters.getRawParameterValue ("stereoMode"))
        return juce::jlimit (0, 2, static_cast<int> (std::round (raw->load())));
    return 0;
}

inline bool isLinkedStereo (VelmoraProcessor& p)
{
    if (auto* raw = p.parameters.getRawParameterValue ("stereoMode"))
        return juce::roundToInt (raw->load()) == 1;
    return false;
}
} // namespace velmora
