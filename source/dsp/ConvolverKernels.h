#pragma once

#include "dsp/SimdLevel.h"

namespace velmora
{
// Terms of a frequency-domain block that lie evenly in memory: the spectrum of an input block
// times that of a kernel partition, each as split real and imaginary arrays of blockSize + 1
// bins. Each further term's input spectrum lies one spectrum before the last one's (the block
// before it, in a ring of input spectra) and its kernel spectrum one spectrum after (the next
// partition).
struct SpectrumRun
{
    const float* xRe;
    const float* xIm;
    const float* hRe;
    const float* hIm;
    int count;
};

// The head of `length` (1..32) consecutive outputs of one kernel with the stages' outputs added:
// out[t] = ((the sum over numInputs inputs of a 32-tap dot product of input i's taps, reversed,
// at taps + 32 i with history[64 i + t .. + 31], its 32 newest samples at output t, oldest
// first) + stageA[t]) + stageB[t].
struct HeadBlock
{
    const float* taps;
    const float* history;
    int numInputs;
    int length;
    const float* stageA; // null: a disabled stage adds nothing
    const float* stageB;
};

// The convolver's inner loops at one vector width.
struct ConvolverKernels
{
    // One sample's head, summed along the taps: the sum over numInputs inputs of a 32-tap dot
    // product of input i's taps (reversed) at taps + 32 i with its 32 newest samples, oldest
    // first, at history + 64 i. newest[i] is the value just stored at history[64 i + 31]: the
    // vector paths take it from there rather than reload it within a vector, which would wait
    // for the store to complete. Faster than headBlock for one output; its own summation order.
    float (*headDot) (const float* taps, const float* history, const float* newest, int numInputs) noexcept;

    // Outputs across the vector lanes. Each output is summed in one order whatever its place in
    // the call, so any cut of a signal into calls gives the same bits. Works in whole vectors:
    // writes up to 32 floats of out and reads up to 7 floats beyond the last window and the last
    // stage output.
    void (*headBlock) (const HeadBlock& block, float* out) noexcept;

    // Sum over the terms of the runs, in order, of X times H, bin by bin, for bins 0..blockSize
    // (a multiple of 8), written as the FFT's internal real spectrum layout of 2 blockSize floats:
    // groups of four real parts then four imaginary parts, the last bin's real part in the place
    // of bin 0's imaginary part.
    void (*multiplyAccumulate) (const SpectrumRun* runs, int runCount, int blockSize, float* packed) noexcept;
};

// [any thread] The kernels of a level this processor supports (see simdLevel()).
const ConvolverKernels& convolverKernels (SimdLevel level) noexcept;
} // namespace velmora
