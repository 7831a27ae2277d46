#include "dsp/PhysicsModel.h"

#include "dsp/DotProduct.h"
#include "dsp/SimdLevel.h"
#include "nam/EmbeddedModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMORA_HIGHPASS_SSE 1
 #if defined(__GNUC__)
  #define VELMORA_HIGHPASS_INLINE inline __attribute__ ((always_inline))
 #else
  #define VELMORA_HIGHPASS_INLINE inline
 #endif
#else
 #define VELMORA_HIGHPASS_SSE 0
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #include <immintrin.h>
 #define VELMORA_HIGHPASS_AVX 1
#else
 #define VELMORA_HIGHPASS_AVX 0
#endif

namespace velmora
{
namespace
{
constexpr int decimationFactor = 10;
constexpr int firstDecimatedSample = 24;
constexpr int skippedDecimatedOutputs = 2;
constexpr int featurePathStart = 68;
constexpr int switchWaitSamples = 216;
constexpr int switchWaitWithModel = 7200;
constexpr int hybridHoldSamples = 7200;
constexpr int blockMargin = 8;
constexpr int outputFifoPreFill = 3;
constexpr float maxInput = 64.0f;
// The feature path runs in chunks of samples whose decimated samples, with the five before them
// that the interpolation reads, fit in a slot's feature ring.
constexpr int circuitChunk = 256;
constexpr int maxChunkDecimated = (circuitChunk + decimationFactor - 1) / decimationFactor;
static_assert (maxChunkDecimated + 6 <= PhysicsSlot::featureRingLength, "a chunk's features must fit the ring");

// How many samples before sample t are decimated.
constexpr int64_t decimatedBefore (int64_t t)
{
    return t <= firstDecimatedSample ? 0 : (t - firstDecimatedSample + decimationFactor - 1) / decimationFactor;
}
// Scales the signal before the powers and the highpasses.
constexpr double inputScale = 6.411320199195584;

// 4th-order Butterworth highpass at 300 Hz (48 kHz) as two biquads.
constexpr double hp1b0 = 0.9499817826392998, hp1b1 = -1.8999635652785996, hp1a1 = -1.9285084850826342,
                 hp1a2 = 0.9299964423952546;
constexpr double hp2b0 = 1.0, hp2b1 = -2.0, hp2a1 = -1.968877497385758, hp2a2 = 0.9703966017571153;

inline double power (int j, double v) noexcept
{
    switch (j)
    {
        case 0: return v * v;
        case 1: return v * v * v;
        default: return v * std::abs (v);
    }
}

// out[i] = float (power (J, inputScale * double (x[i]))) for i < n: two at a time where SSE2 is
// there, each lane with power()'s operations, so the same bits.
template <int J>
void scaledPowers (const float* x, int n, float* out) noexcept
{
    int i = 0;
#if VELMORA_HIGHPASS_SSE
    const __m128d scale = _mm_set1_pd (inputScale);
    for (; i + 2 <= n; i += 2)
    {
        const __m128 pair = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (x + i)));
        const __m128d v = _mm_mul_pd (scale, _mm_cvtps_pd (pair));
        __m128d p;
        if constexpr (J == 0)
            p = _mm_mul_pd (v, v);
        else if constexpr (J == 1)
            p = _mm_mul_pd (_mm_mul_pd (v, v), v);
        else
            p = _mm_mul_pd (v, _mm_andnot_pd (_mm_set1_pd (-0.0), v));
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (out + i), _mm_castps_si128 (_mm_cvtpd_ps (p)));
    }
#endif
    for (; i < n; ++i)
        out[i] = float (power (J, inputScale * double (x[i])));
}

void scaledPowers (int j, const float* x, int n, float* out) noexcept
{
    switch (j)
    {
        case 0: scaledPowers<0> (x, n, out); break;
        case 1: scaledPowers<1> (x, n, out); break;
        default: scaledPowers<2> (x, n, out); break;
    }
}

// The four highpasses of the convolver inputs 1..4 (state highpassState[4 f .. 4 f + 3] for
// filter f), run side by side for the samples of one call. Every lane does highpass()'s
// arithmetic in its order, so the results are the same bits.
class HighpassBank
{
public:
#if VELMORA_HIGHPASS_SSE
    explicit HighpassBank (double* states) noexcept
        : low (gather (states, states + 4)), high (gather (states + 8, states + 12)), saved (states)
    {
    }

