/*
 * Delays each channel by a fixed number of samples through a ring of its own. prepare sizes the
 * rings and resets the write positions, and each process call passes a block through the channel's
 * ring, continuing from where the previous call stopped.
 */
#include "processor/DryDelay.h"

#include <algorithm>
#include <utility>

namespace velmora
{
void DryDelay::prepare (int numRings, int latency)
{
    length = std::max (0, latency);
    rings.assign ((size_t) std::max (1, numRings), std::vector<float> ((size_t) std::max (1, latency), 0.0f));
    writePositions.assign (rings.size(), 0);
}

void DryDelay::process (int channel, float* samples, int numSamples) noexcept
{
    if (length == 0 || channel < 0 || channel >= (int) rings.size())
        return;

    auto& ring = rings[(size_t) channel];
    const int ringLength = (int) ring.size();
    int position = writePositions[(size_t) channel];

    for (int done = 0; done < numSamples;)
    {
        const int run = std::min (ringLength - position, numSamples - done);
        // Runs split at the end of the ring: with a length of 4, position 3 and 6 samples, the
        // runs are 1, 4 and 1.
        std::swap_ranges (samples + done, samples + done + run, ring.data() + position);
        done += run;
        position = (position + run) % ringLength;
    }
    writePositions[(size_t) channel] = position;
}
} // namespace velmora
