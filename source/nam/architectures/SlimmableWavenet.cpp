#include "nam/architectures/SlimmableWavenet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nam::slimmable_wavenet
{
namespace
{
int lastHeadSize (const std::vector<wavenet::LayerArrayParams>& params)
{
    return params.empty() ? 0 : params.back().head_size;
}
} // namespace

SlimmableWavenet::SlimmableWavenet (std::vector<wavenet::LayerArrayParams> params,
                                    std::vector<std::vector<int>> allowed, int inputs, float scale, bool head,
                                    nlohmann::json conditionConfig, std::vector<float> weights, double rate)
    : DSP (inputs, lastHeadSize (params), rate),
      layerArrayParams (std::move (params)),
      perArrayAllowedChannels (std::move (allowed)),
      wavenetInChannels (inputs),
      headScale (scale),
      withHead (head),
      conditionDspConfig (std::move (conditionConfig)),
      fullWeights (std::move (weights))
{
    validateAllowedChannels();

    // Any narrower build walks every array's blocks; grouped FiLM blocks cannot be cut, so such a
    // file is refused now rather than on the first selection.
    for (const auto& p : layerArrayParams)
        checkFiLMGroups (p);

    const auto full = getFullChannels();
    auto record = std::make_shared<StagedSlimModel>();
    record->model = buildSlimModel (full);
    record->channels = full;
    liveRecords.push_back (record);
    activeRecord = std::move (record);
}

SlimmableWavenet::~SlimmableWavenet() = default;

void SlimmableWavenet::validateAllowedChannels() const
{
    const auto& lists = perArrayAllowedChannels;
    if (lists.size() != layerArrayParams.size())
        throw std::runtime_error ("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    if (lists.empty())
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    bool anyList = false;
    for (size_t i = 0; i < lists.size(); ++i)
    {
        if (lists[i].empty())
            continue;
        anyList = true;
        for (size_t k = 1; k < lists[i].size(); ++k)
            if (lists[i][k] <= lists[i][k - 1])
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");
        if (lists[i].back() != layerArrayParams[i].channels)
            throw std::runtime_error ("SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    }
    if (! anyList)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    if (withHead)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");
}

std::vector<int> SlimmableWavenet::getFullChannels() const
{
    std::vector<int> full;
    for (const auto& p : layerArrayParams)
        full.push_back (p.channels);
    return full;
}

std::vector<int> SlimmableWavenet::channelsFor (double value) const
{
    // Clamped so that no value can index before or past a list; NaN counts as the full width.
    const double v = std::isnan (value) ? 1.0 : std::clamp (value, 0.0, 1.0);
    std::vector<int> chosen;
    for (size_t i = 0; i < perArrayAllowedChannels.size(); ++i)
    {
        const auto& list = perArrayAllowedChannels[i];
        if (list.empty())
        {
            chosen.push_back (layerArrayParams[i].channels);
            continue;
        }
        const auto k = std::min ((size_t) std::floor (v * (double) list.size()), list.size() - 1);
        chosen.push_back (list[k]);
    }
    return chosen;
}

std::vector<double> SlimmableWavenet::slimValueBreakpoints() const
{
    std::vector<double> values;
    for (const auto& list : perArrayAllowedChannels)
        for (size_t i = 1; i < list.size(); ++i)
            values.push_back ((double) i / (double) list.size());
    std::sort (values.begin(), values.end());
    values.erase (std::unique (values.begin(), values.end()), values.end());
    return values;
}

// Control side: records older than the one the audio thread last adopted are no longer held
// there (it drops its previous record before publishing the new id), so they end here.
void SlimmableWavenet::releaseRetiredRecords()
{
    const uint64_t adopted = adoptedId.load (std::memory_order_acquire);
    std::erase_if (liveRecords, [adopted] (const auto& record) { return record->id < adopted; });
}

// Of the records not waiting in the slot, the newest is the one the audio thread runs, or is
// about to run when it has taken it from the slot but not yet published it.
const SlimmableWavenet::StagedSlimModel& SlimmableWavenet::latestTakenRecord (const StagedSlimModel* pending) const
{
    const StagedSlimModel* latest = nullptr;
    for (const auto& record : liveRecords)
        if (record.get() != pending && (latest == nullptr || record->id > latest->id))
            latest = record.get();
    return *latest;
}

void SlimmableWavenet::forgetRecord (const StagedSlimModel* record)
{
    std::erase_if (liveRecords, [record] (const auto& r) { return r.get() == record; });
}

void SlimmableWavenet::setSlimValue (double value)
{
    const auto chosen = channelsFor (value);
    const std::lock_guard<std::mutex> lock (controlMutex);
    releaseRetiredRecords();

    // Taken back from the slot, a record cannot reach the audio thread while this call decides.
    auto pending = stagedModel.exchange (nullptr);
    if (latestTakenRecord (pending.get()).channels == chosen)
    {
        if (pending != nullptr)
            forgetRecord (pending.get());
        return;
    }
    if (pending != nullptr && pending->channels == chosen)
    {
        stagedModel.store (std::move (pending));
        return;
    }

    std::shared_ptr<StagedSlimModel> record;
    try
    {
        record = std::make_shared<StagedSlimModel>();
        record->model = buildSlimModel (chosen);
        record->channels = chosen;
        prepareBuiltModel (*record->model);
        liveRecords.reserve (liveRecords.size() + 1);
    }
    catch (...)
    {
        if (pending != nullptr)
            stagedModel.store (std::move (pending));
        throw;
    }
    record->id = ++lastRecordId;
    liveRecords.push_back (record);
    if (pending != nullptr)
        forgetRecord (pending.get());
    stagedModel.store (std::move (record));
}

void SlimmableWavenet::process (double** inputs, double** outputs, int numFrames)
{
    if (auto taken = stagedModel.exchange (nullptr))
    {
        // The control side still holds the record dropped here, so nothing is freed on this thread.
        activeRecord = std::move (taken);
        adoptedId.store (activeRecord->id, std::memory_order_release);
    }
    activeRecord->model->process (inputs, outputs, numFrames);
}

void SlimmableWavenet::reset (double sampleRate, int newMaxBufferSize)
{
    const std::lock_guard<std::mutex> lock (controlMutex);
    resetSampleRate = sampleRate;
    resetMaxBufferSize = newMaxBufferSize;
    releaseRetiredRecords();
    activeRecord->model->reset (sampleRate, newMaxBufferSize);
    if (const auto staged = stagedModel.load())
        staged->model->reset (sampleRate, newMaxBufferSize);
}

void SlimmableWavenet::setMaxBufferSize (int newMaxBufferSize)
{
    const std::lock_guard<std::mutex> lock (controlMutex);
    maxBufferSize = newMaxBufferSize;
    resetMaxBufferSize = newMaxBufferSize;
    activeRecord->model->setMaxBufferSize (newMaxBufferSize);
    if (const auto staged = stagedModel.load())
        staged->model->setMaxBufferSize (newMaxBufferSize);
}

// A new WaveNet is prepared like the active one was: reset after a reset, else only sized.
void SlimmableWavenet::prepareBuiltModel (DSP& model) const
{
    if (resetMaxBufferSize <= 0)
        return;
    if (resetSampleRate > 0.0)
        model.reset (resetSampleRate, resetMaxBufferSize);
    else
        model.setMaxBufferSize (resetMaxBufferSize);
}

void SlimmableWavenet::warmUp()
{
    const std::lock_guard<std::mutex> lock (controlMutex);
    activeRecord->model->warmUp();
    if (const auto staged = stagedModel.load())
        staged->model->warmUp();
}

void SlimmableWavenet::setWarmUpOnReset (bool shouldWarmUp)
{
    const std::lock_guard<std::mutex> lock (controlMutex);
    warmUpOnReset = shouldWarmUp;
    activeRecord->model->setWarmUpOnReset (shouldWarmUp);
    if (const auto staged = stagedModel.load())
        staged->model->setWarmUpOnReset (shouldWarmUp);
}

std::vector<int> SlimmableWavenet::getStagedChannels() const
{
    const auto staged = stagedModel.load();
    return staged != nullptr ? staged->channels : std::vector<int>();
}

const DSP* SlimmableWavenet::getStagedModel() const
{
    const auto staged = stagedModel.load();
    return staged != nullptr ? staged->model.get() : nullptr;
}
} // namespace nam::slimmable_wavenet
