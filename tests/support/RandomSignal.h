#pragma once

#include <random>
#include <vector>

namespace velmora::test
{
// Repeatable uniform noise in [-range, range].
inline std::vector<float> randomFloats (size_t count, unsigned seed, float range = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-range, range);
    std::vector<float> values (count);
    for (auto& v : values)
        v = dist (rng);
    return values;
}
} // namespace velmora::test
