/*
 * Builds a double-precision model of the 48 kHz physics block for each of the three
 * configurations, written signal by signal, and compares PhysicsModel's float output with it
 * sample by sample. referenceSlot forms the linear path from a delayed input, a highpassed scaled
 * input and three power nonlinearities, each convolved directly with its kernel. It forms the
 * feature path by decimating by 10, running FluxFeatureBlock, convolving the 23 features and
 * interpolating back. Only the kernel table, the two fixed FIRs and FluxFeatureBlock come from the
 * code under test; every filter and delay here is a plain loop.
 */
#include "dsp/FluxFeatureBlock.h"
#include "dsp/PhysicsModel.h"
#include "dsp/PhysicsSlotData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using velmora::FluxFeatureBlock;
using velmora::PhysicsChannelState;
using velmora::PhysicsModel;
using velmora::PhysicsSlotData;

namespace
{
// Scales both input copies that feed the nonlinearities, and the input of the first highpass.
constexpr double tapGain = 6.411320199195584;

using Samples = std::vector<double>;

// Returns zero outside the signal, so every filter here starts from silence and never indexes
// before 0 or past the end.
double at (const Samples& s, long t) { return t >= 0 && t < long (s.size()) ? s[size_t (t)] : 0.0; }

// Causal direct convolution truncated to x's length; m <= t keeps the input index non-negative,
// and a kernel longer than x has its tail unused.
Samples convolve (const Samples& x, const float* taps, long length)
{
    Samples y (x.size(), 0.0);
    for (long t = 0; t < long (x.size()); ++t)
        for (long m = 0; m <= t && m < length; ++m)
            y[size_t (t)] += double (taps[m]) * x[size_t (t - m)];
    return y;
}

// The 4th-order highpass as one direct-form I difference equation per section.
Samples highpass (const Samples& x)
{
    // One biquad in direct form I, with y[t] = b0 x[t] + b1 x[t-1] + b2 x[t-2] - a1 y[t-1] - a2
    // y[t-2], reading past outputs from out itself.
    auto section = [] (const Samples& in, double b0, double b1, double b2, double a1, double a2) {
        Samples out (in.size());
        for (long t = 0; t < long (in.size()); ++t)
            out[size_t (t)] = b0 * in[size_t (t)] + b1 * at (in, t - 1) + b2 * at (in, t - 2) - a1 * at (out, t - 1)
                              - a2 * at (out, t - 2);
        return out;
    };
    // The two sections run in cascade, the second taking the first's output.
    const Samples s1 = section (x, 0.9499817826392998, -1.8999635652785996, 0.9499817826392998, -1.9285084850826342,
                                0.9299964423952546);
    return section (s1, 1.0, -2.0, 1.0, -1.968877497385758, 0.9703966017571153);
}

// clang-format off
double power (int j, double v) { return j == 0 ? v * v : j == 1 ? v * v * v : v * std::abs (v); }

// The 48 kHz block of one configuration, written out signal by signal in double precision, with
// direct convolutions for every kernel. Returns the output before the output scale.
Samples referenceSlot (const Samples& x, int slot, bool withFeatures = true)
{
    const auto& e = PhysicsSlotData::entries()[size_t (slot)];
    float half[24], decim[49];
    // The two fixed FIRs are taken from PhysicsChannelState, so a change to their design shows up
    // in both the model and this reference.
    PhysicsChannelState::computeHalfSampleFir (half);
    PhysicsChannelState::computeDecimationFir (decim);
    const long n = long (x.size());

    Samples delayed (x.size()), a (x.size()), b (x.size());
    for (long t = 0; t < n; ++t)
    {
        // half spans x[t-23] to x[t], centred at t - 11.5, so b is the input shifted by half a
        // sample, while a is the input delayed by a whole 12.
        delayed[size_t (t)] = at (x, t - 23);
        double h = 0.0;
        for (int i = 0; i < 24; ++i)
            h += double (half[i]) * at (x, t - 23 + i);
        // h is rounded to float before scaling, matching a float computation of the interpolation.
        b[size_t (t)] = tapGain * double (float (h));
        a[size_t (t)] = tapGain * at (x, t - 12);
    }
    // Five linear-path inputs: the delayed input for the linear kernel, then the highpassed scaled
    // input and three highpassed nonlinearities for the four side kernels.
    std::vector<Samples> inputs (5, Samples (x.size()));
    inputs[0] = delayed;
    Samples scaled (x.size());
    for (long t = 0; t < n; ++t)
        scaled[size_t (t)] = tapGain * delayed[size_t (t)];
    inputs[1] = highpass (scaled);
    for (int j = 0; j < 3; ++j)
    {
        Samples p (x.size());
        for (long t = 0; t < n; ++t)
        {
            double h = 0.0;
            for (int i = 0; i < 24; ++i)
                h += double (half[i]) * (t - 23 + i >= 0 ? power (j, at (b, t - 23 + i)) : 0.0);
            // The nonlinearity is applied both to the half-sample points b, then interpolated back
            // by another half sample, and to the whole-sample points a[t - 11] = tapGain x[t -
            // 23]; both terms sit at x[t - 23], like delayed, and their mean is taken.
            p[size_t (t)] = 0.5 * h + 0.5 * (t >= 11 ? power (j, a[size_t (t - 11)]) : 0.0);
        }
        inputs[size_t (2 + j)] = highpass (p);
    }
    Samples linear (x.size(), 0.0);
    for (int i = 0; i < 5; ++i)
    {
        const float* taps = i == 0 ? e.linearKernel : e.sideKernels + (i - 1) * 256;
        const auto part = convolve (inputs[size_t (i)], taps, i == 0 ? e.linearKernelLength : 256);
        for (long t = 0; t < n; ++t)
            linear[size_t (t)] += part[size_t (t)];
    }

    // Feature path at 4800 Hz: decimated samples at t = 24 + 10 d.
    const bool bandPass = slot == 2;
    // Slots 0 and 1 both take their flux data from entry 1; only slot 2 uses its own, together
    // with its pre-filter.
    const auto& fluxEntry = PhysicsSlotData::entries()[bandPass ? 2 : 1];
    Samples decimated;
    // The 49-tap FIR over x[t-48..t] is centred at t - 24, so decimated sample d is centred on
    // x[10 d]: t = 24 gives x[0], t = 34 gives x[10].
    for (long t = 24; t < n; t += 10)
    {
        double v = 0.0;
        for (int q = 0; q < 49; ++q)
            v += double (decim[q]) * at (x, t - 48 + q);
        decimated.push_back (double (float (v)));
    }
    if (bandPass)
        decimated = convolve (decimated, fluxEntry.preFilter, fluxEntry.preFilterLength);
    PhysicsSlotData plainEntry = fluxEntry;
    FluxFeatureBlock block;
    // block.data points at a local copy of the entry, which outlives every process call below.
    block.data = &plainEntry;
    // Feature 0 of each decimated sample goes through featureKernel0, and features 1 to 22 through
    // the 22 kernels of 512 taps.
    std::vector<Samples> features (23, Samples (decimated.size()));
    for (size_t d = 0; d < decimated.size(); ++d)
    {
        block.process (float (decimated[d]));
        for (int f = 0; f < 23; ++f)
            features[size_t (f)][d] = block.features[f];
    }
    Samples featureOut (decimated.size(), 0.0);
    for (int f = 0; f < 23; ++f)
    {
        const auto part = f == 0 ? convolve (features[0], e.featureKernel0, e.featureKernel0Length)
                                 : convolve (features[size_t (f)], e.featureKernels + (f - 1) * 512, 512);
        for (size_t d = 0; d < decimated.size(); ++d)
            featureOut[d] += part[d];
    }

    Samples y (x.size(), 0.0);
    for (long t = 0; t < n; ++t)
    {
        // The 29-sample delay completes the linear path's 23 + 16 + 29 = 68 samples.
        double v = at (linear, t - 29);
        // Upsamples by 10 with the decimation FIR: entry m + 2 lands at t = 44 + 10 m and spreads
        // over 49 samples, and the factor 10 restores the gain lost to zero stuffing. At t = 68
        // the terms are m = 0, 1, 2 with taps 24, 14 and 4; the last two taps are zeros of the
        // FIR, so the output is 10 x decim[24] x featureOut[2].
        if (withFeatures && t >= 68)
        {
            double sum = 0.0;
            for (long m = 0; 44 + 10 * m <= t; ++m) // entry m holds decimated sample m + 2
                if (t - 44 - 10 * m <= 48)
                    sum += featureOut[size_t (m + 2)] * double (decim[t - 44 - 10 * m]);
            v += 10.0 * sum;
        }
        // The gain is rounded to float, as a float implementation would hold it.
        y[size_t (t)] = v * double (float (std::pow (10.0, e.gainDb / 20.0)));
    }
    return y;
}
} // namespace

