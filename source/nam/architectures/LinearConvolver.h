#pragma once

#include "dsp/Fft.h"

#include <unsupported/Eigen/FFT>

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace nam::linear
{
enum class LinearImplementation : int
{
    Auto = 0,
    Direct = 1,
    Fft = 2
};

// One row of the table that sizes the linear model's convolution by impulse-response length.
struct LinearPlanRow
{
    int64_t maxLength;
    LinearImplementation autoChoice;
    int headLength;
    int largestPartition;
};

// The first row whose bound is at least `length` (lengths of 0 or below take the first row).
const LinearPlanRow& linearPlanRow (int64_t length);

struct LinearStagePlan
{
    int startTap = 0;
    int partitionSize = 0;
    int partitionCount = 0;

    bool operator== (const LinearStagePlan&) const = default;
};

struct LinearConvolverPlan
{
    int headLength = 0;
    int ringLength = 0;
    std::vector<LinearStagePlan> stages;
};

// Head length, stages and output-ring length for impulse responses of `length` taps.
LinearConvolverPlan planLinearConvolver (int length);

// The transform a convolver's stages use. Both give the same output to float rounding.
enum class LinearTransform : int
{
    EigenFft = 0,
    VelmoraFft = 1
};

// The default: the project's own FFT measured faster inside this convolver.
inline constexpr LinearTransform defaultLinearTransform = LinearTransform::VelmoraFft;

// Zero-latency, non-uniformly partitioned FFT convolution of the linear model, one frame at a time.
// The caller computes the head (the first headLength taps) itself; the convolver covers the taps
// after it. Each later stage spreads a block's spectral products over the next S frames, so no
// frame pays for a whole large partition.
//
// Threads: built on the preparing thread (allocates, runs each transform once so nothing allocates
// later); the frame operations run on the audio thread and allocate nothing.
class LinearConvolver
{
public:
    // impulseResponses all have the same length; channelPairs states are kept per stage.
    LinearConvolver (const std::vector<std::vector<float>>& impulseResponses, int channelPairs,
                     LinearTransform transform = defaultLinearTransform);
    ~LinearConvolver();

    LinearConvolver (const LinearConvolver&) = delete;
    LinearConvolver& operator= (const LinearConvolver&) = delete;

    int getHeadLength() const noexcept { return headLength; }
    int getRingLength() const noexcept { return ringLength; }
    int64_t getSampleCounter() const noexcept { return sampleCounter; }
    std::vector<LinearStagePlan> getStagePlan() const;

    // Audio thread, per frame and channel pair in this order: takeStageOutput, then feed; after
    // every pair, advanceFrame. ir is the impulse response the pair uses.
    float takeStageOutput (int pair, int ir) noexcept;
    void feed (int pair, int ir, float sample) noexcept;
    void advanceFrame() noexcept { ++sampleCounter; }

private:
    struct ChannelState
    {
        std::vector<float> inputBlock;
        std::vector<float> inputSpectra; // partitionCount spectra, a ring of the newest blocks
        std::vector<float> accumulator;
        std::vector<float> timeBlock;
        int fillPosition = 0;
        int nextSlot = 0;
        int currentSlot = 0;
        uint64_t workDone = 0;
        int workPartition = 0; // workDone split into partition and unit, kept in step with it
        int workUnit = 0;
        int framesLeft = 0;
        int64_t blockStart = 0;
        bool pending = false;
    };

    // One stage's real FFT of 2S points. Eigen's half spectrum is S + 1 interleaved complex bins,
    // one product unit each; the project's FFT keeps its internal layout (groups of four bins as
    // four real then four imaginary parts, bin 0 and the Nyquist bin sharing the first slot), one
    // product unit per group.
    struct StageTransform
    {
        StageTransform (LinearTransform kind, int fftSize);
        ~StageTransform();

        void forward (const float* time, float* spectrum) noexcept;
        // Scaled by 1 / fftSize, so that inverse (forward (x)) = x.
        void inverse (const float* spectrum, float* time) noexcept;

        LinearTransform kind;
        int fftSize;
        int units;
        int spectrumFloats;
        std::unique_ptr<Eigen::FFT<float>> eigen;
        std::unique_ptr<velmora::FftWorkspace> own;
    };

    struct Stage
    {
        std::unique_ptr<StageTransform> fft;
        int startTap = 0;
        int partitionSize = 0;
        int fftSize = 0;
        int partitionCount = 0;
        bool isFirstStage = false;
        int units = 0;
        int spectrumFloats = 0;
        // workDone to reach in each frame of the spread, so the audio thread needs no division.
        std::vector<uint32_t> spreadTargets;
        std::vector<float> partitionSpectra; // [impulse response][partition][spectrumFloats]
        std::vector<ChannelState> channelStates;
    };

    void multiplyUpTo (Stage& stage, ChannelState& state, int ir, uint64_t target) noexcept;
    void finishBlock (Stage& stage, ChannelState& state, int pair) noexcept;

    int headLength = 0;
    int ringLength = 0;
    int64_t ringMask = 0;
    int64_t sampleCounter = 0;
    std::vector<Stage> stages;
    std::vector<std::vector<float>> outputRings;
};
} // namespace nam::linear
