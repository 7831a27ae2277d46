#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMORA_CONVOLVER_SSE 1
#else
 #define VELMORA_CONVOLVER_SSE 0
#endif

namespace velmora
{
// The transforms read their input straight from a scratch vector.
static_assert (__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "vector storage must suit the FFT's aligned loads");

namespace
{
// 32-tap dot product over the contiguous doubled history.
inline float dot32 (const float* taps, const float* history)
{
#if VELMORA_CONVOLVER_SSE
    __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
    for (int t = 0; t < 32; t += 8)
    {
        sum0 = _mm_add_ps (sum0, _mm_mul_ps (_mm_loadu_ps (taps + t), _mm_loadu_ps (history + t)));
        sum1 = _mm_add_ps (sum1, _mm_mul_ps (_mm_loadu_ps (taps + t + 4), _mm_loadu_ps (history + t + 4)));
    }
    const __m128 sum = _mm_add_ps (sum0, sum1);
    const __m128 pair = _mm_add_ps (sum, _mm_movehl_ps (sum, sum));
    return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
#else
    float sum = 0.0f;
    for (int t = 0; t < 32; ++t)
        sum += taps[t] * history[t];
    return sum;
#endif
}

// acc += sum over the given partitions of X_p * H_p, bin by bin (complex, split arrays).
inline void multiplyAccumulate (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
                                const float* const* hRe, const float* const* hIm, int count, int bins)
{
    int b = 0;
#if VELMORA_CONVOLVER_SSE
    for (; b + 4 <= bins; b += 4)
    {
        __m128 re = _mm_loadu_ps (accRe + b);
        __m128 im = _mm_loadu_ps (accIm + b);
        for (int p = 0; p < count; ++p)
        {
            const __m128 ar = _mm_loadu_ps (xRe[p] + b), ai = _mm_loadu_ps (xIm[p] + b);
            const __m128 br = _mm_loadu_ps (hRe[p] + b), bi = _mm_loadu_ps (hIm[p] + b);
            re = _mm_add_ps (re, _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi)));
            im = _mm_add_ps (im, _mm_add_ps (_mm_mul_ps (ar, bi), _mm_mul_ps (ai, br)));
        }
        _mm_storeu_ps (accRe + b, re);
        _mm_storeu_ps (accIm + b, im);
    }
#endif
    for (; b < bins; ++b)
    {
        float re = accRe[b], im = accIm[b];
        for (int p = 0; p < count; ++p)
        {
            re += xRe[p][b] * hRe[p][b] - xIm[p][b] * hIm[p][b];
            im += xRe[p][b] * hIm[p][b] + xIm[p][b] * hRe[p][b];
        }
        accRe[b] = re;
        accIm[b] = im;
    }
}

template <typename T>
void assignZeros (std::vector<T>& v, size_t n)
{
    v.assign (n, T {});
}
} // namespace

//==============================================================================
PartitionedConvolver::Stage::~Stage() = default;

void PartitionedConvolver::Stage::release()
{
    *this = Stage();
}

