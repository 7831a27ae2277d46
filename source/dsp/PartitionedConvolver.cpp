#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
 #include <xmmintrin.h>
 #define VELMORA_CONVOLVER_TRANSPOSE 1
#else
 #define VELMORA_CONVOLVER_TRANSPOSE 0
#endif

namespace velmora
{
// The transforms read their input straight from the window and scratch vectors.
static_assert (__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "vector storage must suit the FFT's aligned loads");

namespace
{
template <typename T>
void assignZeros (std::vector<T>& v, size_t n)
{
    v.assign (n, T {});
}

// A few dozen floats: inline, where a call to memcpy would cost as much as the copy.
void copyFloats (float* to, const float* from, size_t n) noexcept
{
    size_t t = 0;
#if VELMORA_CONVOLVER_TRANSPOSE
    for (; t + 4 <= n; t += 4)
        _mm_storeu_ps (to + t, _mm_loadu_ps (from + t));
#endif
    for (; t < n; ++t)
        to[t] = from[t];
}

// The frames of `length` samples (inputCount floats each) into each input's history, which
// starts at newest + stride * i.
void storeHistory (const float* inputs, int length, size_t inputCount, float* newest, size_t stride) noexcept
{
    if (inputCount == 1)
    {
        copyFloats (newest, inputs, (size_t) length);
        return;
    }
    size_t i = 0;
#if VELMORA_CONVOLVER_TRANSPOSE
    // Four inputs by four samples at a time, turned round in registers.
    for (; i + 4 <= inputCount; i += 4)
    {
        float* history = newest + stride * i;
        int t = 0;
        for (; t + 4 <= length; t += 4)
        {
            const float* frame = inputs + (size_t) t * inputCount + i;
            __m128 r0 = _mm_loadu_ps (frame), r1 = _mm_loadu_ps (frame + inputCount);
            __m128 r2 = _mm_loadu_ps (frame + 2 * inputCount), r3 = _mm_loadu_ps (frame + 3 * inputCount);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (history + t, r0);
            _mm_storeu_ps (history + stride + t, r1);
            _mm_storeu_ps (history + 2 * stride + t, r2);
            _mm_storeu_ps (history + 3 * stride + t, r3);
        }
        for (; t < length; ++t)
            for (size_t j = 0; j < 4; ++j)
                history[stride * j + (size_t) t] = inputs[(size_t) t * inputCount + i + j];
    }
#endif
    for (; i < inputCount; ++i)
    {
        float* history = newest + stride * i;
        for (int t = 0; t < length; ++t)
            history[t] = inputs[(size_t) t * inputCount + i];
    }
}

} // namespace

//==============================================================================
PartitionedConvolver::Stage::~Stage() = default;

void PartitionedConvolver::Stage::release()
{
    *this = Stage();
}

void PartitionedConvolver::Stage::prepare (int newBlockSize, int log2FftSize, int newFirstTap, int inputs,
                                           const int* kernelLengths, int maxPartitions, int kernels, bool ownKernels,
                                           float* sharedWindows, const ConvolverKernels& simd)
{
    release();
    vectorKernels = &simd;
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
    for (int i = 0; i < inputs; ++i)
        if (partitionCount[(size_t) i] > 0)
            fedInputs.push_back (i);
    const int ringTotal = (int) ringSoFar;
    enabled = totalPartitions > 0;
    if (! enabled)
        return;

    const int fftSize = 1 << log2FftSize;
    fft = std::make_unique<FftWorkspace> (fftSize);
    if (sharedWindows == nullptr)
    {
        // Windows up to the last fed input: the inputs without partitions here are never written.
        assignZeros (inputWindows, (size_t) (fedInputs.back() + 1) * 2 * (size_t) blockSize);
        windows = inputWindows.data();
    }
    else
        windows = sharedWindows;
    ownsWindows = sharedWindows == nullptr;
    assignZeros (scratch, 4 * (size_t) blockSize);
    runs.resize (2 * fedInputs.size());
    assignZeros (inputSpectraRe, (size_t) ringTotal);
    assignZeros (inputSpectraIm, (size_t) ringTotal);
    if (ownKernels)
    {
        loaderFft = std::make_unique<FftWorkspace> (fftSize);
        assignZeros (loaderScratch, 4 * (size_t) blockSize);
        const size_t kernelBins = kernelSpectraSize();
        assignZeros (kernelSpectraRe, kernelBins);
        assignZeros (kernelSpectraIm, kernelBins);
        kernelRe = kernelSpectraRe.data();
        kernelIm = kernelSpectraIm.data();
    }
    // A block is read from firstTap samples after its start until the next block is out; the
    // samples before the first output read the ring's end, which stays zero until then.
    int ringSize = 2 * blockSize;
    while (ringSize < firstTap + blockSize)
        ringSize *= 2;
    outputMask = ringSize - 1;
    // The head adds whole vectors of the ring: up to 7 floats past the last kernel's.
    assignZeros (outputRing, (size_t) kernels * (size_t) ringSize + 8);
}

size_t PartitionedConvolver::Stage::kernelSpectraSize() const
{
    return enabled ? (size_t) numKernels * (size_t) totalPartitions * (size_t) numBins : 0;
}

// The transform's internal layout holds four real parts then four imaginary parts per group of
// bins, with the Nyquist bin in bin 0's imaginary place: unpacking it is plain copying.
void PartitionedConvolver::Stage::transformWindow (FftWorkspace& workspace, const float* window, float* re, float* im)
{
    fftTransform (*workspace.setup, window, workspace.output, workspace.work, FftDirection::forward, FftOrder::internal);
    unpackSpectrum (workspace.output, re, im);
}

void PartitionedConvolver::Stage::unpackSpectrum (const float* spectrum, float* re, float* im) const
{
    // Eight bins a step (the block size is a multiple of 8): half the loop's own work.
    for (int k = 0; k < blockSize; k += 8)
    {
        const float* group = spectrum + 2 * k;
        std::memcpy (re + k, group, 4 * sizeof (float));
        std::memcpy (im + k, group + 4, 4 * sizeof (float));
        std::memcpy (re + k + 4, group + 8, 4 * sizeof (float));
        std::memcpy (im + k + 4, group + 12, 4 * sizeof (float));
    }
    re[blockSize] = spectrum[4];
    im[0] = 0.0f;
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
        float* re = kernelSpectraRe.data() + at;
        float* im = kernelSpectraIm.data() + at;
        transformWindow (workspace, workScratch.data(), re, im);
        // The inverse transform's 1 / 2B goes into the kernel: a power of two, so the output keeps
        // its bits and a block's result is a plain copy.
        const float scale = 1.0f / (float) (2 * blockSize);
        for (int k = 0; k < numBins; ++k)
        {
            re[k] *= scale;
            im[k] *= scale;
        }
    }
}

