#pragma once

#include "dsp/EqDesignParams.h"
#include "dsp/MeasuredEq.h"

#include <algorithm>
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

// One engine at 48 kHz over noise, its first setting designed synchronously as after prepare,
// then run in real time (through the design thread) or offline.
struct EqRun
{
    EqRun (const EqDesignParams& first, bool realTime, uint32_t seed = 7)
    {
        engine.prepare (48000.0);
        engine.setParameters (first);
        engine.setUseDesignThread (realTime);
        input = noise (12000, seed);
        output.assign (input.size(), 0.0f);
    }

    // Processes the next samples with setParameters (p) before each block of 32.
    void run (const EqDesignParams& p, int samples)
    {
        for (int done = 0; done < samples; done += 32)
        {
            engine.setParameters (p);
            step (std::min (32, samples - done));
        }
    }

    void step (int n)
    {
        std::copy (input.begin() + position, input.begin() + position + n, output.begin() + position);
        engine.process (output.data() + position, n);
        position += n;
    }

    MeasuredEq engine;
    std::vector<float> input, output;
    int position = 0;
};
} // namespace velmora::testing
