#pragma once

// The small per-sample stages of the processor's block: input repair, gain ramps and the
// bypass crossfade, the mid/side coding. All run on the audio thread.
namespace velmora
{
constexpr float sampleLimit = 64.0f;
constexpr float gainFloorDecibels = -100.0f;

// NaN becomes 0, anything beyond +-64 (infinities too) is clamped.
void sanitiseSamples (float* samples, int numSamples) noexcept;

// 10^(dB / 20) in single precision; -100 dB or less (or NaN) means silence.
float gainFromDecibels (float decibels) noexcept;

// Ramps every channel from `currentGain` to `targetGain` over the block, then stores the
// target. Unity to unity leaves the samples alone.
void applyGainRamp (float* const* channels, int numChannels, int numSamples,
                    float& currentGain, float targetGain) noexcept;

// Moves `mix` toward `target` (0 processed, 1 dry) by `step` per sample and blends each
// channel toward its dry copy. Every channel starts from the same `mix`.
void applyBypassCrossfade (float* const* outputs, const float* const* dry, int numChannels,
                           int numSamples, float& mix, float target, float step) noexcept;

// mid = (left + right) / 2 and side = (left - right) / 2, sample by sample.
void encodeMidSide (const float* left, const float* right, float* mid, float* side, int numSamples) noexcept;

// left = mid + side and right = mid - side: the inverse of encodeMidSide.
void decodeMidSide (const float* mid, const float* side, float* left, float* right, int numSamples) noexcept;
} // namespace velmora