void PartitionedConvolver::Stage::prepare (int newBlockSize, int log2FftSize, int newFirstTap, int inputs,
                                           const int* kernelLengths, int maxPartitions, int kernels, int ringSize)
{
    release();
    blockSize = newBlockSize;
    numBins = newBlockSize + 1;
    firstTap = newFirstTap;
    numInputs = inputs;
    numKernels = kernels;

    partitionCount.resize ((size_t) inputs);
    partitionOffset.resize ((size_t) inputs);
    ringLength.resize ((size_t) inputs);
    ringOffset.resize ((size_t) inputs);
    // Offsets are ints; lengths whose sums would not fit are refused rather than wrapped.
    int64_t partitionsSoFar = 0, ringSoFar = 0;
    for (int i = 0; i < inputs; ++i)
    {
        const int64_t beyond = std::max<int64_t> (0, (int64_t) kernelLengths[i] - firstTap);
        partitionCount[(size_t) i] = (int) std::min<int64_t> ((beyond + blockSize - 1) / blockSize, maxPartitions);
        partitionOffset[(size_t) i] = (int) partitionsSoFar;
        ringLength[(size_t) i] = partitionCount[(size_t) i] > 0 ? partitionCount[(size_t) i] + 1 : 0;
        ringOffset[(size_t) i] = (int) ringSoFar;
        partitionsSoFar += partitionCount[(size_t) i];
        ringSoFar += (int64_t) numBins * ringLength[(size_t) i];
        if (ringSoFar > std::numeric_limits<int>::max())
            throw std::length_error ("PartitionedConvolver: kernels too long");
    }
    totalPartitions = (int) partitionsSoFar;
    const int ringTotal = (int) ringSoFar;
    enabled = totalPartitions > 0;
    if (! enabled)
        return;

    const int fftSize = 1 << log2FftSize;
    fft = std::make_unique<FftWorkspace> (fftSize);
    loaderFft = std::make_unique<FftWorkspace> (fftSize);
    assignZeros (loaderScratch, 4 * (size_t) blockSize);
    assignZeros (inputWindows, (size_t) inputs * 2 * (size_t) blockSize);
    assignZeros (scratch, 4 * (size_t) blockSize);
    assignZeros (accumRe, (size_t) numBins);
    assignZeros (accumIm, (size_t) numBins);
    assignZeros (inputSpectraRe, (size_t) ringTotal);
    assignZeros (inputSpectraIm, (size_t) ringTotal);
    const size_t kernelBins = (size_t) kernels * (size_t) totalPartitions * (size_t) numBins;
    assignZeros (kernelSpectraRe, kernelBins);
    assignZeros (kernelSpectraIm, kernelBins);
    outputMask = ringSize - 1;
    assignZeros (outputRing, (size_t) kernels * (size_t) ringSize);
}

// Forward transform of workScratch[0 .. 2B) into B + 1 split bins.
void PartitionedConvolver::Stage::transformWindow (FftWorkspace& workspace, std::vector<float>& workScratch,
                                                   float* re, float* im)
{
    const float* spectrum = workspace.output;
    fftTransformOrdered (workspace.setup, workScratch.data(), workspace.output, workspace.work, fftForward);
    re[0] = spectrum[0];
    im[0] = 0.0f;
    for (int k = 1; k < blockSize; ++k)
    {
        re[k] = spectrum[2 * k];
        im[k] = spectrum[2 * k + 1];
    }
    re[blockSize] = spectrum[1];
    im[blockSize] = 0.0f;
}

void PartitionedConvolver::Stage::loadKernel (int kernel, int input, const float* taps, int length,
                                              FftWorkspace& workspace, std::vector<float>& workScratch)
{
    const int partitions = partitionCount[(size_t) input];
    for (int p = 0; p < partitions; ++p)
    {
        std::fill (workScratch.begin(), workScratch.end(), 0.0f);
        const int64_t start = (int64_t) p * blockSize + firstTap;
        const int64_t available = std::clamp<int64_t> ((int64_t) length - start, 0, blockSize);
        if (available > 0)
            std::copy (taps + start, taps + start + available, workScratch.begin());
        const size_t at = (size_t) numBins * ((size_t) kernel * (size_t) totalPartitions + (size_t) partitionOffset[(size_t) input] + (size_t) p);
        transformWindow (workspace, workScratch, kernelSpectraRe.data() + at, kernelSpectraIm.data() + at);
    }
}

void PartitionedConvolver::Stage::processBlock (const std::vector<bool>& kernelIsActive)
{
    const int64_t block = blockCount;
    const size_t windowLength = 2 * (size_t) blockSize;
    for (int i = 0; i < numInputs; ++i)
    {
        if (partitionCount[(size_t) i] == 0)
            continue;
        float* window = inputWindows.data() + (size_t) i * windowLength;
        std::copy (window, window + windowLength, scratch.begin());
        const size_t at = (size_t) ringOffset[(size_t) i] + (size_t) numBins * (size_t) (block % ringLength[(size_t) i]);
        transformWindow (*fft, scratch, inputSpectraRe.data() + at, inputSpectraIm.data() + at);
        std::copy (window + blockSize, window + windowLength, window);
    }
    for (int k = 0; k < numKernels; ++k)
        if (kernelIsActive[(size_t) k])
            computeKernelBlock (k, block);
    blockCount = block + 1;
    fillPosition = 0;
}