    ~HighpassBank()
    {
        scatter (low, saved, saved + 4);
        scatter (high, saved + 8, saved + 12);
    }
#else
    explicit HighpassBank (double* states) noexcept : saved (states)
    {}
#endif

    HighpassBank (const HighpassBank&) = delete;
    HighpassBank& operator= (const HighpassBank&) = delete;

    // x: one input per filter; y: one output per filter.
    void run (const double* x, double* y) noexcept
    {
#if VELMORA_HIGHPASS_SSE
        _mm_storeu_pd (y, step (_mm_loadu_pd (x), low));
        _mm_storeu_pd (y + 2, step (_mm_loadu_pd (x + 2), high));
#else
        for (int f = 0; f < 4; ++f)
            y[f] = PhysicsModel::highpass (x[f], saved + 4 * f);
#endif
    }

private:
#if VELMORA_HIGHPASS_SSE
    struct State
    {
        __m128d s0, s1, s2, s3;
    };

    static VELMORA_HIGHPASS_INLINE __m128d step (__m128d x, State& st) noexcept
    {
        const __m128d y1 = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (hp1b0), x), st.s0);
        st.s0 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_set1_pd (hp1b1), x), _mm_mul_pd (_mm_set1_pd (hp1a1), y1)), st.s1);
        st.s1 = _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (hp1b0), x), _mm_mul_pd (_mm_set1_pd (hp1a2), y1));
        const __m128d y2 = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (hp2b0), y1), st.s2);
        st.s2 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_set1_pd (hp2b1), y1), _mm_mul_pd (_mm_set1_pd (hp2a1), y2)), st.s3);
        st.s3 = _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (hp2b0), y1), _mm_mul_pd (_mm_set1_pd (hp2a2), y2));
        return y2;
    }

    static State gather (const double* a, const double* b) noexcept
    {
        return { _mm_set_pd (b[0], a[0]), _mm_set_pd (b[1], a[1]), _mm_set_pd (b[2], a[2]), _mm_set_pd (b[3], a[3]) };
    }

    static void scatter (const State& st, double* a, double* b) noexcept
    {
        const __m128d v[4] = { st.s0, st.s1, st.s2, st.s3 };
        for (int j = 0; j < 4; ++j)
        {
            _mm_storel_pd (a + j, v[j]);
            _mm_storeh_pd (b + j, v[j]);
        }
    }

    State low, high; // filters 0 and 1, filters 2 and 3
#endif
    double* saved;
};

#if VELMORA_HIGHPASS_AVX
// The circuit inputs from the call's filtered signals, with the four filters of HighpassBank as
// the four lanes of one register: each lane does highpass()'s arithmetic in its order (no fused
// multiply-add), and every input is formed as on the two-lane path, so the same bits.
__attribute__ ((target ("avx"))) void circuitInputsAvx (const float* x, float* const* halfBands, float* const* wholes,
                                                        int n, double* states, float* inputs) noexcept
{
    // Lane f holds filter f, whose states lie at states[4 f .. 4 f + 3].
    __m256d s0 = _mm256_setr_pd (states[0], states[4], states[8], states[12]);
    __m256d s1 = _mm256_setr_pd (states[1], states[5], states[9], states[13]);
    __m256d s2 = _mm256_setr_pd (states[2], states[6], states[10], states[14]);
    __m256d s3 = _mm256_setr_pd (states[3], states[7], states[11], states[15]);
    const __m256d b10 = _mm256_set1_pd (hp1b0), b11 = _mm256_set1_pd (hp1b1), a11 = _mm256_set1_pd (hp1a1),
                  a12 = _mm256_set1_pd (hp1a2);
    const __m256d b20 = _mm256_set1_pd (hp2b0), b21 = _mm256_set1_pd (hp2b1), a21 = _mm256_set1_pd (hp2a1),
                  a22 = _mm256_set1_pd (hp2a2);
    for (int i = 0; i < n; ++i)
    {
        const __m256d v = _mm256_setr_pd (inputScale * double (x[i]),
                                          0.5 * double (halfBands[0][i]) + 0.5 * double (wholes[0][i]),
                                          0.5 * double (halfBands[1][i]) + 0.5 * double (wholes[1][i]),
                                          0.5 * double (halfBands[2][i]) + 0.5 * double (wholes[2][i]));
        const __m256d y1 = _mm256_add_pd (_mm256_mul_pd (b10, v), s0);
        s0 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b11, v), _mm256_mul_pd (a11, y1)), s1);
        s1 = _mm256_sub_pd (_mm256_mul_pd (b10, v), _mm256_mul_pd (a12, y1));
        const __m256d y2 = _mm256_add_pd (_mm256_mul_pd (b20, y1), s2);
        s2 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b21, y1), _mm256_mul_pd (a21, y2)), s3);
        s3 = _mm256_sub_pd (_mm256_mul_pd (b20, y1), _mm256_mul_pd (a22, y2));
        float* linearInputs = inputs + 5 * i;
        linearInputs[0] = x[i];
        _mm_storeu_ps (linearInputs + 1, _mm256_cvtpd_ps (y2));
    }
    const __m256d all[4] = { s0, s1, s2, s3 };
    for (int j = 0; j < 4; ++j)
    {
        double lanes[4];
        _mm256_storeu_pd (lanes, all[j]);
        for (int f = 0; f < 4; ++f)
            states[4 * f + j] = lanes[f];
    }
}
#endif

