/*
 * Holds several single-channel sub-models and runs only the one chosen by a control value.
 * ContainerConfig::create loads each "submodels" entry with its max_value, and the constructor
 * checks order, sample rates and channel counts, then starts on the last entry. setSlimValue maps
 * a value to an entry, resets that entry under switchMutex and publishes it through activeIndex.
 * process and warmUp bracket their call with enterActive and leaveActive, so setSlimValue can wait
 * until the audio thread is out of the entry it resets. reset and setMaxBufferSize reach only the
 * active entry and record the settings a later switch applies.
 */
#include "nam/architectures/ContainerModel.h"

#include "nam/JsonNumbers.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace nam::container
{
using nlohmann::json;

void ContainerConfig::create (std::unique_ptr<DSP>& out, std::vector<float> weights, double rate)
{
    // The container's own weight list is dropped. Each sub-model is loaded from its own "model"
    // JSON.
    weights = {};
    // The library's non-checking access, on this config's own copy: null becomes an object and a
    // missing key reads as null; any other non-object raises its type_error 305.
    const json submodelList = config["submodels"];
    if (! submodelList.is_array() || submodelList.empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<SubmodelEntry> entries;
    entries.reserve (submodelList.size());
    for (const auto& element : submodelList)
    {
        SubmodelEntry entry;
        // max_value and model are required through at, which throws for an absent key.
        entry.maxValue = json_numbers::readStrictNumber (element.at ("max_value"));
        loadModelFromJson (entry.model, element.at ("model"));
        entries.push_back (std::move (entry));
    }
    out = std::make_unique<ContainerModel> (std::move (entries), rate);
}

ContainerModel::ContainerModel (std::vector<SubmodelEntry> entries, double rate)
    : DSP (1, 1, rate), submodels (std::move (entries))
{
    if (submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");
    // Ordering must be strict: 0.3, 0.6, 1.0 passes, while 0.5, 0.5 fails. The checks are written
    // as negations so that a NaN max_value fails them too.
    for (size_t i = 0; i + 1 < submodels.size(); ++i)
        if (! (submodels[i].maxValue < submodels[i + 1].maxValue))
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");
    if (! (submodels.back().maxValue >= 1.0))
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");

    // Matching is skipped when the container's rate is -1.0, and a sub-model reporting -1.0 is
    // accepted with any rate.
    if (expectedSampleRate != -1.0)
    {
        for (const auto& entry : submodels)
        {
            const double submodelRate = entry.model->getExpectedSampleRate();
            if (submodelRate != -1.0 && submodelRate != expectedSampleRate)
            {
                std::ostringstream message;
                message << "ContainerModel: submodel sample rate mismatch (expected " << expectedSampleRate << ", got "
                        << submodelRate << ")";
                throw std::runtime_error (message.str());
            }
        }
    }

    // process hands its one input and one output pointer on unchanged: a sub-model reading or
    // writing more channels would run past them.
    for (size_t i = 0; i < submodels.size(); ++i)
    {
        const auto& model = *submodels[i].model;
        if (model.getInChannels() != 1 || model.getOutChannels() != 1)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i)
                                      + " must have one input and one output channel (has "
                                      + std::to_string (model.getInChannels()) + " and "
                                      + std::to_string (model.getOutChannels()) + ")");
    }

    // Starts on the last entry, whose max_value is at least 1.0.
    activeIndex.store (submodels.size() - 1);
}

ContainerModel::~ContainerModel() = default;

size_t ContainerModel::indexFor (double value) const noexcept
{
    for (size_t k = 0; k < submodels.size(); ++k)
        if (value < submodels[k].maxValue)
            return k;
    return submodels.size() - 1;
}

// [audio thread] Announces the entry before using it and re-reads the index, so that a control
// thread that saw no announcement knows the audio thread will not enter an entry it is resetting.
size_t ContainerModel::enterActive() noexcept
{
    // Retries until the announced index is still the active one, so the returned entry was active
    // after audioIndex was published.
    size_t index = activeIndex.load();
    for (;;)
    {
        audioIndex.store (index);
        const size_t again = activeIndex.load();
        if (again == index)
            return index;
        index = again;
    }
}

void ContainerModel::process (double** inputs, double** outputs, int numFrames)
{
    const size_t index = enterActive();
    submodels[index].model->process (inputs, outputs, numFrames);
    leaveActive();
}

void ContainerModel::warmUp()
{
    const size_t index = enterActive();
    submodels[index].model->warmUp();
    leaveActive();
}

// Reads the active index without entering it, so a concurrent switch can change which entry
// answers.
int ContainerModel::warmUpSampleCount() const
{
    return submodels[activeIndex.load (std::memory_order_acquire)].model->warmUpSampleCount();
}

void ContainerModel::setSlimValue (double value)
{
    // The first check skips the lock when nothing changes. The second check, under the lock,
    // covers a switch made by another thread in between.
    const size_t chosen = indexFor (value);
    if (activeIndex.load (std::memory_order_acquire) == chosen)
        return;

    const std::lock_guard<std::mutex> lock (switchMutex);
    if (activeIndex.load() == chosen)
        return;

    // A block that read this entry before an earlier switch away may still be running in it.
    while (audioIndex.load() == chosen)
        std::this_thread::yield();

    auto& model = *submodels[chosen].model;
    // Uses the rate from the last reset, or the expected rate before any reset. The entry is reset
    // before activeIndex publishes it, so audio never enters it mid-reset.
    model.reset (hasProcessingSampleRate ? processingSampleRate : expectedSampleRate, maxBufferSize);
    activeIndex.store (chosen);
}

// For three entries with 0.3, 0.6 and 1.0, this gives {0.3, 0.6}, the values where the choice
// changes.
std::vector<double> ContainerModel::slimValueBreakpoints() const
{
    std::vector<double> values;
    for (size_t k = 0; k + 1 < submodels.size(); ++k)
        values.push_back (submodels[k].maxValue);
    return values;
}

void ContainerModel::reset (double sampleRate, int newMaxBufferSize)
{
    // Holding switchMutex keeps a switch from interleaving. Inactive entries receive the stored
    // rate and size when setSlimValue resets them.
    const std::lock_guard<std::mutex> lock (switchMutex);
    processingSampleRate = sampleRate;
    hasProcessingSampleRate = true;
    maxBufferSize = newMaxBufferSize;
    submodels[activeIndex.load()].model->reset (sampleRate, newMaxBufferSize);
}

void ContainerModel::setMaxBufferSize (int newMaxBufferSize)
{
    const std::lock_guard<std::mutex> lock (switchMutex);
    maxBufferSize = newMaxBufferSize;
    submodels[activeIndex.load()].model->setMaxBufferSize (newMaxBufferSize);
}

void ContainerModel::setWarmUpOnReset (bool shouldWarmUp)
{
    // Set on every entry, not only the active one, because inactive entries are reset when
    // switched to.
    warmUpOnReset = shouldWarmUp;
    for (auto& entry : submodels)
        entry.model->setWarmUpOnReset (shouldWarmUp);
}

std::unique_ptr<ModelConfig> parseContainerConfig (const json& config, double expectedSampleRate)
{
    return std::make_unique<ContainerConfig> (config, expectedSampleRate);
}

const bool registerContainerArchitecture = (registerConfigParser ("SlimmableContainer", parseContainerConfig), true);
} // namespace nam::container