void PartitionedConvolver::Stage::accumulate (int kernel, int input, int64_t blockIndex, int partitions)
{
    constexpr int group = 4;
    const size_t kernelBase = (size_t) numBins * ((size_t) kernel * (size_t) totalPartitions + (size_t) partitionOffset[(size_t) input]);
    const int ring = ringLength[(size_t) input];
    const size_t ringBase = (size_t) ringOffset[(size_t) input];
    for (int first = 0; first < partitions; first += group)
    {
        const int count = std::min (group, partitions - first);
        const float* xRe[group];
        const float* xIm[group];
        const float* hRe[group];
        const float* hIm[group];
        for (int g = 0; g < count; ++g)
        {
            const int p = first + g;
            const size_t slot = ringBase + (size_t) numBins * (size_t) ((blockIndex - p) % ring);
            xRe[g] = inputSpectraRe.data() + slot;
            xIm[g] = inputSpectraIm.data() + slot;
            hRe[g] = kernelSpectraRe.data() + kernelBase + (size_t) numBins * (size_t) p;
            hIm[g] = kernelSpectraIm.data() + kernelBase + (size_t) numBins * (size_t) p;
        }
        multiplyAccumulate (accumRe.data(), accumIm.data(), xRe, xIm, hRe, hIm, count, numBins);
    }
}

void PartitionedConvolver::Stage::computeKernelBlock (int kernel, int64_t blockIndex)
{
    std::fill (accumRe.begin(), accumRe.end(), 0.0f);
    std::fill (accumIm.begin(), accumIm.end(), 0.0f);
    for (int i = 0; i < numInputs; ++i)
    {
        // Partitions that would need blocks from before the first one are skipped.
        const int partitions = (int) std::min<int64_t> (partitionCount[(size_t) i], blockIndex + 1);
        if (partitions > 0)
            accumulate (kernel, i, blockIndex, partitions);
    }

    float* packed = scratch.data();
    packed[0] = accumRe[0];
    packed[1] = accumRe[(size_t) blockSize];
    for (int k = 1; k < blockSize; ++k)
    {
        packed[2 * k] = accumRe[(size_t) k];
        packed[2 * k + 1] = accumIm[(size_t) k];
    }
    fftTransformOrdered (fft->setup, packed, fft->output, fft->work, fftBackward);

    const float scale = 1.0f / (float) (2 * blockSize);
    const float* result = fft->output + blockSize;
    float* ring = outputRing.data() + (size_t) kernel * (size_t) (outputMask + 1);
    const uint64_t start = (uint64_t) blockIndex * (uint64_t) blockSize;
    for (int t = 0; t < blockSize; ++t)
        ring[(start + (uint64_t) t) & (uint64_t) outputMask] = result[t] * scale;
}