// Exchanges v with the ring entry at pos and advances pos: a delay of the ring's length.
inline float delayThrough (std::vector<float>& ring, int& pos, float v) noexcept
{
    const float out = ring[size_t (pos)];
    ring[size_t (pos)] = v;
    if (++pos == int (ring.size()))
        pos = 0;
    return out;
}
} // namespace

// Transposed direct form II, state {s1, s2} of section 1 then of section 2.
double PhysicsModel::highpass (double x, double* s) noexcept
{
    const double y1 = hp1b0 * x + s[0];
    s[0] = hp1b1 * x - hp1a1 * y1 + s[1];
    s[1] = hp1b0 * x - hp1a2 * y1;
    const double y2 = hp2b0 * y1 + s[2];
    s[2] = hp2b1 * y1 - hp2a1 * y2 + s[3];
    s[3] = hp2b0 * y1 - hp2a2 * y2;
    return y2;
}

PhysicsModel::PhysicsModel() : buildModel (&nam::createEmbeddedModel) {}

void PhysicsModel::prepare (double sampleRate, int maximumBlock, int numChannels, bool hybridOnNow)
{
    const int maxBlock = std::max (16, maximumBlock);
    hybridOn = hybridOnNow;
    hostRate = sampleRate;
    hostMaxBlock = maxBlock;
    resampling = std::abs (sampleRate - modelRate) > 0.5;
    hybridBlock = resampling ? int (std::ceil (double (maxBlock) * modelRate / sampleRate)) + blockMargin : maxBlock;

    hostScratch.assign (size_t (hybridBlock), 0.0f);
    wideFilters = simdLevel() == SimdLevel::avx2;
    circuitScratch.assign (5 * size_t (hybridBlock), 0.0f);
    linearScratch.assign (PhysicsChannelState::numSlots * size_t (hybridBlock), 0.0f);
    decimatedScratch.assign (size_t (hybridBlock / decimationFactor + 1), 0.0f);
    filterScratch.assign (11 * size_t (hybridBlock + PhysicsChannelState::decimationTaps), 0.0f);
    highpassScratch.assign (4 * size_t (hybridBlock), 0.0);
    featureScratch.assign (2 * FluxFeatureBlock::numFeatures * size_t (maxChunkDecimated), 0.0f);
    featureOutputScratch.assign (2 * PhysicsChannelState::numSlots * size_t (maxChunkDecimated), 0.0f);
    modelScratch.assign (size_t (hybridBlock), 0.0);
    hybridEnvelope.assign (size_t (hybridBlock), 0.0f);

    // Held across the rebuild so that the shared kernels are not released and made again.
    const auto keepKernels = PhysicsChannelState::sharedKernels();
    channels.clear();
    channels.resize (size_t (std::max (1, numChannels)));
    hybridLatency = 0;

    PhysicsChannelState::SetUp settings;
    settings.hybridBlock = hybridBlock;
    settings.resampling = resampling;
    settings.hostRate = hostRate;
    settings.hostMaxBlock = hostMaxBlock;
    settings.buildModel = buildModel;
    for (auto& c : channels)
        c.setUp (settings);

    if (std::any_of (channels.begin(), channels.end(), [] (const PhysicsChannelState& c) { return c.hasAnyModel(); }))
        hybridLatency = neuralModelLatency;

    for (auto& c : channels)
        c.sizeModelDelays (hybridLatency);
    for (auto& c : channels)
        c.prepareReset (hybridOn, resampling, hybridBlock);
}

