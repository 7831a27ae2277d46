#pragma once

#include "dsp/PhysicsSlotData.h"

#include <vector>

namespace velmora
{
// One circuit configuration of a channel: its constants, its on/off state and the delays that
// line its linear and feature paths up.
struct PhysicsSlot
{
    static constexpr int linearDelayLength = 29;
    static constexpr int featureRingLength = 64;

    const PhysicsSlotData* data = nullptr;
    int fluxBlock = 0; // 0: fluxA, 1: fluxB
    bool active = false;
    float gain = 1.0f;
    std::vector<float> linearDelay;
    float featureRing[featureRingLength] {};
};
} // namespace velmora