void PartitionedConvolver::Stage::processBlock (const std::vector<bool>& activeSet)
{
    const int64_t block = blockCount;
    const size_t windowLength = 2 * (size_t) blockSize;
    const bool anyActive = std::find (activeSet.begin(), activeSet.end(), true) != activeSet.end();
    if (! anyActive && defersWhenIdle)
    {
        if (keptFrom < 0)
            keptFrom = block;
        for (const int i : fedInputs)
        {
            const float* window = windows + (size_t) i * windowLength;
            std::memcpy (spectrumSlot (i, block, inputSpectraRe), window, (size_t) blockSize * sizeof (float));
            std::memcpy (spectrumSlot (i, block, inputSpectraIm), window + blockSize, (size_t) blockSize * sizeof (float));
        }
        advanceWindows();
        blockCount = block + 1;
        fillPosition = 0;
        return;
    }
    catchUp();

    const size_t fed = fedInputs.size();
    for (size_t j = 0; j < fed;)
    {
        const int i = fedInputs[j];
        const float* window = windows + (size_t) i * windowLength;
        // Neighbouring inputs' windows lie one transform apart: two transforms in one go.
        const int count = j + 1 < fed && fedInputs[j + 1] == i + 1 ? 2 : 1;
        if (count == 2)
        {
            fftTransformPair (*fft->setup, window, scratch.data(), fft->work, FftDirection::forward, FftOrder::internal);
            unpackSpectrum (scratch.data(), spectrumSlot (i, block, inputSpectraRe), spectrumSlot (i, block, inputSpectraIm));
            unpackSpectrum (scratch.data() + windowLength, spectrumSlot (i + 1, block, inputSpectraRe),
                            spectrumSlot (i + 1, block, inputSpectraIm));
        }
        else
            transformWindow (*fft, window, spectrumSlot (i, block, inputSpectraRe), spectrumSlot (i, block, inputSpectraIm));
        j += (size_t) count;
    }
    advanceWindows();
    for (int k = 0; k < numKernels; ++k)
        if (activeSet[(size_t) k])
            computeKernelBlock (k, block);
    blockCount = block + 1;
    fillPosition = 0;
}