int PhysicsModel::getLatencySamples() const
{
    double x = double (hybridLatency + modelRateLatency);
    if (resampling && ! channels.empty())
    {
        const auto& c = channels.front();
        x = (x + c.outResampler.getHalfLength()) * hostRate / modelRate + c.inResampler.getHalfLength()
            + double (outputFifoPreFill);
    }
    return int (std::nearbyint (x));
}

// Audio thread.
void PhysicsModel::processChannel (int channel, int slot, float* samples, int numSamples) noexcept
{
    if (channel < 0 || size_t (channel) >= channels.size() || numSamples <= 0)
        return;
    auto& s = channels[size_t (channel)];

    for (int start = 0; start < numSamples; start += hostMaxBlock)
    {
        const int c = std::min (hostMaxBlock, numSamples - start);
        float* chunk = samples + start;
        // A NaN or a huge value would stay in the filter states for good.
        for (int i = 0; i < c; ++i)
            chunk[i] = std::isnan (chunk[i]) ? 0.0f : std::clamp (chunk[i], -maxInput, maxInput);
        if (resampling)
            processResampled (s, slot, chunk, c);
        else
        {
            std::copy (chunk, chunk + c, hostScratch.begin());
            processAtModelRate (s, slot, hostScratch.data(), chunk, c);
        }
        for (int i = 0; i < c; ++i)
            chunk[i] *= outputScale;
    }
}

// Audio thread: host rate -> 48 kHz -> host rate, delivered through the output FIFO.
void PhysicsModel::processResampled (PhysicsChannelState& s, int slot, float* chunk, int c) noexcept
{
    const int d = s.inResampler.process (chunk, c, s.modelRateIn.data(), hybridBlock);
    if (d > 0)
    {
        processAtModelRate (s, slot, s.modelRateIn.data(), s.modelRateOut.data(), d);
        const int m = s.outResampler.process (s.modelRateOut.data(), d, s.resampledOut.data(),
                                              int (s.resampledOut.size()));
        const int room = int (s.outputFifo.size()) - s.fifoCount;
        const int taken = std::min (m, room); // beyond the FIFO's capacity output is dropped
        std::copy (s.resampledOut.begin(), s.resampledOut.begin() + taken, s.outputFifo.begin() + s.fifoCount);
        s.fifoCount += taken;
    }
    const int k = std::min (s.fifoCount, c);
    std::copy (s.outputFifo.begin(), s.outputFifo.begin() + k, chunk);
    std::fill (chunk + k, chunk + c, 0.0f); // a short FIFO yields silence, never stale data
    std::memmove (s.outputFifo.data(), s.outputFifo.data() + k, size_t (s.fifoCount - k) * sizeof (float));
    s.fifoCount -= k;
}

// Audio thread.
void PhysicsModel::processAtModelRate (PhysicsChannelState& s, int slot, const float* in, float* out, int n) noexcept
{
    n = std::min (n, hybridBlock);
    if (n <= 0)
        return;
    chooseSlot (s, std::clamp (slot, 0, PhysicsChannelState::numSlots - 1));
    runCircuit (s, in, n);
    const bool modelsRun = runHybridEnvelope (s, n);
    mixModel (s, s.currentSlot, in, n, modelsRun);
    if (s.nextSlot >= 0)
        mixModel (s, s.nextSlot, in, n, modelsRun);
    writeOutput (s, out, n);
}

// Audio thread: the first call picks the slot at once; later changes wait, then crossfade.
void PhysicsModel::chooseSlot (PhysicsChannelState& s, int slot) noexcept
{
    if (s.currentSlot < 0)
    {
        s.currentSlot = slot;
        s.setSlotActive (slot, true);
    }
    if (s.nextSlot < 0 && slot != s.currentSlot)
    {
        s.nextSlot = slot;
        s.setSlotActive (slot, true);
        auto& delay = s.modelSlots[slot].modelDelay;
        std::fill (delay.begin(), delay.end(), 0.0f);
        s.switchWait = s.modelSlots[slot].model != nullptr && s.hybridActive ? switchWaitWithModel : switchWaitSamples;
        s.switchFade = fadeLen;
    }
}

