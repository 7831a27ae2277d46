#pragma once

#include <vector>

namespace velmora
{
// Delays the dry copy of each channel by the reported latency so that the bypass
// crossfade meets the processed signal sample for sample.
struct DryDelay
{
    int length = 0; // 0 = no delay
    std::vector<std::vector<float>> rings;
    std::vector<int> writePositions;

    // Sizes `numRings` rings of max(1, latency) zeros. [message thread, audio stopped]
    void prepare (int numRings, int latency);

    // Replaces `samples` by the input delayed by `length` samples, in place, by exchanging
    // them with the ring's oldest samples. [audio thread]
    void process (int channel, float* samples, int numSamples) noexcept;
};
} // namespace velmora
