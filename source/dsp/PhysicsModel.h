#pragma once

#include "dsp/PhysicsChannelState.h"

#include <vector>

namespace velmora
{
// The nonlinear model of the unit's circuit after the equalizer: linear and nonlinear measured
// kernels at a fixed 48 kHz, three circuit configurations with crossfades, an optional neural
// model per configuration (the hybrid stage), resampled when the host runs at another rate.
class PhysicsModel
{
public:
    static constexpr double modelRate = 48000.0;
    static constexpr int modelRateLatency = 68;
    static constexpr int neuralModelLatency = 11;
    static constexpr float outputScale = 0.8044517636299133f;

    PhysicsModel();

    // Rebuilds every channel state for the rate and block size, builds the neural models, sizes
    // every buffer and resets the signal state. numChannels below 1 still gives one channel
    // state. [message thread, no block in flight]
    void prepare (double sampleRate, int maximumBlock, int numChannels, bool hybridOnNow);

    // Latency of the stage in host-rate samples (the equalizer's is not included). [message thread]
    int getLatencySamples() const;

    // Processes `samples` of one channel in place at the host rate with configuration slot
    // `slot` (0 EQ out, 1 EQ in, 2 EQ in with band-pass). [audio thread]
    void processChannel (int channel, int slot, float* samples, int numSamples) noexcept;

    // One call at 48 kHz; numSamples at most hybridBlock. [audio thread]
    void processAtModelRate (PhysicsChannelState& state, int slot, const float* input, float* output,
                             int numSamples) noexcept;

    // One sample through a 4th-order 300 Hz highpass with its four states (exposed for tests).
    // [any thread]
    static double highpass (double x, double* state) noexcept;

    // Four such highpasses (filter f's states at states[4 f .. 4 f + 3]) over n samples of four
    // inputs each, in place, side by side: the same bits as highpass() on each. [any thread]
    static void highpasses (double* v, int n, double* states) noexcept;

    // Builds the neural model of each slot; replaceable so the hybrid stage can be tested.
    ModelBuilder buildModel;

    std::vector<PhysicsChannelState> channels;
    std::vector<float> hostScratch;
    std::vector<float> circuitScratch; // per model-rate sample: the linear convolver's inputs
    std::vector<float> linearScratch;  // per model-rate sample: the linear convolver's outputs
    std::vector<float> decimatedScratch;
    std::vector<float> filterScratch;        // the circuit inputs' filters' inputs and outputs over a call
    std::vector<double> highpassScratch;     // the highpasses' inputs and outputs over a call
    std::vector<float> featureScratch;       // per decimated sample of a chunk: each block's features
    std::vector<float> featureOutputScratch; // per decimated sample of a chunk: each block's outputs
    std::vector<double> modelScratch;
    std::vector<float> hybridEnvelope;
    bool hybridOn = false;
    bool wideFilters = false; // eight-lane block filters and four-lane highpasses, chosen at prepare
    bool resampling = false;
    double hostRate = 48000.0;
    int hostMaxBlock = 512;
    int hybridBlock = 512;
    static constexpr int fadeLen = 2880;
    int hybridLatency = 0;

private:
    void chooseSlot (PhysicsChannelState& s, int slot) noexcept;
    void makeCircuitInputs (PhysicsChannelState& s, const float* in, int n, float* inputs, float* decimated) noexcept;
    void runCircuit (PhysicsChannelState& s, const float* in, int n) noexcept;
    void runFeatures (PhysicsChannelState& s, const float* decimated, int k) noexcept;
    void mixSlots (PhysicsChannelState& s, const float* linear, int offset, int c) noexcept;
    bool runHybridEnvelope (PhysicsChannelState& s, int n) noexcept;
    void mixModel (PhysicsChannelState& s, int slot, const float* in, int n, bool modelsRun) noexcept;
    void writeOutput (PhysicsChannelState& s, float* out, int n) noexcept;
    void processResampled (PhysicsChannelState& s, int slot, float* chunk, int c) noexcept;
};
} // namespace velmora
