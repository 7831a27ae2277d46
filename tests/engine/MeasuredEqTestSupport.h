#pragma once

#include "dsp/EqDesignParams.h"
#include "dsp/MeasuredEq.h"

#include <cstdint>
#include <vector>

// Shared by the equalizer tests: settings, deterministic noise and a direct convolution.
namespace velmora::testing
{
inline EqDesignParams eqSetting (int lowGain, int midGain, int highGain, bool lowShelf = false, bool highShelf = false,
                                 bool eqIn = true, int lowFreq = 3, int midFreq = 3, int highFreq = 3)
{
    EqDesignParams p;
    p.freqIndex[0] = lowFreq;
    p.freqIndex[1] = midFreq;
    p.freqIndex[2] = highFreq;
    p.gainIndex[0] = lowGain;
    p.gainIndex[1] = midGain;
    p.gainIndex[2] = highGain;
    p.lowShelf = lowShelf;
    p.highShelf = highShelf;
    p.eqIn = eqIn;
    return p;
}

inline std::vector<float> noise (int length, uint32_t seed = 12345)
{
    std::vector<float> out (static_cast<size_t> (length));
    for (auto& x : out)
    {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float> ((seed >> 8) * (1.0 / 16777216.0) - 0.5);
    }
    return out;
}

// The kernel a freshly prepared engine designs for a setting.
inline std::vector<float> designedKernel (double sampleRate, const EqDesignParams& params)
{
    MeasuredEq engine;
    engine.prepare (sampleRate);
    engine.designImpulseResponse (params);
    return { engine.getDesignedKernel(), engine.getDesignedKernel() + engine.getFftSize() };
}

// Output sample n of input convolved with kernel, in double.
inline double convolveAt (const std::vector<float>& kernel, const std::vector<float>& input, int n)
{
    double sum = 0.0;
    for (int m = 0; m < static_cast<int> (kernel.size()) && m <= n; ++m)
        sum += static_cast<double> (kernel[(size_t) m]) * input[(size_t) (n - m)];
    return sum;
}

// Runs the engine over input[from, to) in place of out, in blocks, with setParameters each block.
inline void runBlocks (MeasuredEq& engine, const EqDesignParams& params, const std::vector<float>& input,
                       std::vector<float>& out, int from, int to, int block = 64)
{
    for (int start = from; start < to; start += block)
    {
        const int n = std::min (block, to - start);
        engine.setParameters (params);
        std::copy (input.begin() + start, input.begin() + start + n, out.begin() + start);
        engine.process (out.data() + start, n);
    }
}
} // namespace velmora::testing
