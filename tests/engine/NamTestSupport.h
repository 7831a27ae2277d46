#pragma once

#include "nam/Dsp.h"
#include "nam/ModelLoader.h"
#include "support/AllocationCounter.h"
#include "support/RandomSignal.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace velmora::test
{
using Signal = std::vector<std::vector<double>>; // [channel][frame]

// One channel of uniform noise in [-amplitude, amplitude].
inline Signal monoNoise (int frames, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);
    Signal s (1, std::vector<double> ((size_t) frames));
    for (auto& v : s[0])
        v = dist (rng);
    return s;
}

// Runs `input` through `model` in blocks whose sizes `nextBlock` chooses; returns the output.
inline Signal processInBlocks (nam::DSP& model, const Signal& input, const std::function<int()>& nextBlock)
{
    const auto frames = input.front().size();
    Signal output ((size_t) model.getOutChannels(), std::vector<double> (frames, 0.0));
    std::vector<double*> in (input.size()), out (output.size());
    size_t t = 0;
    while (t < frames)
    {
        const auto n = std::min ((size_t) nextBlock(), frames - t);
        for (size_t c = 0; c < in.size(); ++c)
            in[c] = const_cast<double*> (input[c].data()) + t;
        for (size_t c = 0; c < out.size(); ++c)
            out[c] = output[c].data() + t;
        model.process (in.data(), out.data(), (int) n);
        t += n;
    }
    return output;
}

inline Signal processInBlocks (nam::DSP& model, const Signal& input, int blockSize)
{
    return processInBlocks (model, input, [blockSize] { return blockSize; });
}

// The largest difference between the signals, per channel relative to the expected channel's peak
// (infinite when the shapes differ or an expected channel is silent).
inline double maxErrorRelativeToPeak (const Signal& actual, const Signal& expected)
{
    if (actual.size() != expected.size())
        return INFINITY;
    double worst = 0.0;
    for (size_t c = 0; c < expected.size(); ++c)
    {
        if (actual[c].size() != expected[c].size())
            return INFINITY;
        double peak = 0.0;
        for (double v : expected[c])
            peak = std::max (peak, std::abs (v));
        if (peak < 1e-3)
            return INFINITY;
        for (size_t t = 0; t < expected[c].size(); ++t)
            worst = std::max (worst, std::abs (actual[c][t] - expected[c][t]) / peak);
    }
    return worst;
}

// Heap allocations made on this thread while `action` runs; in Debug builds an Eigen allocation
// also aborts the test.
inline std::size_t allocationsDuring (const std::function<void()>& action)
{
    AllocationCounter counter;
#ifdef EIGEN_RUNTIME_NO_MALLOC
    Eigen::internal::set_is_malloc_allowed (false);
#endif
    action();
#ifdef EIGEN_RUNTIME_NO_MALLOC
    Eigen::internal::set_is_malloc_allowed (true);
#endif
    return counter.count();
}

inline std::unique_ptr<nam::DSP> loadModel (const nlohmann::json& document)
{
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);
    return model;
}
} // namespace velmora::test