TEST (PhysicsModelReference, EveryConfigurationMatchesADirectDoublePrecisionModel)
{
    // 2400 samples at 48 kHz is 0.05 s, processed as nine calls of 256 and one of 96.
    const long n = 2400;
    // clang-format on
    std::mt19937 rng (9);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    Samples x (static_cast<size_t> (n));
    for (long t = 0; t < n; ++t) // loud enough for every nonlinear feature to matter
        x[size_t (t)] = 3.0 * std::sin (2.0 * 3.14159265358979 * 90.0 * double (t) / 48000.0) + 0.5 * noise (rng);
    // Rounding the input to float gives the model and the reference the very same samples.
    for (auto& v : x)
        v = double (float (v));

    for (int slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE (slot);
        const Samples expected = referenceSlot (x, slot);
        PhysicsModel model;
        // No neural model is built, so the output is the physics path alone.
        model.buildModel = nullptr;
        model.prepare (48000.0, 256, 1, false);
        std::vector<float> y (x.begin(), x.end());
        for (long start = 0; start < n; start += 256)
            model.processChannel (0, slot, y.data() + start, int (std::min (256L, n - start)));

        // The same reference without the feature path measures how much that path contributes.
        const Samples linearOnly = referenceSlot (x, slot, false);
        double worst = 0.0, featureEffect = 0.0, peak = 0.0;
        for (long t = 0; t < n; ++t)
        {
            const double e = expected[size_t (t)] * double (PhysicsModel::outputScale);
            worst = std::max (worst, std::abs (double (y[size_t (t)]) - e));
            peak = std::max (peak, std::abs (e));
            featureEffect = std::max (featureEffect, std::abs (expected[size_t (t)] - linearOnly[size_t (t)]));
        }
        // The tolerance is relative to the largest scaled expected sample.
        const double tolerance = 2e-6 * peak;
        EXPECT_LT (worst, tolerance);
        // The nonlinear feature path is large enough here for any misalignment of it to show.
        EXPECT_GT (featureEffect, 20.0 * tolerance);
    }
}
