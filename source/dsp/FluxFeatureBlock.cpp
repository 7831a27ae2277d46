#include "dsp/FluxFeatureBlock.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMORA_FLUX_SSE 1
#else
 #define VELMORA_FLUX_SSE 0
#endif

namespace velmora
{
namespace
{
// A 1 Hz one-pole lowpass at 4800 Hz, unity gain at 0 Hz.
constexpr double integratorFeedback = 0.9986918594237979;
constexpr double integratorInput = 0.0013081405762020992;
// A 0.25 Hz one-pole lowpass at 4800 Hz that tracks each feature's DC.
constexpr double dcCoefficient = 0.0003271956945586352;

constexpr double playWidths[FluxFeatureBlock::numPlayOperators] = {
    0.0001, 0.00018478497974222906, 0.0003414548873833601, 0.000630957344480193,
    0.001165914401179831, 0.002154434690031882, 0.003981071705534973, 0.007356422544596414,
    0.013593563908785255, 0.025118864315095794, 0.046415888336127774, 0.08576958985908938,
    0.15848931924611143, 0.29286445646252374, 0.5411695265464638, 1.0
};

// The play widths' reciprocals, so that the audio thread multiplies instead of dividing.
struct InverseWidths
{
    double v[FluxFeatureBlock::numPlayOperators];

    constexpr InverseWidths() : v {}
    {
        for (int i = 0; i < FluxFeatureBlock::numPlayOperators; ++i)
            v[i] = 1.0 / playWidths[i];
    }
};
constexpr InverseWidths inverseWidths;

// tanh (d / 20), tanh (d / 10), tanh (d / 5) and tanh (d / 2) from one exponential, with
// tanh (x) = m / (m + 2) for m = exp (2 x) - 1 and exp (2 k y) - 1 built up from exp (2 y) - 1.
// Taken at -|d|, where m stays within (-1, 0]: nothing overflows however large d is.
void fourTanh (double d, double* t) noexcept
{
    const double a = -std::abs (d);
    const double m1 = std::expm1 (0.1 * a);
    const double m2 = m1 * (m1 + 2.0);
    const double m4 = m2 * (m2 + 2.0);
    const double m8 = m4 * (m4 + 2.0);
    const double m10 = m8 + m2 + m8 * m2;
    const double sign = d > 0.0 ? -1.0 : 1.0;
    t[0] = sign * (m1 / (m1 + 2.0));
    t[1] = sign * (m2 / (m2 + 2.0));
    t[2] = sign * (m4 / (m4 + 2.0));
    t[3] = sign * (m10 / (m10 + 2.0));
}

constexpr int numInputs = FluxFeatureBlock::numFeatures;
constexpr int numKernels = 3;
} // namespace

double FluxFeatureBlock::playWidth (int i) { return playWidths[i]; }

namespace
{
// The convolvers' shapes, with the given kernels or (null) room to load their own.
void prepareFeatureConvolver (PartitionedConvolver& features, FluxFeatureBlock::Kernels kernels)
{
    int lengths[numInputs];
    lengths[0] = 18747;
    for (int i = 1; i < numInputs; ++i)
        lengths[i] = int (PhysicsSlotData::featureKernelLength);
    features.prepare (numInputs, lengths, numKernels, std::move (kernels));
}

void preparePreFilter (PartitionedConvolver& filter, const PhysicsSlotData& entry, FluxFeatureBlock::Kernels kernels)
{
    const int preLength = int (entry.preFilterLength);
    filter.prepare (1, &preLength, 1, std::move (kernels));
    filter.setKernelActive (0, true);
}
} // namespace

void FluxFeatureBlock::setUp (const PhysicsSlotData* entry, bool withPreFilter)
{
    data = entry;
    hasPreFilter = withPreFilter;
    prepareFeatureConvolver (convolver, nullptr);
    if (hasPreFilter)
    {
        preparePreFilter (preFilter, *entry, nullptr);
        preFilter.setKernel (0, 0, entry->preFilter, int (entry->preFilterLength));
    }
}

void FluxFeatureBlock::setUp (const PhysicsSlotData* entry, Kernels featureKernels, Kernels preFilterKernels)
{
    data = entry;
    hasPreFilter = preFilterKernels != nullptr;
    prepareFeatureConvolver (convolver, std::move (featureKernels));
    if (hasPreFilter)
        preparePreFilter (preFilter, *entry, std::move (preFilterKernels));
}

void FluxFeatureBlock::reset()
{
    convolver.reset();
    if (hasPreFilter)
        preFilter.reset();
    integrator = 0.0;
    for (auto& p : play)
        p = 0.0;
    for (auto& m : dcMean)
        m = 0.0;
    primed = false;
}

// Audio thread.
void FluxFeatureBlock::process (float x) noexcept
{
    if (hasPreFilter)
    {
        // The block path's filter, which rounds as processBlock's does.
        float filtered = 0.0f;
        preFilter.processBlock (&x, 1, &filtered);
        x = filtered;
    }
    computeFeatures (x);
}

// Audio thread: the pre-filter (which nothing feeds back into) over a piece at a time.
void FluxFeatureBlock::processBlock (const float* x, int n, float* out) noexcept
{
    constexpr int piece = 32;
    float filtered[piece];
    for (int done = 0; done < n; done += piece)
    {
        const int c = std::min (piece, n - done);
        const float* in = x + done;
        if (hasPreFilter)
        {
            preFilter.processBlock (in, c, filtered);
            in = filtered;
        }
        for (int j = 0; j < c; ++j)
        {
            computeFeatures (in[j]);
            std::copy (std::begin (features), std::end (features), out + size_t (done + j) * numFeatures);
        }
    }
}

void FluxFeatureBlock::computeFeatures (float x) noexcept
{
    features[0] = x;

    integrator = integrator * integratorFeedback + double (x) * integratorInput;
    const double d = integrator / data->fluxScale;

    if (! primed)
        std::fill (std::begin (play), std::end (play), d);
    // Each operator follows the flux to within its width: a clamp, without branches that the
    // flux's direction would make unpredictable.
    for (int i = 0; i < numPlayOperators; ++i)
    {
        const double r = playWidths[i];
        play[i] = std::min (std::max (play[i], d - r), d + r);
        features[1 + i] = float ((d - play[i]) * inverseWidths.v[i]);
    }

    features[17] = float (d * d);
    features[18] = float (d * d * d);
    double t[4];
    fourTanh (d, t);
    features[19] = float (2.0 * t[3] - d);
    features[20] = float (5.0 * t[2] - d);
    features[21] = float (10.0 * t[1] - d);
    features[22] = float (20.0 * t[0] - d);
    primed = true;

    int k = 0;
#if VELMORA_FLUX_SSE
    // Two trackers a step, each lane with the scalar loop's operations.
    const __m128d coefficient = _mm_set1_pd (dcCoefficient);
    for (; k + 2 <= numFeatures - 1; k += 2)
    {
        float* f = features + 1 + k;
        const __m128d v = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (f))));
        __m128d mean = _mm_loadu_pd (dcMean + k);
        mean = _mm_add_pd (mean, _mm_mul_pd (coefficient, _mm_sub_pd (v, mean)));
        _mm_storeu_pd (dcMean + k, mean);
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (f), _mm_castps_si128 (_mm_cvtpd_ps (_mm_sub_pd (v, mean))));
    }
#endif
    for (; k < numFeatures - 1; ++k)
    {
        const double v = double (features[1 + k]);
        dcMean[k] += dcCoefficient * (v - dcMean[k]);
        features[1 + k] = float (v - dcMean[k]);
    }
}
} // namespace velmora
