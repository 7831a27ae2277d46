#pragma once

#include "nam/Dsp.h"

#include <memory>
#include <vector>

namespace velmora
{
// The neural model of one circuit configuration of a channel, with the delays that line the
// model and the physics output up.
struct ModelSlot
{
    std::unique_ptr<nam::DSP> model;
    double dcMean = 0.0;
    float gain = 1.0f;
    std::vector<float> modelDelay;
    int modelDelayPos = 0;
    std::vector<float> physicsDelay;
    int physicsDelayPos = 0;
};
} // namespace velmora
