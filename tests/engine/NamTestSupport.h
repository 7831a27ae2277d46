#pragma once

#include "nam/Dsp.h"
#include "support/RandomSignal.h"

#include <functional>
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
} // namespace velmora::test
