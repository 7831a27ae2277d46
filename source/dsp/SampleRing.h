#pragma once

#include <algorithm>
#include <array>
#include <vector>

namespace velmora
{
// Mirrored ring: every sample is stored twice, so the newest `length` samples are always one
// contiguous run, oldest first, starting at newest() - length + 1.
struct SampleRing
{
    std::vector<float> data;
    int length = 0;
    int pos = 0;

    void setUp (int newLength)
    {
        length = newLength;
        data.assign (2 * size_t (newLength), 0.0f);
        pos = 0;
    }

    void clear()
    {
        std::fill (data.begin(), data.end(), 0.0f);
        pos = 0;
    }

    // Audio thread.
    void write (float x) noexcept
    {
        data[size_t (pos)] = x;
        data[size_t (pos + length)] = x;
        if (++pos == length)
            pos = 0;
    }

    // The last `length` samples, oldest first.
    const float* window() const noexcept { return data.data() + pos; }
    // The newest `count` samples, oldest first.
    const float* newest (int count) const noexcept { return data.data() + pos + length - count; }
};

// Square, cube and signed square of one signal.
using SampleRingSet = std::array<SampleRing, 3>;
} // namespace velmora
