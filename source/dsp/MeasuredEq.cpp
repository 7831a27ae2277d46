/*
 * Builds an EQ's impulse response from measured magnitude and phase curves for up to three bands,
 * and plays it through a two-bank convolver so that a new design is heard only after a crossfade.
 * Every engine registers with one shared design thread, found through a weak reference. prepare
 * sizes the FFT workspace, the convolver banks and the per-rate tables; the first setParameters
 * after it designs into the active bank at once. Later changes either go to the design thread as a
 * request, activated by switchBanks once it reads designedAndLoaded, or are designed inline into
 * the spare bank. process then settles and crossfades to the new bank, and applies any parameters
 * that arrived meanwhile.
 */
#include "dsp/MeasuredEq.h"

#include "dsp/MeasuredEqCurves.h"
#include "dsp/MathConstants.h"
#include "dsp/MeasuredEqDesignThread.h"
#include "dsp/SharedDataCache.h"
#include "dsp/ThreadPlatform.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace velmora
{
namespace
{
// Bins at or below gridLow keep grid index 0 and fraction 0; bins at or above gridHigh are clamped
// to the curves' last grid point.
constexpr double gridLow = 15.0;
constexpr double gridHigh = 22000.0;

// The weak reference through which engines find the live design thread.
struct SharedDesignThread
{
    std::mutex lock;
    std::weak_ptr<MeasuredEq::DesignThread> thread;
};

SharedDesignThread& sharedDesignThread()
{
    static SharedDesignThread shared;
    return shared;
}

// Returns the live thread if any engine still holds one, and otherwise creates a new one. Holding
// the mutex means two engines constructed at once cannot create two threads.
std::shared_ptr<MeasuredEq::DesignThread> acquireDesignThread()
{
    auto& shared = sharedDesignThread();
    std::lock_guard<std::mutex> guard (shared.lock);
    if (auto live = shared.thread.lock())
        return live;
    auto created = std::make_shared<MeasuredEq::DesignThread>();
    shared.thread = created;
    return created;
}

struct SelectedCurve
{
    const float* magnitudeDb = nullptr;
    const float* phase = nullptr;
    // Only a low-shelf band keeps its full magnitude below gridLow; the other bands' dB values are
    // ramped toward 0 dB at DC.
    bool fullWeight = false;
};

// The curves of the bands that contribute; returns their count (0..3).
int selectCurves (const EqDesignParams& params, SelectedCurve (&curves)[3])
{
    // With the EQ switched out no curve is summed, so every bin gets 0 dB and zero measured phase.
    if (! params.eqIn)
        return 0;
    int count = 0;
    for (int band = 0; band < 3; ++band)
    {
        const int row = MeasuredEqCurves::rowForGainStep (params.gainIndex[band]);
        // A negative row means the gain step has no curve, and the band adds nothing.
        if (row < 0)
            continue;
        const int step = std::clamp (params.freqIndex[band], 0, MeasuredEqCurves::numFrequencySteps - 1);
        int section = MeasuredEqCurves::midPeak;
        if (band == 0)
            section = params.lowShelf ? MeasuredEqCurves::lowShelf : MeasuredEqCurves::lowPeak;
        else if (band == 2)
            section = params.highShelf ? MeasuredEqCurves::highShelf : MeasuredEqCurves::highPeak;
        curves[count++] = { MeasuredEqCurves::magnitudeDb (section, step, row),
                            MeasuredEqCurves::phase (section, step, row),
                            band == 0 && params.lowShelf };
    }
    return count;
}

float interpolate (const float* curve, int k, float t)
{
    // Linear blend between grid points k and k + 1: t = 0.25 gives 0.75 * curve[k] + 0.25 *
    // curve[k + 1].
    return std::fma (1.0f - t, curve[k], t * curve[k + 1]);
}
} // namespace

MeasuredEq::MeasuredEq()
    : designThread (std::make_unique<std::shared_ptr<DesignThread>>())
{
    *designThread = acquireDesignThread();
    (*designThread)->addClient (this);
}

MeasuredEq::~MeasuredEq()
{
    (*designThread)->removeClient (this);
}

std::shared_ptr<MeasuredEq::DesignThread> MeasuredEq::findDesignThread()
{
    auto& shared = sharedDesignThread();
    std::lock_guard<std::mutex> guard (shared.lock);
    return shared.thread.lock();
}

int MeasuredEq::kernelLengthForRate (double rate)
{
    // Doubles the length for each threshold passed: 48000 Hz gives 16384, 96000 Hz gives 32768,
    // 192000 Hz gives 65536 and anything above 200000 Hz gives 131072.
    const int octaves = (rate > 50000.0 ? 1 : 0) + (rate > 100000.0 ? 1 : 0) + (rate > 200000.0 ? 1 : 0);
    return 1 << (14 + octaves);
}

void MeasuredEq::mapBinsToGrid (double rate, int size, std::vector<int>& gridIndex, std::vector<float>& gridFraction)
{
    const float* g = MeasuredEqCurves::grid();
    const int bins = size / 2 + 1;
    gridIndex.assign (static_cast<size_t> (bins), 0);
    gridFraction.assign (static_cast<size_t> (bins), 0.0f);
    for (int i = 0; i < bins; ++i)
    {
        // Binary search for lo with g[lo] <= f < g[hi], which needs an ascending grid. The
        // fraction is the position in log frequency: with g[lo] = 100, g[hi] = 400 and f = 200 it
        // is log 2 / log 4 = 0.5.
        const double f = i * rate / size;
        if (f <= gridLow)
            continue;
        if (f >= gridHigh)
        {
            // Index gridSize - 2 with fraction 1 reads exactly the last grid value while k + 1
            // stays in range.
            gridIndex[(size_t) i] = MeasuredEqCurves::gridSize - 2;
            gridFraction[(size_t) i] = 1.0f;
            continue;
        }
        int lo = 0, hi = MeasuredEqCurves::gridSize - 1;
        while (hi - lo > 1)
        {
            const int mid = (lo + hi) / 2;
            if (f >= g[mid])
                lo = mid;
            else
                hi = mid;
        }
        gridIndex[(size_t) i] = lo;
        gridFraction[(size_t) i] = static_cast<float> (std::log (f / g[lo]) / std::log ((double) g[hi] / (double) g[lo]));
    }
}

void MeasuredEq::computePhaseTaper (double rate, int size, std::vector<float>& taper)
{
    const int bins = size / 2 + 1;
    taper.assign (static_cast<size_t> (bins), 1.0f);
    // A raised-cosine taper from start to Nyquist fades the measured phase out. At 48000 Hz the
    // start is 20000 Hz, and the bin at 22000 Hz gets 0.5. The Nyquist bin is forced to 0.
    const double start = std::min (0.43 * rate, 20000.0);
    const double pi = 3.141592653589793;
    for (int i = 0; i < bins; ++i)
    {
        const double v = rate * i / size;
        if (v > start)
            taper[(size_t) i] = static_cast<float> (0.5 * (1.0 + std::cos (pi * (v - start) / (0.5 * rate - start))));
    }
    taper[(size_t) (bins - 1)] = 0.0f;
}

void MeasuredEq::prepare (double newSampleRate)
{
    // The design thread's client lock is held while the workspace, tables and banks are replaced.
    std::lock_guard<std::recursive_mutex> guard ((*designThread)->getClientLock());

    sampleRate = newSampleRate;
    fftSize = kernelLengthForRate (sampleRate);
    designFft = std::make_unique<FftWorkspace> (fftSize);

    const int lengths[] = { fftSize };
    // One input and two kernels, the banks. bankOutputs holds their outputs interleaved per sample
    // for one run.
    convolver.prepare (1, lengths, 2);
    bankOutputs.assign (2 * (size_t) runSamples, 0.0f);

    designTables = sharedDesignTables (sampleRate, fftSize);

    convolver.reset();
    // Both banks are silent and designed is false, so the next setParameters loads the active bank
    // synchronously.
    convolver.setKernelActive (0, false);
    convolver.setKernelActive (1, false);
    activeBank = 0;
    switchState = SwitchState::idle;
    settleCountdown = 0;
    crossfadeCountdown = 0;
    requestState.store (RequestState::nothingRequested, std::memory_order_release);
    designed = false;
}

std::shared_ptr<const MeasuredEq::DesignTables> MeasuredEq::sharedDesignTables (double rate, int size)
{
    static SharedDataCache<std::pair<double, int>, DesignTables> cache;
    // The tables depend only on rate and size, so engines at the same rate share them.
    return cache.get ({ rate, size }, [&] {
        auto tables = std::make_unique<DesignTables>();
        mapBinsToGrid (rate, size, tables->gridIndex, tables->gridFraction);
        computePhaseTaper (rate, size, tables->phaseTaper);
        return tables;
    });
}

void MeasuredEq::designImpulseResponse (const EqDesignParams& params)
{
    SelectedCurve curves[3];
    const int numCurves = selectCurves (params, curves);

    const int n = fftSize;
    const double fs = sampleRate;
    const auto& gridIndex = designTables->gridIndex;
    const auto& gridFraction = designTables->gridFraction;
    const auto& phaseTaper = designTables->phaseTaper;
    // Ordered real layout: DC and Nyquist real parts first, then bins 1 .. n/2 - 1 as pairs.
    float* packed = designFft->input;

    for (int i = 0; i <= n / 2; ++i)
    {
        const double f = i * fs / n;
        // Below gridLow the phase of every curve and the dB of non-shelf curves scale linearly: at
        // 7.5 Hz, half.
        const double ramp = f < gridLow ? f / gridLow : 1.0;
        const int k = gridIndex[(size_t) i];
        const float t = gridFraction[(size_t) i];

        double sumDb = 0.0, sumPhase = 0.0;
        for (int c = 0; c < numCurves; ++c)
        {
            const float db = interpolate (curves[c].magnitudeDb, k, t);
            const float ph = interpolate (curves[c].phase, k, t);
            sumDb += curves[c].fullWeight ? (double) db : (double) db * ramp;
            sumPhase = std::fma (ramp, (double) ph, sumPhase);
        }

        // The linear term delays the response by kernelDelay samples; the taper applies only to
        // the measured phase.
        const double phi = sumPhase * phaseTaper[(size_t) i] + (-twoPi * kernelDelay * i / n);
        const double magnitude = std::pow (10.0, sumDb / 20.0);
        const float re = static_cast<float> (magnitude * std::cos (phi));
        // In the packed layout, DC and Nyquist carry only their real parts.
        if (i == 0)
            packed[0] = re;
        else if (i == n / 2)
            packed[1] = re;
        else
        {
            packed[2 * i] = re;
            packed[2 * i + 1] = static_cast<float> (magnitude * std::sin (phi));
        }
    }
    fftTransformOrdered (*designFft->setup, designFft->input, designFft->output, designFft->work, FftDirection::backward);

    float* kernel = designFft->output;
    // The kernel is multiplied by 1 / n after the backward transform.
    const float scale = 1.0f / (float) n;
    for (int i = 0; i < n; ++i)
        kernel[i] *= scale;

    // The circular wrap puts any pre-response at the end; fade the last eighth out.
    const int fadeStart = n - n / 8;
    // With n = 16384 the fade starts at sample 14336 and runs a half cosine over 2048 samples.
    const float fadeLength = (float) (n - fadeStart);
    for (int i = fadeStart; i < n; ++i)
        kernel[i] *= 0.5f * (std::cos ((float) (i - fadeStart) * 3.1415927f / fadeLength) + 1.0f);
}

void MeasuredEq::loadSynchronously (int bank, const EqDesignParams& params)
{
    designImpulseResponse (params);
    convolver.setKernel (bank, 0, getDesignedKernel(), fftSize);
    convolver.setKernelActive (bank, true);
    // Priming lets the bank's output start without a settle period.
    convolver.primeKernel (bank);
}

void MeasuredEq::setParameters (const EqDesignParams& params)
{
    if (designFft == nullptr) // never prepared: there is nothing to design into yet
    {
        pendingParams = params;
        return;
    }

    if (! designed)
    {
        loadSynchronously (activeBank, params);
        pendingParams = currentParams = params;
        designed = true;
        return;
    }

    pendingParams = params;

    // Offline with a request still out: the design thread owns the spare bank until it is done.
    if (switchState == SwitchState::waitingForDesign && ! useDesignThread)
    {
        // Offline, this spins until the outstanding request reads designedAndLoaded, so the spare
        // bank is not redesigned while the thread still owns it.
        for (;;)
        {
            if (requestState.load (std::memory_order_acquire) == RequestState::designedAndLoaded)
                break;
            yieldTimeSlice();
        }
    }

    // During settling or crossfading only pendingParams changes; process applies it when the
    // crossfade ends.
    if (switchState != SwitchState::idle)
        return;
    applyPendingDesign();
}

void MeasuredEq::applyPendingDesign()
{
    // A change of eqIn always triggers a design; otherwise nothing happens when the EQ stays out
    // or the parameters are equal.
    if (pendingParams.eqIn == currentParams.eqIn)
    {
        if (! pendingParams.eqIn) // a switched-out EQ is flat whatever the bands say
            return;
        if (pendingParams == currentParams)
            return;
    }

    currentParams = pendingParams;
    // The spare bank; the active one keeps playing until the crossfade.
    const int bank = 1 - activeBank;

    if (useDesignThread)
    {
        requestParams = pendingParams;
        targetBank = bank;
        switchState = SwitchState::waitingForDesign;
        requestState.store (RequestState::requested, std::memory_order_release);
        return;
    }

    // Primed at once, so the crossfade can start without settling.
    loadSynchronously (bank, pendingParams);
    crossfadeCountdown = crossfadeSamples;
    switchState = SwitchState::crossfading;
}

void MeasuredEq::switchBanks (MeasuredEq& left, MeasuredEq& right)
{
    auto ready = [] (const MeasuredEq& e) {
        return e.switchState != SwitchState::waitingForDesign || e.requestState.load (std::memory_order_acquire) == RequestState::designedAndLoaded;
    };
    // Both channels wait until both are ready, so left and right start settling on the same call.
    if (! ready (left) || ! ready (right))
        return;

    for (auto* engine : { &left, &right })
    {
        if (engine->switchState != SwitchState::waitingForDesign)
            continue;
        // The request is cleared before the target bank is activated, and the bank settles for
        // settleSamples before the crossfade.
        engine->requestState.store (RequestState::nothingRequested, std::memory_order_release);
        engine->convolver.setKernelActive (engine->targetBank, true);
        engine->switchState = SwitchState::settling;
        engine->settleCountdown = settleSamples;
    }
}

void MeasuredEq::process (float* samples, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (designFft == nullptr) // never prepared: no bank to hear
    {
        // Unprepared engines output silence.
        std::fill (samples, samples + numSamples, 0.0f);
        return;
    }

    for (int done = 0; done < numSamples;)
    {
        // Runs end where the state changes, so the convolver sees each change at its own sample.
        int length = std::min (numSamples - done, runSamples);
        if (switchState == SwitchState::crossfading)
            length = std::min (length, std::max (1, crossfadeCountdown));
        else if (switchState == SwitchState::settling)
            length = std::min (length, std::max (1, settleCountdown));
        float* run = samples + done;
        const float* outputs = bankOutputs.data();
        convolver.processBlock (run, length, bankOutputs.data());
        done += length;

        if (switchState == SwitchState::crossfading)
        {
            for (int i = 0; i < length; ++i, --crossfadeCountdown)
            {
                // g counts up as the countdown falls, mixing in the spare bank: a countdown of 512
                // gives g = 0.5, an equal mix.
                const float g = (float) crossfadeCountdown * -0.0009765625f + 1.0f;
                run[i] = (1.0f - g) * outputs[2 * i + activeBank] + g * outputs[2 * i + 1 - activeBank];
            }
            if (crossfadeCountdown == 0)
            {
                // The old bank is turned off and the spare becomes active. applyPendingDesign may
                // start the next switch at once.
                convolver.setKernelActive (activeBank, false);
                activeBank = 1 - activeBank;
                switchState = SwitchState::idle;
                applyPendingDesign();
            }
            continue;
        }

        for (int i = 0; i < length; ++i)
            run[i] = outputs[2 * i + activeBank];
        if (switchState == SwitchState::settling)
        {
            settleCountdown -= length;
            // Runs are cut at the countdown, so it reaches exactly zero.
            if (settleCountdown == 0)
            {
                crossfadeCountdown = crossfadeSamples;
                switchState = SwitchState::crossfading;
            }
        }
    }
}
} // namespace velmora
