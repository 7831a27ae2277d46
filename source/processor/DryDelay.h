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

    // Not real-time: sizes `numRings` rings of max(1, latency) zeros.
    void prepare (int numRings, int latency);

    // Audio thread: replaces `samples` by the input delayed by `length` samples, in place,
    // by exchanging them with the ring's oldest samples.
    void process (int channel, float* samples, int numSamples) noexcept;
};
} // namespace velmora
