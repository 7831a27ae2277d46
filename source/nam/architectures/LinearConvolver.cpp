/*
 * Implements the convolver declared in its header. A fixed table picks a head length and a largest
 * partition from the impulse-response length, and planLinearConvolver turns these into stages
 * whose partitions double in size. The constructor transforms every partition of every response
 * into a spectrum once. In each frame, feed collects each stage's input block and, when a block
 * fills, transforms it into a ring of input spectra. takeStageOutput then multiplies that block
 * against all partition spectra a share at a time, inverse-transforms it and overlap-adds it into
 * the pair's output ring, from which one sample is read and cleared per frame.
 */
#include "nam/architectures/LinearConvolver.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 // MSVC defines _M_X64 rather than __SSE2__ for x86-64 targets, which always have SSE2, so both
 // select the SSE path of multiplyAccumulateGroups.
 #define VELMORA_LINEAR_SSE 1
#else
 #define VELMORA_LINEAR_SSE 0
#endif

namespace nam::linear
{
// The project's FFT reads and writes vector storage with aligned loads.
static_assert (__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "vector storage must suit the FFT's aligned loads");

namespace
{
// Rows are searched in order for the first maxLength at or above the response length. For example,
// 2048 taps take the second row: a 128-tap head that the caller computes, and partitions growing
// up to 512.
constexpr std::array<LinearPlanRow, 7> planRows { {
    { 1024, LinearImplementation::Direct, 128, 256 },
    { 2048, LinearImplementation::Fft, 128, 512 },
    { 4096, LinearImplementation::Fft, 128, 1024 },
    { 8192, LinearImplementation::Fft, 128, 2048 },
    { 48000, LinearImplementation::Fft, 64, 4096 },
    { 240000, LinearImplementation::Fft, 64, 8192 },
    { 2147483647, LinearImplementation::Fft, 64, 8192 },
} };

// acc += x * h over bins [begin, end) of interleaved complex spectra.
inline void multiplyAccumulateInterleaved (float* acc, const float* x, const float* h, int begin, int end) noexcept
{
    for (int b = begin; b < end; ++b)
    {
        const float xr = x[2 * b], xi = x[2 * b + 1], hr = h[2 * b], hi = h[2 * b + 1];
        acc[2 * b] += xr * hr - xi * hi;
        acc[2 * b + 1] += xr * hi + xi * hr;
    }
}

// acc += x * h over groups [begin, end) of the project's internal spectrum layout.
inline void multiplyAccumulateGroups (float* acc, const float* x, const float* h, int begin, int end) noexcept
{
    // Bin 0 and the Nyquist bin are real: the complex product of their shared slot is undone below.
    const bool firstGroup = begin == 0 && end > 0;
    // In the first group, slot 0 holds bin 0 and slot 4 holds the Nyquist bin, and both are real.
    // Their correct products are taken before the loop reads and overwrites acc with a complex
    // product, then written back.
    const float dc = firstGroup ? acc[0] + x[0] * h[0] : 0.0f;
    const float nyquist = firstGroup ? acc[4] + x[4] * h[4] : 0.0f;
    for (int g = begin; g < end; ++g)
    {
        float* a = acc + 8 * g;
        const float* xg = x + 8 * g;
        const float* hg = h + 8 * g;
#if VELMORA_LINEAR_SSE
        // A group's four real parts sit at xg and its four imaginary parts at xg + 4. Groups are
        // 32 bytes apart, so with the alignment asserted above every load here stays aligned.
        const __m128 xr = _mm_load_ps (xg), xi = _mm_load_ps (xg + 4);
        const __m128 hr = _mm_load_ps (hg), hi = _mm_load_ps (hg + 4);
        _mm_store_ps (a, _mm_add_ps (_mm_load_ps (a), _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi))));
        _mm_store_ps (a + 4, _mm_add_ps (_mm_load_ps (a + 4), _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr))));
#else
        for (int j = 0; j < 4; ++j)
        {
            const float re = xg[j] * hg[j] - xg[j + 4] * hg[j + 4];
            const float im = xg[j] * hg[j + 4] + xg[j + 4] * hg[j];
            a[j] += re;
            a[j + 4] += im;
        }
#endif
    }
    if (firstGroup)
    {
        acc[0] = dc;
        acc[4] = nyquist;
    }
}
} // namespace

const LinearPlanRow& linearPlanRow (int64_t length)
{
    // Only lengths beyond the int range pass every bound and fall through to the last row.
    for (const auto& row : planRows)
        if (length <= row.maxLength)
            return row;
    return planRows.back();
}