// Audio thread: the linear convolver's five inputs of every sample (five floats each, in order)
// and, one after another, the decimation lowpass's outputs at the samples that are decimated.
// Each step runs over the whole call on linear runs with the samples before the call in front.
void PhysicsModel::makeCircuitInputs (PhysicsChannelState& s, const float* in, int n, float* inputs,
                                      float* decimated) noexcept
{
    constexpr double k = inputScale;
    constexpr int taps = PhysicsChannelState::halfSampleTaps;
    constexpr int older = taps - 1;
    constexpr int history = PhysicsChannelState::decimationTaps - 1;
    constexpr int wholeDelay = 11; // the whole-rate powers wait for the half-band ones
    const size_t stride = size_t (hybridBlock + history);

    // The input with the decimation lowpass's history in front; x the half-sample FIR's view of it.
    float* input = filterScratch.data();
    float* x = input + (history - older);
    float* xHalf = input + stride;
    std::copy_n (s.inputRing.newest (history), history, input);
    std::copy_n (in, n, input + history);
    dotProducts<taps> (s.halfSampleFir, x, n, xHalf, wideFilters);

    // The powers at twice the rate through a half-band lowpass, taken at the base rate, and the
    // powers of the sample half a FIR later at the base rate, delayed to line up with them.
    float* powers[3];
    float* halfBands[3];
    float* wholes[3];
    for (int j = 0; j < 3; ++j)
    {
        powers[j] = input + size_t (2 + 3 * j) * stride;
        halfBands[j] = powers[j] + stride;
        wholes[j] = halfBands[j] + stride;
        const auto& half = s.halfRings[size_t (j)];
        std::copy_n (half.newest (older), older, powers[j]);
        scaledPowers (j, xHalf, n, powers[j] + older);
        dotProducts<taps> (s.halfSampleFir, powers[j], n, halfBands[j], wideFilters);

        std::copy_n (s.wholeRings[size_t (j)].newest (wholeDelay), wholeDelay, wholes[j]);
        scaledPowers (j, x + 11, n, wholes[j] + wholeDelay);
    }

#if VELMORA_HIGHPASS_AVX
    if (wideFilters)
        circuitInputsAvx (x, halfBands, wholes, n, s.highpassState, inputs);
    else
#endif
    {
        double* unfiltered = highpassScratch.data();
        for (int i = 0; i < n; ++i)
        {
            double* u = unfiltered + 4 * i;
            u[0] = k * double (x[i]);
            for (int j = 0; j < 3; ++j)
                u[1 + j] = 0.5 * double (halfBands[j][i]) + 0.5 * double (wholes[j][i]);
        }
        highpasses (unfiltered, n, s.highpassState);
        for (int i = 0; i < n; ++i)
        {
            float* linearInputs = inputs + 5 * i;
            linearInputs[0] = x[i];
            for (int f = 0; f < 4; ++f)
                linearInputs[1 + f] = float (unfiltered[4 * i + f]);
        }
    }

    // The decimated samples: every tenth from sample 24 on, from the 49 newest inputs.
    const int64_t count = s.sampleCount;
    int64_t first = std::max<int64_t> (0, firstDecimatedSample - count);
    first += (decimationFactor - (count + first - firstDecimatedSample) % decimationFactor) % decimationFactor;
    for (int64_t i = first; i < n; i += decimationFactor)
        *decimated++ = dotProduct (s.decimationFir, input + i, PhysicsChannelState::decimationTaps);

    // The rings keep what the next call puts in front.
    for (int i = std::max (0, n - s.inputRing.length); i < n; ++i)
        s.inputRing.write (in[i]);
    for (int j = 0; j < 3; ++j)
    {
        for (int i = std::max (0, n - taps); i < n; ++i)
            s.halfRings[size_t (j)].write (powers[j][older + i]);
        auto& whole = s.wholeRings[size_t (j)];
        for (int i = std::max (0, n - whole.length); i < n; ++i)
            whole.write (wholes[j][wholeDelay + i]);
    }
}

void PhysicsModel::highpasses (double* v, int n, double* states) noexcept
{
    HighpassBank bank (states);
    for (int i = 0; i < n; ++i)
        bank.run (v + 4 * i, v + 4 * i);
}

