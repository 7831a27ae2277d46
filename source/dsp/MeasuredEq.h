#pragma once

#include "dsp/EqDesignParams.h"
#include "dsp/Fft.h"
#include "dsp/PartitionedConvolver.h"

#include <atomic>
#include <memory>
#include <vector>

namespace velmora
{
// The equalizer of one audio channel: kernels designed from the measured curves, convolved with
// no latency beyond the kernels' own 16 samples. Two kernel banks: one is heard while the next
// setting is designed into the other, which is then settled and crossfaded in.
//
// Threads: construction, destruction and prepare on the host thread; setParameters,
// setUseDesignThread, switchBanks and process on the audio thread (or the host thread while the
// audio thread is stopped). The audio thread never locks or allocates here; designs for it run on
// the shared design thread unless the host renders offline.
class MeasuredEq
{
public:
    class DesignThread;

    static constexpr int kernelDelay = 16;
    static constexpr int settleSamples = 1056;
    static constexpr int crossfadeSamples = 1024;

    enum class RequestState
    {
        nothingRequested,
        requested,
        designedAndLoaded
    };

    enum class SwitchState
    {
        idle,
        waitingForDesign,
        settling,
        crossfading
    };

    MeasuredEq();
    ~MeasuredEq();
    MeasuredEq (const MeasuredEq&) = delete;
    MeasuredEq& operator= (const MeasuredEq&) = delete;

    // Sizes everything for the rate; nothing is designed afterwards. Host thread.
    void prepare (double sampleRate);

    // Audio thread: hands over the setting of this sub-block.
    void setParameters (const EqDesignParams& params);

    // Audio thread: true while the host renders in real time.
    void setUseDesignThread (bool shouldUse) { useDesignThread = shouldUse; }

    // Audio thread, after both setParameters calls of a sub-block: switches in the new banks of
    // both engines together, once neither is still waiting for its design.
    static void switchBanks (MeasuredEq& left, MeasuredEq& right);

    // Audio thread: filters in place.
    void process (float* samples, int numSamples);

    // Writes the kernel of params into the design workspace, getFftSize() floats from
    // getDesignedKernel(). Allocates nothing. Only while no request to the design thread is
    // outstanding.
    void designImpulseResponse (const EqDesignParams& params);
    const float* getDesignedKernel() const { return designFft != nullptr ? designFft->output : nullptr; }

    int getFftSize() const { return fftSize; }
    double getSampleRate() const { return sampleRate; }
    SwitchState getSwitchState() const { return switchState; }
    RequestState getRequestState() const { return requestState.load (std::memory_order_acquire); }
    int getActiveBank() const { return activeBank; }

    // Kernel length for a rate: 16384 up to 50 kHz, doubling above 50, 100 and 200 kHz.
    static int kernelLengthForRate (double sampleRate);

    // Per FFT bin 0..fftSize/2: the grid point at or below the bin's frequency and the position
    // between it and the next one on a log axis.
    static void mapBinsToGrid (double sampleRate, int fftSize, std::vector<int>& gridIndex, std::vector<float>& gridFraction);

    // Per FFT bin: weight of the measured phase, 1 up to min(0.43 fs, 20 kHz), a raised-cosine fall
    // to the Nyquist bin, which is 0 so that it stays real.
    static void computePhaseTaper (double sampleRate, int fftSize, std::vector<float>& taper);

    // The live shared design thread, or null when no engine exists.
    static std::shared_ptr<DesignThread> findDesignThread();

private:
    // The per-bin tables of the design at one rate, the same for every engine at that rate.
    struct DesignTables
    {
        std::vector<int> gridIndex;
        std::vector<float> gridFraction;
        std::vector<float> phaseTaper;
    };
    // Host thread: the process's tables for the rate, shared while any engine holds them.
    static std::shared_ptr<const DesignTables> sharedDesignTables (double sampleRate, int fftSize);

    void applyPendingDesign();
    void loadSynchronously (int bank, const EqDesignParams& params);

    // Declared first so that it is released last, after everything the thread might touch.
    std::unique_ptr<std::shared_ptr<DesignThread>> designThread;

    std::atomic<RequestState> requestState { RequestState::nothingRequested };
    EqDesignParams requestParams;
    int targetBank = 0;
    SwitchState switchState = SwitchState::idle;
    int settleCountdown = 0;
    bool useDesignThread = false;
    std::unique_ptr<FftWorkspace> designFft;
    int fftSize = 16384;
    PartitionedConvolver convolver;
    // Both banks' outputs of one run, sample by sample.
    static constexpr int runSamples = 256;
    std::vector<float> bankOutputs;
    std::shared_ptr<const DesignTables> designTables;
    int activeBank = 0;
    int crossfadeCountdown = 0;
    bool designed = false;
    EqDesignParams currentParams;
    EqDesignParams pendingParams;
    double sampleRate = 48000.0;
};
} // namespace velmora