LinearConvolver::StageTransform::StageTransform (LinearTransform transformKind, int size)
    : kind (transformKind), fftSize (size)
{
    if (kind == LinearTransform::EigenFft)
    {
        eigen = std::make_unique<Eigen::FFT<float>>();
        eigen->SetFlag (Eigen::FFT<float>::HalfSpectrum);
        // 2S points give S + 1 complex bins of two floats each; for example, 256 points give 129
        // units and 258 floats.
        units = size / 2 + 1;
        spectrumFloats = size + 2;
    }
    else
    {
        own = std::make_unique<velmora::FftWorkspace> (size);
        // The same 256 points take 256 floats and 32 units in the project's layout, one unit per
        // group of four bins.
        units = size / 8;
        spectrumFloats = size;
    }
}

LinearConvolver::StageTransform::~StageTransform() = default;

void LinearConvolver::StageTransform::forward (const float* time, float* spectrum) noexcept
{
    if (eigen != nullptr)
        eigen->fwd (reinterpret_cast<std::complex<float>*> (spectrum), time, fftSize);
    else
        velmora::fftTransform (*own->setup, time, spectrum, own->work, velmora::FftDirection::forward, velmora::FftOrder::internal);
}

void LinearConvolver::StageTransform::inverse (const float* spectrum, float* time) noexcept
{
    if (eigen != nullptr)
    {
        // Eigen's inverse applies the 1 / fftSize scaling itself unless its Unscaled flag is set,
        // so only the project's transform is scaled below.
        eigen->inv (time, reinterpret_cast<const std::complex<float>*> (spectrum), fftSize);
        return;
    }
    velmora::fftTransform (*own->setup, spectrum, time, own->work, velmora::FftDirection::backward, velmora::FftOrder::internal);
    const float scale = 1.0f / (float) fftSize;
    for (int i = 0; i < fftSize; ++i)
        time[i] *= scale;
}

LinearConvolverPlan planLinearConvolver (int length)
{
    const auto& row = linearPlanRow (length);
    LinearConvolverPlan plan;
    // A response no longer than the row's head is all head: 100 taps give headLength 100, no
    // stages, and a ring of 400 that is never read.
    plan.headLength = std::min (row.headLength, std::max (length, 0));

    int64_t offset = plan.headLength;
    int size = plan.headLength;
    int largest = plan.headLength;
    // For 2048 taps this loop gives the stages {128, 128, 3}, {512, 256, 2} and {1024, 512, 2}.
    // The first stage takes up to three head-sized partitions, and the middle stages take two
    // each. The largest size takes all partitions that remain, so offset reaches length; here
    // largest is 512 and the ring 2048.
    while (offset < length)
    {
        // Ceiling division: the number of partitions of this size still needed to reach length.
        const int64_t needed = (length - offset + size - 1) / size;
        int64_t count = std::min<int64_t> (needed, 2);
        if (plan.stages.empty())
            count = std::min<int64_t> (needed, 3);
        else if (size == row.largestPartition)
            count = needed;
        plan.stages.push_back ({ (int) offset, size, (int) count });
        largest = std::max (largest, size);
        offset += count * size;
        if (size < row.largestPartition)
            size = std::min (2 * size, row.largestPartition);
    }
    // The stage with the largest partitions also has the largest startTap, so its blocks write
    // furthest ahead of the current frame.
    plan.ringLength = 4 * largest;
    return plan;
}

