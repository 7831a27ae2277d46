#pragma once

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
    float* residual;              // rows of 8, accumulated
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

// True when this processor runs the vector kernel (AVX2 with FMA) and it has not been switched
// off; the 8-channel model then uses it for every block instead of its inline code (blocks of up
// to 3 frames) and Eigen (longer ones).
bool vectorKernelEnabled() noexcept;
// Lets tests hold both block paths against each other. Preparing thread only.
void setVectorKernelEnabled (bool enabled) noexcept;

// Audio thread: convolution, bias, input mixing, activation, head sum and 1x1 for n frames.
void processLayerBlock8 (const A2FastLayerBlock& block, int n) noexcept;
// Audio thread: the head's taps, bias and scale for n frames.
void processHeadBlock8 (const A2FastHeadBlock& block, int n) noexcept;
} // namespace nam::wavenet::a2_fast