// Overlap-save: the block just transformed becomes the older half of the next window. Shared
// windows are the head's history, which the convolver moves on itself.
void PartitionedConvolver::Stage::advanceWindows()
{
    if (! ownsWindows)
        return;
    const size_t windowLength = 2 * (size_t) blockSize;
    for (const int i : fedInputs)
    {
        float* window = windows + (size_t) i * windowLength;
        std::memcpy (window, window + blockSize, (size_t) blockSize * sizeof (float));
    }
}

void PartitionedConvolver::Stage::catchUp()
{
    if (keptFrom < 0)
        return;
    const size_t windowLength = 2 * (size_t) blockSize;
    const size_t half = (size_t) blockSize * sizeof (float);
    float* kept = scratch.data(); // room for two windows
    const size_t fed = fedInputs.size();
    for (size_t j = 0; j < fed;)
    {
        const int i = fedInputs[j];
        const int count = j + 1 < fed && fedInputs[j + 1] == i + 1 && ringLength[(size_t) i + 1] == ringLength[(size_t) i] ? 2 : 1;
        // Only the blocks the ring still holds; older ones were overwritten and are never read.
        for (int64_t b = std::max<int64_t> ({ keptFrom, blockCount - ringLength[(size_t) i], 0 }); b < blockCount; ++b)
        {
            for (int w = 0; w < count; ++w)
            {
                std::memcpy (kept + (size_t) w * windowLength, spectrumSlot (i + w, b, inputSpectraRe), half);
                std::memcpy (kept + (size_t) w * windowLength + (size_t) blockSize, spectrumSlot (i + w, b, inputSpectraIm), half);
            }
            if (count == 2)
                fftTransformPair (*fft->setup, kept, kept, fft->work, FftDirection::forward, FftOrder::internal);
            else
                fftTransform (*fft->setup, kept, kept, fft->work, FftDirection::forward, FftOrder::internal);
            for (int w = 0; w < count; ++w)
                unpackSpectrum (kept + (size_t) w * windowLength, spectrumSlot (i + w, b, inputSpectraRe),
                                spectrumSlot (i + w, b, inputSpectraIm));
        }
        j += (size_t) count;
    }
    keptFrom = -1;
}

float* PartitionedConvolver::Stage::spectrumSlot (int input, int64_t block, std::vector<float>& part)
{
    return part.data() + (size_t) ringOffset[(size_t) input] + (size_t) numBins * (size_t) (block % ringLength[(size_t) input]);
}

void PartitionedConvolver::Stage::computeKernelBlock (int kernel, int64_t blockIndex)
{
    // Every partition of every input whose input block exists, as runs of terms.
    SpectrumRun* run = runs.data();
    const size_t bins = (size_t) numBins;
    for (const int i : fedInputs)
    {
        // Partitions that would need blocks from before the first one are skipped.
        const int partitions = (int) std::min<int64_t> (partitionCount[(size_t) i], blockIndex + 1);
        const size_t kernelBase = bins * ((size_t) kernel * (size_t) totalPartitions + (size_t) partitionOffset[(size_t) i]);
        const float* hRe = kernelRe + kernelBase;
        const float* hIm = kernelIm + kernelBase;
        const int ring = ringLength[(size_t) i];
        const float* ringRe = inputSpectraRe.data() + (size_t) ringOffset[(size_t) i];
        const float* ringIm = inputSpectraIm.data() + (size_t) ringOffset[(size_t) i];
        // Partition p reads the block p before this one: back from this block's slot to the
        // ring's start, then on from its end.
        const int slot = (int) (blockIndex % ring);
        const int first = std::min (partitions, slot + 1);
        size_t x = bins * (size_t) slot;
        *run++ = { ringRe + x, ringIm + x, hRe, hIm, first };
        if (first < partitions)
        {
            x = bins * (size_t) (ring - 1);
            const size_t h = bins * (size_t) first;
            *run++ = { ringRe + x, ringIm + x, hRe + h, hIm + h, partitions - first };
        }
    }
    const int count = (int) (run - runs.data());

    float* packed = scratch.data();
    vectorKernels->multiplyAccumulate (runs.data(), count, blockSize, packed);
    fftTransform (*fft->setup, packed, fft->output, fft->work, FftDirection::backward, FftOrder::internal);

    float* ring = outputRing.data() + (size_t) kernel * (size_t) (outputMask + 1);
    const size_t start = (size_t) (((uint64_t) blockIndex * (uint64_t) blockSize) & (uint64_t) outputMask);
    // Blocks start at multiples of B within a ring of a multiple of B: no wrap inside one.
    std::memcpy (ring + start, fft->output + blockSize, (size_t) blockSize * sizeof (float));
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
    keptFrom = -1;
}