LinearConvolver::LinearConvolver (const std::vector<std::vector<float>>& impulseResponses, int channelPairs,
                                  LinearTransform transform)
{
    // Every response is taken to have the front one's length; with no responses the length is 0
    // and no stages are built.
    const int length = impulseResponses.empty() ? 0 : (int) impulseResponses.front().size();
    const auto plan = planLinearConvolver (length);
    headLength = plan.headLength;
    ringLength = plan.ringLength;

    std::vector<float> timeScratch;
    for (const auto& stagePlan : plan.stages)
    {
        Stage stage;
        stage.startTap = stagePlan.startTap;
        stage.partitionSize = stagePlan.partitionSize;
        stage.fftSize = 2 * stagePlan.partitionSize;
        stage.partitionCount = stagePlan.partitionCount;
        stage.isFirstStage = stages.empty();
        stage.fft = std::make_unique<StageTransform> (transform, stage.fftSize);
        stage.units = stage.fft->units;
        stage.spectrumFloats = stage.fft->spectrumFloats;

        // Each frame does ceil (remaining / frames left) of the products, the last frame the rest.
        const uint64_t total = (uint64_t) stage.partitionCount * (uint64_t) stage.units;
        uint64_t done = 0;
        // For example, 10 units over 4 frames give the targets 3, 6, 8 and 10. The last frame
        // always reaches total, so a block's products are complete by its final frame.
        for (int framesLeft = stage.partitionSize; framesLeft > 0; --framesLeft)
        {
            done = std::min (total, done + (total - done + (uint64_t) framesLeft - 1) / (uint64_t) framesLeft);
            stage.spreadTargets.push_back ((uint32_t) done);
        }

        const auto spectrumFloats = (size_t) stage.spectrumFloats;
        const auto partitions = (size_t) stage.partitionCount;
        stage.partitionSpectra.assign (impulseResponses.size() * partitions * spectrumFloats, 0.0f);
        timeScratch.assign ((size_t) stage.fftSize, 0.0f);
        for (size_t r = 0; r < impulseResponses.size(); ++r)
            for (size_t p = 0; p < partitions; ++p)
            {
                std::fill (timeScratch.begin(), timeScratch.end(), 0.0f);
                const int64_t first = stage.startTap + (int64_t) p * stage.partitionSize;
                // The last partition may run past the end of the response; its missing taps stay
                // zero from the fill above.
                const int64_t count = std::clamp<int64_t> (length - first, 0, stage.partitionSize);
                std::copy_n (impulseResponses[r].begin() + first, count, timeScratch.begin());
                // Only the first S of the 2S points hold taps. The zero half makes the circular
                // product of two such blocks equal their linear convolution.
                stage.fft->forward (timeScratch.data(), stage.partitionSpectra.data() + (r * partitions + p) * spectrumFloats);
            }

        ChannelState state;
        state.inputBlock.assign ((size_t) stage.fftSize, 0.0f);
        state.inputSpectra.assign (partitions * spectrumFloats, 0.0f);
        state.accumulator.assign (spectrumFloats, 0.0f);
        state.timeBlock.assign ((size_t) stage.fftSize, 0.0f);
        // Later stages start half a block in, so that no two of them complete a block in one frame.
        state.fillPosition = stage.isFirstStage ? 0 : stage.partitionSize / 2;
        // Each channel pair gets its own copy of the state, so pairs share the response spectra
        // but never their input history.
        stage.channelStates.assign ((size_t) channelPairs, state);

        // Both directions once now, so that any plan or scratch space exists before the audio thread runs.
        auto& warm = stage.channelStates.front();
        stage.fft->forward (warm.inputBlock.data(), warm.accumulator.data());
        stage.fft->inverse (warm.accumulator.data(), warm.timeBlock.data());
        std::fill (warm.accumulator.begin(), warm.accumulator.end(), 0.0f);
        std::fill (warm.timeBlock.begin(), warm.timeBlock.end(), 0.0f);

        stages.push_back (std::move (stage));
    }
    outputRings.assign ((size_t) channelPairs, std::vector<float> ((size_t) ringLength, 0.0f));
    // With stages, every length in the plan is a power of two times the head, and so the ring.
    ringMask = ringLength - 1;
    if (! stages.empty() && (ringLength & ringMask) != 0)
        throw std::logic_error ("LinearConvolver: the output ring must be a power of two long");
}

LinearConvolver::~LinearConvolver() = default;

std::vector<LinearStagePlan> LinearConvolver::getStagePlan() const
{
    std::vector<LinearStagePlan> plan;
    for (const auto& stage : stages)
        plan.push_back ({ stage.startTap, stage.partitionSize, stage.partitionCount });
    return plan;
}

// Audio thread: the pending block's products up to `target` (a count of product units).
void LinearConvolver::multiplyUpTo (Stage& stage, ChannelState& state, int ir, uint64_t target) noexcept
{
    const auto spectrumFloats = (size_t) stage.spectrumFloats;
    const float* irSpectra = stage.partitionSpectra.data() + (size_t) ir * (size_t) stage.partitionCount * spectrumFloats;
    const bool eigen = stage.fft->eigen != nullptr;
    // Each run ends at a partition's last unit or at target, whichever comes first. A run that
    // ends a partition moves on to the next partition, starting again at unit 0.
    while (state.workDone < target)
    {
        const int end = (int) std::min<uint64_t> ((uint64_t) stage.units, (uint64_t) state.workUnit + (target - state.workDone));
        // Partition p of the response pairs with the input block from p blocks ago, which sits p
        // slots behind currentSlot. Slots not yet filled are zero and add nothing.
        int slot = state.currentSlot - state.workPartition;
        if (slot < 0)
            slot += stage.partitionCount;
        const float* x = state.inputSpectra.data() + (size_t) slot * spectrumFloats;
        const float* h = irSpectra + (size_t) state.workPartition * spectrumFloats;
        if (eigen)
            multiplyAccumulateInterleaved (state.accumulator.data(), x, h, state.workUnit, end);
        else
            multiplyAccumulateGroups (state.accumulator.data(), x, h, state.workUnit, end);
        state.workDone += (uint64_t) (end - state.workUnit);
        state.workUnit = end;
        if (state.workUnit == stage.units)
        {
            state.workUnit = 0;
            ++state.workPartition;
        }
    }
}

