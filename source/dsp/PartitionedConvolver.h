#pragma once

#include "dsp/ConvolverKernels.h"
#include "dsp/Fft.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora
{
// Zero-latency FIR filtering sample by sample with several multi-input kernels that share their
// inputs. Taps 0..31 run as a direct dot product, taps 32..1055 as 32-tap partitions (stage A)
// and the rest as 1024-tap partitions (stage B), both overlap-save in the frequency domain.
// Kernel k's output is the sum over inputs i of x_i convolved with h(k, i); inactive kernels
// cost nothing and output 0.
//
// Threads: the owner runs everything except loadInactiveKernel, which one other thread may run
// for a kernel that stays inactive until the caller publishes the finished load.
//
// The transformed kernels can be handed over (shareKernels) and used by further convolvers of
// the same shape: immutable from then on, read by any number of audio threads without locks.
class PartitionedConvolver
{
public:
    // Every kernel's taps as processing reads them: the head taps reversed and the partitions'
    // spectra of both stages.
    struct KernelSpectra
    {
        std::vector<int> declaredLengths;
        int numKernels = 0;
        std::vector<float> headTaps;
        std::vector<float> stageARe, stageAIm, stageBRe, stageBIm;
    };

    struct Stage
    {
        Stage() = default;
        ~Stage();
        Stage (Stage&&) noexcept = default;
        Stage& operator= (Stage&&) noexcept = default;

        // Not for the audio thread: allocates. A stage without partitions is left disabled.
        // Without ownKernels the stage holds no kernel storage and cannot load.
        // With sharedWindows the stage transforms windows kept by its owner (2 blockSize floats
        // per input, the newest block second) and leaves moving them on to it.
        void prepare (int blockSize, int log2FftSize, int firstTap, int numInputs, const int* kernelLengths,
                      int maxPartitions, int numKernels, bool ownKernels, float* sharedWindows,
                      const ConvolverKernels& simd);
        void loadKernel (int kernel, int input, const float* taps, int length, FftWorkspace& workspace,
                         std::vector<float>& workScratch);
        // Audio thread.
        void processBlock (const std::vector<bool>& activeSet);
        // Audio thread: transforms the windows kept while no kernel was active, so that every
        // spectrum a kernel block reads is there.
        void catchUp();
        // Audio thread: output block `blockIndex` of `kernel` into its output ring.
        void computeKernelBlock (int kernel, int64_t blockIndex);
        void reset();
        // Floats per part (real or imaginary) of this stage's kernel spectra.
        size_t kernelSpectraSize() const;

        bool enabled = false;
        int blockSize = 0;
        int numBins = 0;
        int firstTap = 0;
        int fillPosition = 0;
        int numInputs = 0;
        int numKernels = 0;
        int totalPartitions = 0;
        int outputMask = 0;
        int64_t blockCount = 0;
        // With no kernel active, a block's window is kept in its spectrum slot (the first half as
        // the real parts, the second as the imaginary ones) and transformed only once a kernel
        // needs it: from this block on (-1: none kept). Only where deferring is allowed.
        int64_t keptFrom = -1;
        bool defersWhenIdle = false;
        std::unique_ptr<FftWorkspace> fft;
        std::unique_ptr<FftWorkspace> loaderFft;
        std::vector<int> partitionCount;
        std::vector<int> partitionOffset;
        std::vector<int> ringLength;
        std::vector<int> ringOffset;
        std::vector<float> inputWindows; // own windows, empty when shared
        float* windows = nullptr;        // what processing transforms: own or shared
        bool ownsWindows = true;
        std::vector<float> scratch;
        std::vector<float> loaderScratch;
        std::vector<float> inputSpectraRe, inputSpectraIm;
        std::vector<float> kernelSpectraRe, kernelSpectraIm; // own kernels, empty once shared
        const float* kernelRe = nullptr;                     // what processing reads: own or shared
        const float* kernelIm = nullptr;
        std::vector<float> outputRing;
        std::vector<int> fedInputs;    // the inputs with partitions here, in order
        std::vector<SpectrumRun> runs; // one block's terms, two runs per fed input at most
        const ConvolverKernels* vectorKernels = nullptr;

    private:
        // Forward transform of 2B samples into B + 1 split bins.
        void transformWindow (FftWorkspace& workspace, const float* window, float* re, float* im);
        void advanceWindows();
        // The transform's internal layout into B + 1 split bins.
        void unpackSpectrum (const float* spectrum, float* re, float* im) const;
        // Where input i's spectrum of `block` lies in its ring, in `part` (the real or imaginary parts).
        float* spectrumSlot (int input, int64_t block, std::vector<float>& part);
        void release();
    };

    PartitionedConvolver() = default;
    ~PartitionedConvolver();
    PartitionedConvolver (PartitionedConvolver&&) noexcept = default;
    PartitionedConvolver& operator= (PartitionedConvolver&&) noexcept = default;

    // Not for the audio thread: allocates, clears every tap and all state, every kernel inactive.
    // kernelLengths holds one length per input, shared by all kernels. Throws when memory runs
    // out or the kernels are too long to index, leaving the convolver empty.
    void prepare (int numInputs, const int* kernelLengths, int numKernels);

    // The same with the taps of `kernels` (from shareKernels of a convolver of this shape) instead
    // of own ones: nothing to load, and no kernel storage of its own. Throws std::invalid_argument
    // for kernels of another shape, leaving the convolver empty.
    void prepare (int numInputs, const int* kernelLengths, int numKernels,
                  std::shared_ptr<const KernelSpectra> kernels);

    // Host thread, after the loads: turns this convolver's kernels into shared immutable data
    // (no copy) and keeps reading them from there. Loads are refused from then on.
    std::shared_ptr<const KernelSpectra> shareKernels();

    // Owner thread. Taps beyond the length declared at prepare are ignored, a shorter kernel is
    // padded with zeros. Throws std::logic_error once the kernels are shared.
    void setKernel (int kernel, int input, const float* taps, int length);

    // Any one thread other than the owner, only while `kernel` is inactive.
    void loadInactiveKernel (int kernel, int input, const float* taps, int length);

    // Owner thread (the audio thread while it runs): switching computes nothing by itself.
    void setKernelActive (int kernel, bool active);
    bool isKernelActive (int kernel) const;

    // Owner thread. Recomputes the kernel's pending output blocks from the input history, so that a freshly
    // activated kernel is exact from the next sample.
    void primeKernel (int kernel);

    // Audio thread: one sample per input in, one sample per kernel out (valid until the next call).
    const float* processSample (const float* inputs);

    // Audio thread: n samples at once, numInputs floats per sample in and numKernels floats per
    // sample out. Calls of any sizes give the same bits; they differ from processSample's only
    // within float rounding (the head is summed in another order).
    void processBlock (const float* inputs, int n, float* blockOutputs);

    // Owner thread. Clears the streaming state; taps and the active set stay.
    void reset();

    int numInputs = 0;
    int numKernels = 0;
    int headPosition = 0; // samples of the current head period stored
    Stage stageA;
    Stage stageB;
    // Per input the last head period, then the current one; also the short stage's windows.
    std::vector<float> headHistory;
    std::vector<float> headTaps; // own kernels, empty once shared
    const float* headTapData = nullptr;
    std::shared_ptr<const KernelSpectra> sharedKernels;
    std::vector<float> outputs;
    std::vector<bool> activeKernels;
    uint64_t sampleCount = 0;
    std::vector<int> declaredLengths;                // per input, as given to prepare: loads are cut to it
    const ConvolverKernels* vectorKernels = nullptr; // the vector width chosen at prepare

    static constexpr int headLength = 32;

private:
    void build (int inputs, const int* kernelLengths, int kernels, std::shared_ptr<const KernelSpectra> shared);
    void readKernelsFrom (const KernelSpectra& kernels);
    void load (int kernel, int input, const float* taps, int length, bool fromLoaderThread);
    // oneSample: processSample's single output, its head summed along the taps, which is faster
    // for one output than the lanes across outputs that blocks use (and rounds differently).
    void segment (const float* inputs, int length, float* segmentOutputs, bool oneSample);
};
} // namespace velmora