//==============================================================================
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::prepare (int inputs, const int* kernelLengths, int kernels)
{
    prepare (inputs, kernelLengths, kernels, nullptr);
}

void PartitionedConvolver::prepare (int inputs, const int* kernelLengths, int kernels,
                                    std::shared_ptr<const KernelSpectra> shared)
{
    try
    {
        build (inputs, kernelLengths, kernels, std::move (shared));
    }
    catch (...)
    {
        // Never leave a half-sized convolver behind.
        *this = PartitionedConvolver();
        throw;
    }
}

void PartitionedConvolver::build (int inputs, const int* kernelLengths, int kernels,
                                  std::shared_ptr<const KernelSpectra> shared)
{
    numInputs = inputs;
    numKernels = kernels;
    declaredLengths.assign (kernelLengths, kernelLengths + inputs);
    vectorKernels = &convolverKernels (simdLevel());
    const bool own = shared == nullptr;
    // The head reads whole vectors: up to 7 floats past the last input's history.
    assignZeros (headHistory, (size_t) inputs * 2 * headLength + 8);
    // The short stage's block is the head's period and its windows are laid out as the head's
    // history: it transforms that, with no copy of its own.
    static_assert (headLength == 32, "the short stage's windows are the head's history");
    stageA.prepare (32, 6, 32, inputs, kernelLengths, 32, kernels, own, headHistory.data(), *vectorKernels);
    stageB.prepare (1024, 11, 1056, inputs, kernelLengths, 1 << 20, kernels, own, nullptr, *vectorKernels);
    // A switch-on catches up at most 33 short blocks per input; the long stage's catch-up would
    // cost a switch more than it saves, so it always transforms.
    stageA.defersWhenIdle = true;
    const size_t headSize = (size_t) kernels * (size_t) inputs * headLength;
    if (own)
    {
        sharedKernels.reset();
        assignZeros (headTaps, headSize);
        headTapData = headTaps.data();
    }
    else
    {
        if (shared->declaredLengths != declaredLengths || shared->numKernels != kernels
            || shared->headTaps.size() != headSize || shared->stageARe.size() != stageA.kernelSpectraSize()
            || shared->stageBRe.size() != stageB.kernelSpectraSize())
            throw std::invalid_argument ("PartitionedConvolver: shared kernels of another shape");
        headTaps.clear();
        sharedKernels = std::move (shared);
        readKernelsFrom (*sharedKernels);
    }
    assignZeros (outputs, (size_t) kernels);
    activeKernels.assign ((size_t) kernels, false);
    reset();
}

void PartitionedConvolver::readKernelsFrom (const KernelSpectra& kernels)
{
    headTapData = kernels.headTaps.data();
    stageA.kernelRe = kernels.stageARe.data();
    stageA.kernelIm = kernels.stageAIm.data();
    stageB.kernelRe = kernels.stageBRe.data();
    stageB.kernelIm = kernels.stageBIm.data();
}

std::shared_ptr<const PartitionedConvolver::KernelSpectra> PartitionedConvolver::shareKernels()
{
    if (sharedKernels != nullptr)
        return sharedKernels;
    auto kernels = std::make_unique<KernelSpectra>();
    kernels->declaredLengths = declaredLengths;
    kernels->numKernels = numKernels;
    // Moved, not copied: the buffers processing reads stay where they are.
    kernels->headTaps = std::move (headTaps);
    kernels->stageARe = std::move (stageA.kernelSpectraRe);
    kernels->stageAIm = std::move (stageA.kernelSpectraIm);
    kernels->stageBRe = std::move (stageB.kernelSpectraRe);
    kernels->stageBIm = std::move (stageB.kernelSpectraIm);
    for (auto* v : { &headTaps, &stageA.kernelSpectraRe, &stageA.kernelSpectraIm, &stageB.kernelSpectraRe,
                     &stageB.kernelSpectraIm })
        v->clear();
    // No loads any more: the loader's workspace goes too.
    for (Stage* stage : { &stageA, &stageB })
    {
        stage->loaderFft.reset();
        stage->loaderScratch = {};
    }
    sharedKernels = std::move (kernels);
    readKernelsFrom (*sharedKernels);
    return sharedKernels;
}

