#pragma once

#include <cstddef>

// Single-precision mixed-radix FFT for real and complex data, four floats per vector.
//
// Layouts (N = setup size):
//   real time domain      x[0] .. x[N-1]
//   real ordered spectrum X0.re, X[N/2].re, X1.re, X1.im, ..., X[N/2-1].re, X[N/2-1].im
//   complex (both sides)  re0, im0, re1, im1, ...
// The internal layout is the ordered one with every group of four bins stored as four real
// parts followed by four imaginary parts. Neither direction scales: backward(forward(x)) = N x.
namespace velmora
{
constexpr int fftKindReal = 0;
constexpr int fftKindComplex = 1;
constexpr int fftForward = 0;
constexpr int fftBackward = 1;
constexpr int fftMaxSize = 1 << 26;

struct FftSetup
{
    int size = 0;
    int vectorCount = 0;
    int factors[25] {};       // [0] = length of the lane transforms, [1] = pass count, then the radices
    int kind = fftKindReal;
    float* data = nullptr;    // one aligned block holding every twiddle table below
    float* combineTwiddles = nullptr;
    float* passTwiddles = nullptr;
    float* splitTwiddles = nullptr; // real kind only: the half-length complex to real split
};

// Returns a 64-byte aligned block of at least `bytes`, or null when it cannot be had.
float* fftAlignedAlloc (std::size_t bytes);
void fftAlignedFree (void* p);

// Null for a refused size: N <= 0, N > 2^26, a real N not a multiple of 32, a complex N not a
// multiple of 16, or N/4 with a prime factor other than 2, 3 and 5. Not for the audio thread.
FftSetup* createFftSetup (int size, int kind);
void destroyFftSetup (FftSetup* setup);

// direction fftForward / fftBackward; ordered 1 for the ordered spectrum layout, 0 internal.
// work holds N floats (real) or 2N floats (complex) and must not overlap output; input may equal
// output. All three 16-byte aligned. A null work costs an allocation: never on the audio thread.
void fftTransform (const FftSetup* setup, const float* input, float* output, float* work, int direction, int ordered);
void fftTransformOrdered (const FftSetup* setup, const float* input, float* output, float* work, int direction);

// Spectrum layout conversion: direction 0 internal to ordered, 1 ordered to internal.
// input and output must differ.
void fftReorder (const FftSetup* setup, const float* input, float* output, int direction);

// A real transform of one size with its own buffers, for one thread at a time.
struct FftWorkspace
{
    // Throws std::invalid_argument for a refused size and std::bad_alloc when memory runs out.
    explicit FftWorkspace (int size);
    ~FftWorkspace();
    FftWorkspace (const FftWorkspace&) = delete;
    FftWorkspace& operator= (const FftWorkspace&) = delete;

    int size = 0;
    FftSetup* setup = nullptr;
    float* input = nullptr;
    float* output = nullptr;
    float* work = nullptr;

private:
    void release();
};

namespace fft_detail
{
// The same transform computed lane by lane without vector instructions; the vector path must
// give identical results.
void transformScalar (const FftSetup* setup, const float* input, float* output, float* work, int direction, int ordered);
} // namespace fft_detail
} // namespace velmora
