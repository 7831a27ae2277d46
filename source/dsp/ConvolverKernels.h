#pragma once

#include "dsp/SimdLevel.h"

namespace velmora
{
// One term of a frequency-domain block: the spectrum of an input block and that of a kernel
// partition, each as split real and imaginary arrays of blockSize + 1 bins.
struct SpectrumPair
{
    const float* xRe;
    const float* xIm;
    const float* hRe;
    const float* hIm;
};

// The convolver's inner loops at one vector width.
struct ConvolverKernels
{
    // Sum over numInputs inputs of a 32-tap dot product: input i's taps (reversed) at taps + 32 i,
    // its 32 newest samples, oldest first, at history + 64 i. newest[i] is the value just stored
    // at history[64 i + 31]: the vector paths take it from there rather than reload it within a
    // vector, which would wait for the store to complete.
    float (*headDot) (const float* taps, const float* history, const float* newest, int numInputs) noexcept;

    // Sum over the pairs of X times H, bin by bin, for bins 0..blockSize (a multiple of 8),
    // written as the FFT's internal real spectrum layout of 2 blockSize floats: groups of four
    // real parts then four imaginary parts, the last bin's real part in the place of bin 0's
    // imaginary part.
    void (*multiplyAccumulate) (const SpectrumPair* pairs, int count, int blockSize, float* packed) noexcept;
};

// [any thread] The kernels of a level this processor supports (see simdLevel()).
const ConvolverKernels& convolverKernels (SimdLevel level) noexcept;
} // namespace velmora
