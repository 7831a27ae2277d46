#pragma once

#include "nam/ModelLoader.h"
#include "nam/architectures/SlimmableModel.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace nam::container
{
// Configuration of "SlimmableContainer": a copy of the "config" object, read by create.
class ContainerConfig : public ModelConfig
{
public:
    ContainerConfig (nlohmann::json configToKeep, double rate)
        : config (std::move (configToKeep)), expectedSampleRate (rate) {}

    // Loads every sub-model through the model loader; the weights are not used.
    void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) override;

    nlohmann::json config;
    double expectedSampleRate;
};

struct SubmodelEntry
{
    double maxValue = 1.0;
    std::unique_ptr<DSP> model;
};

// Several complete models, one of which runs: entry k serves the selection values below its
// maxValue (and above the previous one); the last entry serves everything from there up.
//
// Threads: the audio thread calls process (and may call warmUp and warmUpSampleCount); a control
// thread calls setSlimValue; the preparing thread calls reset, setMaxBufferSize and
// setWarmUpOnReset, never while process runs. setSlimValue resets the newly chosen sub-model on its own thread and publishes
// its index afterwards; it waits for the audio thread to leave a sub-model before resetting it.
class ContainerModel : public DSP, public SlimmableModel
{
public:
    // Throws std::runtime_error for an empty list, thresholds not strictly ascending, a last
    // threshold below 1, a sub-model rate that differs from a known container rate, or a
    // sub-model that is not one channel in and one channel out.
    ContainerModel (std::vector<SubmodelEntry> submodels, double expectedSampleRate);
    ~ContainerModel() override;

    void warmUp() override;
    // [audio thread] Runs the active sub-model; no lock, no allocation.
    void process (double** inputs, double** outputs, int numFrames) override;
    int warmUpSampleCount() const override;
    // [preparing thread] Stores the rate and size and resets the active sub-model only.
    void reset (double sampleRate, int maxBufferSize) override;
    // [preparing thread] Stores the size and sizes the active sub-model, which is all a WaveNet
    // does to its condition model; another one is sized when setSlimValue resets it.
    void setMaxBufferSize (int newMaxBufferSize) override;
    void setWarmUpOnReset (bool shouldWarmUp) override;

    // [control thread] A selection that differs from the active one resets the chosen sub-model
    // here and makes it active from the audio thread's next block on.
    void setSlimValue (double value) override;
    std::vector<double> slimValueBreakpoints() const override;

    // The entry a selection value chooses; a value that is not a number chooses the last.
    size_t indexFor (double value) const noexcept;
    size_t getActiveIndex() const noexcept { return activeIndex.load (std::memory_order_acquire); }
    size_t getNumSubmodels() const noexcept { return submodels.size(); }
    const DSP& getSubmodel (size_t index) const { return *submodels.at (index).model; }

private:
    static constexpr size_t noSubmodel = ~size_t (0);

    size_t enterActive() noexcept;
    void leaveActive() noexcept { audioIndex.store (noSubmodel, std::memory_order_release); }

    std::vector<SubmodelEntry> submodels;
    std::atomic<size_t> activeIndex { 0 };
    std::mutex switchMutex;
    // The entry the audio thread is inside, announced before it is entered.
    std::atomic<size_t> audioIndex { noSubmodel };
};

// The "SlimmableContainer" parser: keeps a copy of the config and checks nothing.
std::unique_ptr<ModelConfig> parseContainerConfig (const nlohmann::json& config, double expectedSampleRate);

// True once the "SlimmableContainer" parser is registered; the loader names it so that a static
// link keeps the registration.
extern const bool registerContainerArchitecture;
} // namespace nam::container