// Audio thread: the circuit model of every active slot into slotOutput. Nothing in it feeds
// back, so each stage runs over the whole call before the next: the convolver inputs (their
// filter chains overlap from sample to sample), the linear convolver, then the feature path in
// chunks whose decimated samples the slots' feature rings can hold.
void PhysicsModel::runCircuit (PhysicsChannelState& s, const float* in, int n) noexcept
{
    float* inputs = circuitScratch.data();
    float* linear = linearScratch.data();
    const float* decimated = decimatedScratch.data();
    makeCircuitInputs (s, in, n, inputs, decimatedScratch.data());
    s.linearConvolver.processBlock (inputs, n, linear);

    for (int start = 0; start < n; start += circuitChunk)
    {
        const int c = std::min (circuitChunk, n - start);
        const int k = int (decimatedBefore (s.sampleCount + c) - decimatedBefore (s.sampleCount));
        runFeatures (s, decimated, k);
        decimated += k;
        mixSlots (s, linear + size_t (start) * PhysicsChannelState::numSlots, start, c);
    }
}

// Audio thread: k decimated samples through both feature blocks into the active slots' rings.
void PhysicsModel::runFeatures (PhysicsChannelState& s, const float* decimated, int k) noexcept
{
    constexpr int numFeatures = FluxFeatureBlock::numFeatures;
    constexpr int numSlots = PhysicsChannelState::numSlots;
    FluxFeatureBlock* blocks[2] = { &s.fluxA, &s.fluxB };
    for (int b = 0; b < 2; ++b)
    {
        float* features = featureScratch.data() + size_t (b * numFeatures * maxChunkDecimated);
        float* outputs = featureOutputScratch.data() + size_t (b * numSlots * maxChunkDecimated);
        blocks[b]->processBlock (decimated, k, features);
        blocks[b]->convolver.processBlock (features, k, outputs);
    }

    for (int j = 0; j < k; ++j)
    {
        const int64_t d = s.decimatedCount++;
        if (d < skippedDecimatedOutputs)
            continue;
        const auto e = size_t ((d - skippedDecimatedOutputs) % PhysicsSlot::featureRingLength);
        for (int slot = 0; slot < numSlots; ++slot)
            if (s.slots[slot].active)
                s.slots[slot].featureRing[e] =
                    featureOutputScratch[size_t ((s.slots[slot].fluxBlock * maxChunkDecimated + j) * numSlots + slot)];
    }
}

// Audio thread: c samples of every active slot from the linear outputs (one per slot per sample)
// and the interpolated feature path, into slotOutput from `offset` on.
void PhysicsModel::mixSlots (PhysicsChannelState& s, const float* linear, int offset, int c) noexcept
{
    // m is never negative: a mask, not a signed remainder.
    constexpr int64_t ringMask = PhysicsSlot::featureRingLength - 1;
    static_assert ((PhysicsSlot::featureRingLength & ringMask) == 0, "the feature ring's length is a power of two");
    static_assert (PhysicsChannelState::decimationTaps == 49, "five taps a phase but the last, which has four");
    constexpr int numSlots = PhysicsChannelState::numSlots;
    const int64_t first = s.sampleCount;
    const float* fir = s.decimationFir;
    // Nothing is shared between the slots: each runs over the chunk on its own.
    for (int j = 0; j < numSlots; ++j)
    {
        auto& slot = s.slots[j];
        if (! slot.active)
            continue;
        float* delay = slot.linearDelay.data();
        const float* ring = slot.featureRing;
        float* out = s.slotOutput[j].data() + offset;
        int pos = s.linearDelayPos;
        for (int i = 0; i < c; ++i)
        {
            const int64_t count = first + i;
            float y = delay[pos];
            delay[pos] = linear[i * numSlots + j];
            if (++pos == PhysicsSlot::linearDelayLength)
                pos = 0;
            if (count >= featurePathStart)
            {
                // Ten-fold interpolation of the feature path: zero-stuffing with gain 10 and the
                // decimation lowpass. Entry m was made at sample 44 + 10 m; the terms are added
                // from the oldest entry on.
                const int64_t r = count - 44;
                const int64_t mLast = r / decimationFactor;
                float acc = 0.0f;
                if (r >= 48)
                {
                    const float* h = fir + (r - decimationFactor * mLast);
                    if (r - decimationFactor * mLast < 9)
                        acc += ring[(mLast - 4) & ringMask] * h[40];
                    acc += ring[(mLast - 3) & ringMask] * h[30];
                    acc += ring[(mLast - 2) & ringMask] * h[20];
                    acc += ring[(mLast - 1) & ringMask] * h[10];
                    acc += ring[mLast & ringMask] * h[0];
                }
                else
                {
                    const int64_t mFirst = std::max<int64_t> (0, (r - 48 + decimationFactor - 1) / decimationFactor);
                    for (int64_t m = mFirst; m <= mLast; ++m)
                        acc += ring[m & ringMask] * fir[r - decimationFactor * m];
                }
                y += 10.0f * acc;
            }
            out[i] = y * slot.gain;
        }
    }
    s.linearDelayPos = (s.linearDelayPos + c) % PhysicsSlot::linearDelayLength;
    s.sampleCount = first + c;
}

