/*
 * Per-sample helpers the processor runs on each block: they repair bad input, turn decibels into
 * linear gain, ramp gain across a block, crossfade toward a dry copy for bypass, and convert
 * left/right to mid/side and back. The gain ramp and the crossfade keep their progress between
 * blocks in reference arguments that the caller holds.
 */
#include "processor/BlockStages.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
void sanitiseSamples (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        // NaN is tested first because it compares false against both limits and would otherwise
        // pass through unchanged.
        if (std::isnan (x))
            samples[i] = 0.0f;
        else if (x > sampleLimit)
            samples[i] = sampleLimit;
        else if (x < -sampleLimit)
            samples[i] = -sampleLimit;
    }
}

float gainFromDecibels (float decibels) noexcept
{
    // Written as a negation so that NaN, which fails every comparison, also gives silence; -100
    // gives 0, while -99 gives about 1.1e-5.
    if (! (decibels > gainFloorDecibels))
        return 0.0f;
    return std::pow (10.0f, decibels * 0.05f);
}

void applyGainRamp (float* const* channels, int numChannels, int numSamples,
                    float& currentGain, float targetGain) noexcept
{
    if (targetGain == 1.0f && currentGain == 1.0f)
        return;

    if (numSamples > 0)
    {
        const float start = currentGain;
        // Ramping from 0.5 to 1.0 over 4 samples gives a step of 0.125 and gains of 0.5, 0.625,
        // 0.75 and 0.875; the target itself applies from the next block.
        const float step = (targetGain - start) / (float) numSamples;
        for (int c = 0; c < numChannels; ++c)
        {
            float gain = start;
            for (int i = 0; i < numSamples; ++i)
            {
                channels[c][i] *= gain;
                gain += step;
            }
        }
    }
    currentGain = targetGain;
}

void applyBypassCrossfade (float* const* outputs, const float* const* dry, int numChannels,
                           int numSamples, float& mix, float target, float step) noexcept
{
    if (std::isnan (mix))
        mix = 0.0f;
    // Fully processed and staying there, so the outputs are left alone.
    if (target == 0.0f && mix <= 0.0f)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        float m = mix;
        for (int i = 0; i < numSamples; ++i)
        {
            // Clamped at the target, so the mix never overshoots in either direction.
            m = m < target ? std::min (m + step, target) : std::max (m - step, target);
            // This is out + m * (dry - out): m = 1 gives the dry sample and m = 0 gives the
            // processed one.
            outputs[c][i] = std::fma (m, dry[c][i] - outputs[c][i], outputs[c][i]);
        }
        mix = m;
    }
}

void encodeMidSide (const float* left, const float* right, float* mid, float* side, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i], r = right[i];
        mid[i] = (l + r) * 0.5f;
        side[i] = (l - r) * 0.5f;
    }
}

void decodeMidSide (const float* mid, const float* side, float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = mid[i] + side[i];
        right[i] = mid[i] - side[i];
    }
}
} // namespace velmora
