#pragma once

#include "nam/Dsp.h"
#include "nam/WaveNetConfig.h"
#include "nam/architectures/SlimmableModel.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nam::slimmable_wavenet
{
// A WaveNet that holds its full-width weights once and runs a narrower WaveNet built from their
// leading rows and columns, with one width per layer array chosen from that array's list.
//
// Threads: the audio thread calls process. Control threads call setSlimValue: it builds and
// resets the new WaveNet on its own thread and stages it; the audio thread adopts the staged
// model at its next block with one atomic exchange. Every model the audio thread may hold is
// also kept by the control side until the audio thread has published that it moved on, so no
// model is ever freed on the audio thread. setSlimValue calls are serialised among themselves
// (the audio thread never takes that lock). The preparing thread calls reset, setMaxBufferSize,
// warmUp and setWarmUpOnReset, never while process runs.
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> model;
        std::vector<int> channels;
        // Rises with every build; the audio thread adopts records in this order.
        uint64_t id = 0;
    };

    // Validates the allowed widths and builds the full-width WaveNet, which is active afterwards.
    SlimmableWavenet (std::vector<wavenet::LayerArrayParams> layerArrayParams,
                      std::vector<std::vector<int>> perArrayAllowedChannels, int wavenetInChannels, float headScale,
                      bool withHead, nlohmann::json conditionDspConfig, std::vector<float> fullWeights,
                      double expectedSampleRate);
    ~SlimmableWavenet() override;

    void warmUp() override;
    // [audio thread] Adopts a staged model, then runs the active one.
    void process (double** inputs, double** outputs, int numFrames) override;
    void reset (double sampleRate, int maxBufferSize) override;
    // Sizes the active and the staged WaveNet without resetting them, which is all a WaveNet
    // does to its condition model; WaveNets built later are sized the same.
    void setMaxBufferSize (int newMaxBufferSize) override;
    void setWarmUpOnReset (bool shouldWarmUp) override;

    // [control thread] Throws what the build throws; the active and staged models then stay.
    void setSlimValue (double value) override;
    std::vector<double> slimValueBreakpoints() const override;

    // The widths a selection value chooses. Values below 0 choose the smallest widths, values
    // above 1 and values that are not numbers the full ones.
    std::vector<int> channelsFor (double value) const;
    // A WaveNet of the given widths from the full weights, with the model's warm-up flag.
    std::unique_ptr<DSP> buildSlimModel (const std::vector<int>& channels) const;

    const std::vector<std::vector<int>>& getAllowedChannels() const noexcept { return perArrayAllowedChannels; }
    std::vector<int> getFullChannels() const;
    // What process runs and what waits for it; not while process runs.
    const std::vector<int>& getActiveChannels() const noexcept { return activeRecord->channels; }
    const DSP* getActiveModel() const noexcept { return activeRecord->model.get(); }
    std::vector<int> getStagedChannels() const;
    const DSP* getStagedModel() const;

private:
    void validateAllowedChannels() const;
    // Control side, with controlMutex held.
    void releaseRetiredRecords();
    const StagedSlimModel& latestTakenRecord (const StagedSlimModel* pending) const;
    void forgetRecord (const StagedSlimModel* record);
    void prepareBuiltModel (DSP& model) const;

    std::vector<wavenet::LayerArrayParams> layerArrayParams;
    std::vector<std::vector<int>> perArrayAllowedChannels;
    int wavenetInChannels;
    float headScale;
    bool withHead;
    nlohmann::json conditionDspConfig;
    std::vector<float> fullWeights;

    // Audio side: the record process runs (set by the constructor, replaced only in process).
    std::shared_ptr<StagedSlimModel> activeRecord;
    std::atomic<std::shared_ptr<StagedSlimModel>> stagedModel;
    // The id of activeRecord, published after the audio thread dropped its previous record.
    std::atomic<uint64_t> adoptedId { 0 };

    // Control side.
    std::mutex controlMutex;
    std::vector<std::shared_ptr<StagedSlimModel>> liveRecords;
    uint64_t lastRecordId = 0;
    // What models built later are prepared with: the block size of the last reset or
    // setMaxBufferSize, and the rate of the last reset (0 before any: they are then only sized).
    int resetMaxBufferSize = 0;
    double resetSampleRate = 0.0;
};

// Builder pieces, public for the tests.

// A WaveNet's layer-array parameters and weight list.
struct SlicedWaveNet
{
    std::vector<wavenet::LayerArrayParams> params;
    std::vector<float> weights;
};

// The parameters and weights of the WaveNet whose array l has channels[l] channels, cut from the
// full-width ones. Throws std::runtime_error for a layout it cannot cut (head kernel above 1, any
// group count above 1) and std::invalid_argument for a width list of the wrong length.
SlicedWaveNet sliceWaveNet (const std::vector<wavenet::LayerArrayParams>& full, const std::vector<float>& fullWeights,
                            const std::vector<int>& channels);

// Throws std::runtime_error when an active FiLM of the array has groups above 1.
void checkFiLMGroups (const wavenet::LayerArrayParams& params);

// Reads one block of rows x columns values (row by row) and, with hasBias, rows biases from
// cursor, and appends the leading keptRows x keptColumns corner and the leading keptRows biases.
void copySlicedWeightBlock (const float*& cursor, const float* end, int rows, int columns, int keptRows,
                            int keptColumns, bool hasBias, std::vector<float>& out);
} // namespace nam::slimmable_wavenet