void PartitionedConvolver::load (int kernel, int input, const float* taps, int length, bool fromLoaderThread)
{
    if (sharedKernels != nullptr)
        throw std::logic_error ("PartitionedConvolver: shared kernels cannot be loaded");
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
        {
            stage->catchUp();
            for (int64_t b = std::max<int64_t> (0, stage->blockCount - 2); b < stage->blockCount; ++b)
                stage->computeKernelBlock (kernel, b);
        }
}

const float* PartitionedConvolver::processSample (const float* inputs)
{
    segment (inputs, 1, outputs.data(), true);
    return outputs.data();
}

void PartitionedConvolver::processBlock (const float* inputs, int n, float* blockOutputs)
{
    for (int done = 0; done < n;)
    {
        // A segment ends where the head's period or a stage's block does.
        int length = std::min (n - done, headLength - headPosition);
        for (const Stage* stage : { &stageA, &stageB })
            if (stage->enabled)
                length = std::min (length, stage->blockSize - stage->fillPosition);
        segment (inputs + (size_t) done * (size_t) numInputs, length, blockOutputs + (size_t) done * (size_t) numKernels,
                 false);
        done += length;
    }
}

// Samples that share one head period and one block of each stage: every stage output they read
// was computed before the segment.
void PartitionedConvolver::segment (const float* inputs, int length, float* segmentOutputs, bool oneSample)
{
    const size_t inputCount = (size_t) numInputs;
    const int position = headPosition;
    storeHistory (inputs, length, inputCount, headHistory.data() + headLength + position, 2 * headLength);
    // The long stage's windows take the same samples, contiguous now.
    for (Stage* stage : { &stageA, &stageB })
    {
        if (! stage->enabled || ! stage->ownsWindows)
            continue;
        float* windows = stage->windows + (size_t) stage->blockSize + (size_t) stage->fillPosition;
        for (const int i : stage->fedInputs)
            copyFloats (windows + (size_t) (2 * i) * (size_t) stage->blockSize,
                        headHistory.data() + 2 * headLength * (size_t) i + headLength + position, (size_t) length);
    }

    const uint64_t first = sampleCount;
    const size_t stride = (size_t) numKernels;
    if (std::find (activeKernels.begin(), activeKernels.end(), false) != activeKernels.end())
        std::fill_n (segmentOutputs, (size_t) length * stride, 0.0f);
    for (int k = 0; k < numKernels; ++k)
    {
        if (! activeKernels[(size_t) k])
            continue;
        // The stages start at multiples of the head period and their rings are whole periods, so
        // a segment reads a run of each ring without a wrap. Before a stage's first output the
        // index wraps into the ring's still-zero end.
        const auto stageOutputs = [&] (const Stage& stage) -> const float* {
            if (! stage.enabled)
                return nullptr;
            const float* ring = stage.outputRing.data() + (size_t) k * (size_t) (stage.outputMask + 1);
            return ring + ((first - (uint64_t) stage.firstTap) & (uint64_t) stage.outputMask);
        };
        // Output t's 32 newest samples of each input, oldest first, end at the one stored for it.
        const HeadBlock block { .taps = headTapData + (size_t) k * inputCount * headLength,
                                .history = headHistory.data() + position + 1,
                                .numInputs = numInputs,
                                .length = length,
                                .stageA = stageOutputs (stageA),
                                .stageB = stageOutputs (stageB) };
        float sums[headLength];
        if (oneSample)
        {
            float sum = vectorKernels->headDot (block.taps, block.history, inputs, numInputs);
            for (const float* stageOutput : { block.stageA, block.stageB })
                if (stageOutput != nullptr)
                    sum += stageOutput[0];
            sums[0] = sum;
        }
        else
            vectorKernels->headBlock (block, sums);
        float* out = segmentOutputs + k;
        for (int t = 0; t < length; ++t)
            out[(size_t) t * stride] = sums[t];
    }
    sampleCount = first + (uint64_t) length;

    // A block ends with the head's period at the latest: the short stage transforms the period's
    // windows before the head moves them on.
    for (Stage* stage : { &stageA, &stageB })
    {
        if (! stage->enabled)
            continue;
        stage->fillPosition += length;
        if (stage->fillPosition == stage->blockSize)
            stage->processBlock (activeKernels);
    }

    headPosition = position + length;
    if (headPosition == headLength)
    {
        // The period's samples become the older half of the next one's windows.
        for (size_t i = 0; i < inputCount; ++i)
        {
            float* history = headHistory.data() + 2 * headLength * i;
            std::memcpy (history, history + headLength, headLength * sizeof (float));
        }
        headPosition = 0;
    }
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