// Audio thread: the inverse transform of the finished block, added into the pair's output ring.
void LinearConvolver::finishBlock (Stage& stage, ChannelState& state, int pair) noexcept
{
    stage.fft->inverse (state.accumulator.data(), state.timeBlock.data());
    // Overlap-add in at most two runs, split where the ring wraps.
    float* __restrict ring = outputRings[(size_t) pair].data();
    const float* __restrict block = state.timeBlock.data();
    // Block sample 0 is input sample blockStart, and the stage delays it by startTap. Example: for
    // the 256-sample stage at tap 512, a block ending at counter 1000 has blockStart 745 and
    // writes from 1257. Its spread finishes in frame 1256.
    const auto start = (int) ((state.blockStart + stage.startTap) & ringMask);
    // Convolving S inputs with S taps gives 2S - 1 samples; the last of the 2S points is zero.
    const int count = stage.fftSize - 1;
    const int firstRun = std::min (count, ringLength - start);
    for (int c = 0; c < firstRun; ++c)
        ring[start + c] += block[c];
    for (int c = firstRun; c < count; ++c)
        ring[c - firstRun] += block[c];
    state.pending = false;
}

float LinearConvolver::takeStageOutput (int pair, int ir) noexcept
{
    // Without stages the ring has no length: every tap is in the head.
    if (stages.empty())
        return 0.0f;

    // Each pending block gets this frame's share of its products; its last frame finishes it.
    for (auto& stage : stages)
    {
        auto& state = stage.channelStates[(size_t) pair];
        if (! state.pending)
            continue;
        // framesLeft counts down from S, so this is the frame's index within the spread, 0 on the
        // first frame after the block filled.
        const uint64_t target = stage.spreadTargets[(size_t) (stage.partitionSize - state.framesLeft)];
        if (state.workDone < target)
            multiplyUpTo (stage, state, ir, target);
        // Finishing before the read below puts the block into the ring in time for this frame's
        // sample.
        if (--state.framesLeft == 0)
            finishBlock (stage, state, pair);
    }
    // Clearing the cell after reading it leaves it empty for overlap-adds one ring length later.
    auto& cell = outputRings[(size_t) pair][(size_t) (sampleCounter & ringMask)];
    const float y = cell;
    cell = 0.0f;
    return y;
}

void LinearConvolver::feed (int pair, int ir, float sample) noexcept
{
    for (auto& stage : stages)
    {
        auto& state = stage.channelStates[(size_t) pair];
        // The second half of inputBlock is never written, so it stays the zero padding of the
        // transform.
        state.inputBlock[(size_t) state.fillPosition] = sample;
        if (++state.fillPosition < stage.partitionSize)
            continue;

        // For a later stage, the previous block's spread ended in this frame's takeStageOutput,
        // which runs before feed. That leaves the accumulator and timeBlock free to reuse.
        const auto spectrumFloats = (size_t) stage.spectrumFloats;
        state.currentSlot = state.nextSlot;
        stage.fft->forward (state.inputBlock.data(), state.inputSpectra.data() + (size_t) state.currentSlot * spectrumFloats);
        std::fill (state.accumulator.begin(), state.accumulator.end(), 0.0f);
        state.workDone = 0;
        state.workPartition = 0;
        state.workUnit = 0;
        state.framesLeft = stage.isFirstStage ? 1 : stage.partitionSize;
        // The sample just written is the block's last, so the block began S - 1 frames ago.
        state.blockStart = sampleCounter - stage.partitionSize + 1;
        state.pending = true;
        if (++state.nextSlot == stage.partitionCount)
            state.nextSlot = 0;
        std::fill_n (state.inputBlock.begin(), stage.partitionSize, 0.0f);
        // The first stage's output starts at blockStart + head, which is the next frame's read. It
        // has no frames to spread over, so all its products and its inverse run now.
        if (stage.isFirstStage)
        {
            multiplyUpTo (stage, state, ir, (uint64_t) stage.partitionCount * (uint64_t) stage.units);
            finishBlock (stage, state, pair);
        }
        state.fillPosition = 0;
    }
}
} // namespace nam::linear