// Audio thread: fills hybridEnvelope; returns whether the models run in this call.
bool PhysicsModel::runHybridEnvelope (PhysicsChannelState& s, int n) noexcept
{
    const float step = 1.0f / float (fadeLen);
    if (hybridOn)
    {
        if (! s.hybridActive)
        {
            s.hybridHold = hybridHoldSamples;
            for (auto& m : s.modelSlots)
                std::fill (m.modelDelay.begin(), m.modelDelay.end(), 0.0f);
        }
        for (int i = 0; i < n; ++i)
        {
            if (s.hybridHold > 0)
                --s.hybridHold;
            else
                s.hybridEnv = std::min (s.hybridEnv + step, 1.0f);
            hybridEnvelope[size_t (i)] = s.hybridEnv;
        }
        s.hybridActive = true;
        return true;
    }
    if (s.hybridEnv > 0.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            s.hybridEnv = std::max (s.hybridEnv - step, 0.0f);
            hybridEnvelope[size_t (i)] = s.hybridEnv;
        }
        s.hybridActive = s.hybridEnv > 0.0f;
        return true;
    }
    s.hybridActive = false;
    return false;
}

// Audio thread: aligns a slot's physics output with its model and mixes the model in.
void PhysicsModel::mixModel (PhysicsChannelState& s, int slot, const float* in, int n, bool modelsRun) noexcept
{
    auto& m = s.modelSlots[slot];
    float* y = s.slotOutput[slot].data();
    if (hybridLatency > 0)
        for (int i = 0; i < n; ++i)
            y[i] = delayThrough (m.physicsDelay, m.physicsDelayPos, y[i]);

    if (m.model == nullptr || ! modelsRun)
        return;
    for (int i = 0; i < n; ++i)
        modelScratch[size_t (i)] = double (in[i]);
    double* channelPointers[1] = { modelScratch.data() };
    m.model->process (channelPointers, channelPointers, n);
    for (int i = 0; i < n; ++i)
    {
        float v = float (modelScratch[size_t (i)] - m.dcMean);
        if (! m.modelDelay.empty())
            v = delayThrough (m.modelDelay, m.modelDelayPos, v);
        y[i] = v * (m.gain * hybridEnvelope[size_t (i)]) + y[i];
    }
}

// Audio thread: the heard slot, or the wait and crossfade of a switch in progress.
void PhysicsModel::writeOutput (PhysicsChannelState& s, float* out, int n) noexcept
{
    const float* current = s.slotOutput[s.currentSlot].data();
    if (s.nextSlot < 0)
    {
        std::copy (current, current + n, out);
        return;
    }
    const float* next = s.slotOutput[s.nextSlot].data();
    for (int i = 0; i < n; ++i)
    {
        if (s.switchWait > 0)
        {
            --s.switchWait;
            out[i] = current[i];
        }
        else if (s.switchFade > 0)
        {
            const float g = 1.0f - float (s.switchFade) / float (fadeLen);
            out[i] = g * next[i] + (1.0f - g) * current[i];
            --s.switchFade;
        }
        else
            out[i] = next[i];
    }
    if (s.switchWait == 0 && s.switchFade == 0)
    {
        s.setSlotActive (s.currentSlot, false);
        s.currentSlot = s.nextSlot;
        s.nextSlot = -1;
    }
}
} // namespace velmora
