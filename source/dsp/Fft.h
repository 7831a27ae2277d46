#pragma once

#include <cstddef>
#include <memory>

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
enum class FftKind
{
    real,
    complex
};

enum class FftDirection
{
    forward,
    backward
};

// Which layout the spectrum side of a transform uses.
enum class FftOrder
{
    internal,
    ordered
};

constexpr int fftMaxSize = 1 << 26;

// Returns a 64-byte aligned block of at least `bytes`, or null when it cannot be had.
float* fftAlignedAlloc (std::size_t bytes);
void fftAlignedFree (void* p);

// The factors and twiddle tables of one transform size and kind, as the passes read them.
struct FftPlan
{
    int size = 0;
    int vectorCount = 0;
    int factors[25] {}; // [0] = length of the lane transforms, [1] = pass count, then the radices
    FftKind kind = FftKind::real;
    const float* combineTwiddles = nullptr;
    const float* passTwiddles = nullptr;
    const float* splitTwiddles = nullptr; // real kind only: the half-length complex to real split
};

// One transform size and kind with its tables, owned; made once, never on the audio thread.
class FftSetup
{
public:
    // [any thread, not the audio thread] Null for a refused size: N <= 0, N > 2^26, a real N not
    // a multiple of 32, a complex N not a multiple of 16, or N/4 with a prime factor other than
    // 2, 3 and 5; also when memory runs out.
    static std::unique_ptr<FftSetup> create (int size, FftKind kind);

    ~FftSetup();
    FftSetup (const FftSetup&) = delete;
    FftSetup& operator= (const FftSetup&) = delete;

    int size() const noexcept { return tables.size; }
    FftKind kind() const noexcept { return tables.kind; }
    // The 64-byte aligned block holding every twiddle table.
    const float* data() const noexcept { return block; }
    const FftPlan& plan() const noexcept { return tables; }

private:
    FftSetup() = default;

    FftPlan tables;
    float* block = nullptr;
};

// [any thread] ordered: the spectrum side (output of forward, input of backward) in the ordered
// layout, else the internal one. work holds N floats (real) or 2N floats (complex) and must not
// overlap output; input may equal output. All three 16-byte aligned. A null work costs an
// allocation: never on the audio thread.
void fftTransform (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction,
                   FftOrder order);
// [any thread] Two transforms at once, the same bits as two fftTransform calls: the second's
// input and output lie one transform's floats (N real, 2N complex) after the first's; input may
// equal output.
// Forward 64-point transforms run side by side in one register where the processor allows.
void fftTransformPair (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction,
                       FftOrder order);
void fftTransformOrdered (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction);

// [any thread] Spectrum layout conversion: forward turns the internal layout into the ordered
// one (as after a forward transform), backward the ordered into the internal one. input and
// output must differ.
void fftReorder (const FftSetup& setup, const float* input, float* output, FftDirection direction);

// [not the audio thread] The process's one setup of this size and kind, made on first use and
// shared by everyone who asks while any of them holds it; null for a refused size.
std::shared_ptr<const FftSetup> sharedFftSetup (int size, FftKind kind);

// A real transform of one size with its own buffers, for one thread at a time; the setup is the
// shared one.
struct FftWorkspace
{
    // Throws std::invalid_argument for a refused size and std::bad_alloc when memory runs out.
    explicit FftWorkspace (int size);
    ~FftWorkspace();
    FftWorkspace (const FftWorkspace&) = delete;
    FftWorkspace& operator= (const FftWorkspace&) = delete;

    int size = 0;
    std::shared_ptr<const FftSetup> setup;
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
void transformScalar (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction,
                      FftOrder order);
// The eight-float version for processors with AVX2, which fftTransform picks when simdLevel()
// allows it; same results to the bit. Never call it on a processor without AVX2.
void transformAvx2 (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction,
                    FftOrder order);
// Two forward 64-point real transforms with data 64 floats apart, one per half of each AVX
// register; same results to the bit as two transforms. Never call it without AVX2.
void forwardPair64Avx2 (const FftPlan& plan, const float* input, float* output, FftOrder order);
// One 64-point real transform with each complex element in one AVX register; same results to
// the bit. Never call it without AVX2.
void transform64Avx2 (const FftPlan& plan, const float* input, float* output, FftDirection direction, FftOrder order);
} // namespace fft_detail
} // namespace velmora
