#pragma once

#include <cstddef>

namespace nam::wavenet::a2_fast
{
// One 8-channel layer over a block: the inputs of the fused kernel.
struct A2FastLayerBlock
{
    const float* convWeights; // [tap][in][out]
    int kernelSize;
    const float* tapRows[15];     // first ring row each tap reads, frame 0
    const float* convBias;        // [out]
    const float* mixinWeights;    // [out]
    const float* layer1x1Weights; // [in][out]
    const float* layer1x1Bias;    // [out]
    const float* input;           // one float per frame
    float* headSum;               // rows of 8, accumulated
    float* residual;              // rows of 8, accumulated; null when no layer reads it
};

// The 8-channel head over a block.
struct A2FastHeadBlock
{
    const float* weights;     // [tap][channel]
    const float* tapRows[16]; // first ring row each tap reads, frame 0
    float bias;
    float scale;
    float* output; // one float per frame
};

// The same layer with every channel a plane of consecutive frames, so that one vector holds 8 or
// 16 frames of one channel and each weight is a broadcast operand.
struct A2PlanarLayerBlock
{
    const float* convWeights; // [tap][in][out]
    int kernelSize;
    const float* tapStarts[15]; // frame 0 of channel 0 each tap reads; channel c is ringStride further
    std::ptrdiff_t ringStride;
    const float* convBias;        // [out]
    const float* mixinWeights;    // [out]
    const float* layer1x1Weights; // [in][out]
    const float* layer1x1Bias;    // [out]
    const float* input;           // one float per frame
    float* headSum;               // planes headStride apart, accumulated
    std::ptrdiff_t headStride;
    // The next layer's input: the newest tap's frames plus the 1x1 output, written to planes
    // residualStride apart; null when no layer reads it.
    float* residual;
    std::ptrdiff_t residualStride;
};

struct A2PlanarHeadBlock
{
    const float* weights;       // [tap][channel]
    const float* tapStarts[16]; // frame 0 of channel 0 each tap reads; channel c is ringStride further
    std::ptrdiff_t ringStride;
    float bias;
    float scale;
    float* output; // one float per frame
};

// The block kernels of the 8-channel model, fastest last. The vector kernels, planar and
// interleaved, give the same results bit for bit; all are held against the portable code in the tests.
enum class VectorKernel
{
    none,   // inline code for blocks of up to 3 frames, Eigen for longer ones
    avx2,   // AVX2 with FMA: 8 frames across the vector on planar histories; channels across it
            // on interleaved ones, for models sized for fewer than 8 frames
    avx512, // AVX-512: 16 frames across the vector on planar histories
};

// The kernel in use: the fastest this processor runs, unless lowered.
VectorKernel vectorKernel() noexcept;
// Clamped to what this processor runs. A model picks its history layout when it is sized, so
// set this before reset. Preparing thread only.
void setVectorKernel (VectorKernel kernel) noexcept;

// True when a vector kernel (AVX2 or AVX-512) is in use.
bool vectorKernelEnabled() noexcept;

// Audio thread: convolution, bias, input mixing, activation, head sum and 1x1 for n frames.
void processLayerBlock8 (const A2FastLayerBlock& block, int n) noexcept;
// Audio thread: the head's taps, bias and scale for n frames.
void processHeadBlock8 (const A2FastHeadBlock& block, int n) noexcept;

// Audio thread: the planar forms, with the AVX-512 or the AVX2 kernel (which the processor must
// run; a model sized while vectorKernel() is one of them uses it).
void processPlanarLayerBlock8 (VectorKernel kernel, const A2PlanarLayerBlock& block, int n) noexcept;
void processPlanarHeadBlock8 (VectorKernel kernel, const A2PlanarHeadBlock& block, int n) noexcept;
} // namespace nam::wavenet::a2_fast