void PartitionedConvolver::Stage::reset()
{
    if (! enabled)
        return;
    std::fill (inputWindows.begin(), inputWindows.end(), 0.0f);
    std::fill (inputSpectraRe.begin(), inputSpectraRe.end(), 0.0f);
    std::fill (inputSpectraIm.begin(), inputSpectraIm.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    fillPosition = 0;
    blockCount = 0;
}

//==============================================================================
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::prepare (int inputs, const int* kernelLengths, int kernels)
{
    try
    {
        build (inputs, kernelLengths, kernels);
    }
    catch (...)
    {
        // Never leave a half-sized convolver behind.
        *this = PartitionedConvolver();
        throw;
    }
}

void PartitionedConvolver::build (int inputs, const int* kernelLengths, int kernels)
{
    numInputs = inputs;
    numKernels = kernels;
    declaredLengths.assign (kernelLengths, kernelLengths + inputs);
    stageA.prepare (32, 6, 32, inputs, kernelLengths, 32, kernels, 128);
    stageB.prepare (1024, 11, 1056, inputs, kernelLengths, 1 << 20, kernels, 8192);
    assignZeros (headHistory, (size_t) inputs * 2 * headLength);
    assignZeros (headTaps, (size_t) kernels * (size_t) inputs * headLength);
    assignZeros (outputs, (size_t) kernels);
    activeKernels.assign ((size_t) kernels, false);
    reset();
}

void PartitionedConvolver::load (int kernel, int input, const float* taps, int length, bool fromLoaderThread)
{
    length = std::clamp (length, 0, std::max (0, declaredLengths[(size_t) input]));

    float* head = headTaps.data() + ((size_t) kernel * (size_t) numInputs + (size_t) input) * headLength;
    std::fill (head, head + headLength, 0.0f);
    for (int m = 0; m < std::min (headLength, length); ++m)
        head[headLength - 1 - m] = taps[m];

    for (Stage* stage : { &stageA, &stageB })
        if (stage->enabled)
        {
            if (fromLoaderThread)
                stage->loadKernel (kernel, input, taps, length, *stage->loaderFft, stage->loaderScratch);
            else
                stage->loadKernel (kernel, input, taps, length, *stage->fft, stage->scratch);
        }
}

void PartitionedConvolver::setKernel (int kernel, int input, const float* taps, int length)
{
    load (kernel, input, taps, length, false);
}

void PartitionedConvolver::loadInactiveKernel (int kernel, int input, const float* taps, int length)
{
    load (kernel, input, taps, length, true);
}

void PartitionedConvolver::setKernelActive (int kernel, bool active)
{
    activeKernels[(size_t) kernel] = active;
}

bool PartitionedConvolver::isKernelActive (int kernel) const
{
    return activeKernels[(size_t) kernel];
}

void PartitionedConvolver::primeKernel (int kernel)
{
    for (Stage* stage : { &stageA, &stageB })
        if (stage->enabled)
            for (int64_t b = std::max<int64_t> (0, stage->blockCount - 2); b < stage->blockCount; ++b)
                stage->computeKernelBlock (kernel, b);
}

const float* PartitionedConvolver::processSample (const float* inputs)
{
    for (int i = 0; i < numInputs; ++i)
    {
        float* history = headHistory.data() + 2 * headLength * (size_t) i;
        history[headPosition] = inputs[i];
        history[headPosition + headLength] = inputs[i];
    }
    headPosition = (headPosition + 1) % headLength;

    const uint64_t n = sampleCount;
    for (int k = 0; k < numKernels; ++k)
    {
        if (! activeKernels[(size_t) k])
        {
            outputs[(size_t) k] = 0.0f;
            continue;
        }
        float sum = 0.0f;
        for (int i = 0; i < numInputs; ++i)
            sum += dot32 (headTaps.data() + ((size_t) k * (size_t) numInputs + (size_t) i) * headLength,
                          headHistory.data() + 2 * headLength * (size_t) i + headPosition);
        for (const Stage* stage : { &stageA, &stageB })
            if (stage->enabled)
            {
                // Before the stage's first output the index wraps into the ring's still-zero end.
                const uint64_t at = (n - (uint64_t) stage->firstTap) & (uint64_t) stage->outputMask;
                sum += stage->outputRing[(size_t) k * (size_t) (stage->outputMask + 1) + (size_t) at];
            }
        outputs[(size_t) k] = sum;
    }
    sampleCount = n + 1;

    for (Stage* stage : { &stageA, &stageB })
    {
        if (! stage->enabled)
            continue;
        const int b = stage->blockSize;
        for (int i = 0; i < numInputs; ++i)
            if (stage->partitionCount[(size_t) i] > 0)
                stage->inputWindows[(size_t) (2 * i + 1) * (size_t) b + (size_t) stage->fillPosition] = inputs[i];
        if (++stage->fillPosition == b)
            stage->processBlock (activeKernels);
    }
    return outputs.data();
}

void PartitionedConvolver::reset()
{
    stageA.reset();
    stageB.reset();
    std::fill (headHistory.begin(), headHistory.end(), 0.0f);
    std::fill (outputs.begin(), outputs.end(), 0.0f);
    headPosition = 0;
    sampleCount = 0;
}
} // namespace velmora
