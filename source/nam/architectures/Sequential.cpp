/*
 * Builds and runs a chain of complete models from a "Sequential" JSON config, handing each block
 * from one child to the next. SequentialConfig::create checks the top-level shape, loads each
 * child through loadModelFromJson and passes the list to the SequentialModel constructor. The
 * constructor checks the list, settles one sample rate and checks that neighbouring channel counts
 * meet. setMaxBufferSize, called directly or through reset, sizes one set of link buffers per
 * adjacent pair and sets the frame limit that process enforces. reset prepares every child with
 * its own warm-up turned off, then warms up the whole chain once if asked.
 */
#include "nam/architectures/Sequential.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace nam::sequential
{
namespace
{
const std::vector<std::string>& requiredChildKeys()
{
    // The four keys a child object must carry before it is handed to the loader; the
    // function-local static builds the vector once and shares it across calls.
    static const std::vector<std::string> keys { "version", "architecture", "config", "weights" };
    return keys;
}

// Uses default stream formatting, so a rate of 48000 prints as "48000" rather than the
// "48000.000000" that std::to_string gives.
std::string formatRate (double rate)
{
    std::ostringstream stream;
    stream << rate;
    return stream.str();
}

// The chain's rate: the given one, else the first child's that is known; known rates must agree.
double resolveSampleRate (const std::vector<std::unique_ptr<DSP>>& models, double rate)
{
    // -1.0 marks an unknown rate. Given -1 and children at -1, 48000 and 48000, the result is
    // 48000. Given 44100 and a child at 48000, it throws. If every rate is unknown, -1 comes back.
    for (const auto& model : models)
    {
        const double childRate = model->getExpectedSampleRate();
        if (childRate == -1.0)
            continue;
        if (rate == -1.0)
            rate = childRate;
        else if (rate != childRate)
            throw std::runtime_error ("SequentialModel: submodel sample rate mismatch (expected " + formatRate (rate) + ", got "
                                      + formatRate (childRate) + ")");
    }
    return rate;
}

void checkNotEmpty (const std::vector<std::unique_ptr<DSP>>& models)
{
    if (models.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");
    for (const auto& model : models)
        if (model == nullptr)
            throw std::runtime_error ("SequentialModel: null model provided");
}

// Lets the base-class initializer run the checks before front() and back() are dereferenced. It is
// called once per argument because the order in which arguments are evaluated is unspecified, so
// any of them may come first.
const std::vector<std::unique_ptr<DSP>>& checkedModels (const std::vector<std::unique_ptr<DSP>>& models)
{
    checkNotEmpty (models);
    return models;
}
} // namespace

// The chain takes its input channels from the first child and its output channels from the last.
// The base is built before the members, so children is still intact when it is read here;
// checkModels runs on the moved member afterwards.
SequentialModel::SequentialModel (std::vector<std::unique_ptr<DSP>> children, double expectedSampleRate_)
    : DSP (checkedModels (children).front()->getInChannels(), checkedModels (children).back()->getOutChannels(),
           resolveSampleRate (checkedModels (children), expectedSampleRate_)),
      models (std::move (children))
{
    checkModels();
}

SequentialModel::~SequentialModel() = default;

void SequentialModel::checkModels() const
{
    checkNotEmpty (models);
    // Checks each adjacent pair: three children give the pairs (0,1) and (1,2).
    for (size_t j = 1; j < models.size(); ++j)
    {
        const int outputs = models[j - 1]->getOutChannels();
        const int inputs = models[j]->getInChannels();
        if (outputs != inputs)
            throw std::runtime_error ("SequentialModel: channel mismatch between submodels " + std::to_string (j - 1) + " and "
                                      + std::to_string (j) + " (" + std::to_string (outputs) + " output channels versus "
                                      + std::to_string (inputs) + " input channels)");
    }
}

// Audio thread.
void SequentialModel::process (double** inputs, double** outputs, int numFrames)
{
    // Both limits are checked before any child runs, so a rejected block leaves every child's
    // state untouched.
    if (numFrames < 0)
        throw std::runtime_error ("SequentialModel: num_frames cannot be negative");
    if (numFrames > maxBufferSize)
        throw std::runtime_error ("SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
    // Before the first sizing there are no links to hand a block through (only 0 frames get here).
    if (intermediatePointers.size() + 1 != models.size())
        return;

    const size_t last = models.size() - 1;
    for (size_t i = 0; i <= last; ++i)
    {
        // Child 0 reads the caller's inputs, the last child writes the caller's outputs, and each
        // child between reads link i-1 and writes link i. With three children: inputs to link 0,
        // link 0 to link 1, link 1 to outputs. A single child goes straight from inputs to
        // outputs.
        double** in = i == 0 ? inputs : intermediatePointers[i - 1].data();
        double** out = i == last ? outputs : intermediatePointers[i].data();
        models[i]->process (in, out, numFrames);
    }
}

int SequentialModel::warmUpSampleCount() const
{
    constexpr int limit = std::numeric_limits<int>::max();
    int sum = 0;
    for (const auto& model : models)
    {
        const int count = model->warmUpSampleCount();
        // Compares before adding so the signed sum never overflows; negative counts add nothing.
        // Counts of INT_MAX-10 and 20 return INT_MAX.
        if (count > limit - sum)
            return limit;
        sum += std::max (count, 0);
    }
    return sum;
}

void SequentialModel::setMaxBufferSize (int newMaxBufferSize)
{
    maxBufferSize = newMaxBufferSize;
    // A negative size gives links with zero frames each.
    const auto frames = (size_t) std::max (newMaxBufferSize, 0);
    // The constructor guarantees at least one child, so this never underflows.
    const size_t links = models.size() - 1;
    intermediateBuffers.resize (links);
    intermediatePointers.resize (links);
    for (size_t i = 0; i < links; ++i)
    {
        auto& channels = intermediateBuffers[i];
        // Link i carries child i's output channels, which checkModels has matched to child i+1's
        // inputs.
        channels.resize ((size_t) models[i]->getOutChannels());
        auto& pointers = intermediatePointers[i];
        pointers.resize (channels.size());
        for (size_t c = 0; c < channels.size(); ++c)
        {
            channels[c].resize (frames, 0.0);
            // Taken after the resize because resizing may reallocate and move the samples.
            pointers[c] = channels[c].data();
        }
    }
    // A child prepared for fewer frames than the chain hands it would read and write past its buffers.
    for (auto& model : models)
        model->setMaxBufferSize (newMaxBufferSize);
}

void SequentialModel::reset (double sampleRate, int newMaxBufferSize)
{
    processingSampleRate = sampleRate;
    hasProcessingSampleRate = true;
    setMaxBufferSize (newMaxBufferSize);

    // The chain warms up once, end to end, rather than each child on silence of its own.
    std::vector<bool> flags;
    // Each child's own flag is saved and cleared, so its reset prepares it without warming up in
    // isolation.
    flags.reserve (models.size());
    for (auto& model : models)
    {
        flags.push_back (model->getWarmUpOnReset());
        model->setWarmUpOnReset (false);
    }
    const auto restoreFlags = [&] {
        for (size_t i = 0; i < models.size(); ++i)
            models[i]->setWarmUpOnReset (flags[i]);
    };

    try
    {
        for (auto& model : models)
            model->reset (sampleRate, newMaxBufferSize);
    }
    catch (...)
    {
        // Flags are put back on failure too, so a failed reset does not leave the children's
        // warm-up settings changed.
        restoreFlags();
        // Children after the failing one were not prepared: refuse blocks until the next reset.
        maxBufferSize = 0;
        throw;
    }
    restoreFlags();

    // Uses this model's own flag, which setWarmUpOnReset keeps in step with the children's.
    if (warmUpOnReset)
        warmUp();
}

void SequentialModel::setWarmUpOnReset (bool shouldWarmUp)
{
    // The same flag goes to every child; reset overrides it only while it resets the children.
    warmUpOnReset = shouldWarmUp;
    for (auto& model : models)
        model->setWarmUpOnReset (shouldWarmUp);
}

void SequentialConfig::create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate)
{
    // Weights are owned by the children, so any top-level weight data is refused rather than
    // ignored.
    if (! weights.empty())
        throw std::runtime_error ("Sequential: top-level weights must be empty; weights belong to the child models");
    if (! config.is_object() || ! config.contains ("models"))
        throw std::runtime_error ("Sequential: config must contain a 'models' array");
    const auto& children = config.at ("models");
    if (! children.is_array() || children.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");

    std::vector<std::unique_ptr<DSP>> models;
    models.reserve (children.size());
    for (const auto& child : children)
    {
        // A child needs every required key, and must be an object, before the general loader sees
        // it.
        const bool complete = child.is_object()
                              && std::all_of (requiredChildKeys().begin(), requiredChildKeys().end(),
                                              [&] (const std::string& key) { return child.contains (key); });
        if (! complete)
            throw std::runtime_error ("Sequential: each child must be a complete NAM model with version, architecture, config, and weights");
        std::unique_ptr<DSP> model;
        // Each child goes through the general loader, so its own architecture and weights are
        // parsed there.
        loadModelFromJson (model, child);
        models.push_back (std::move (model));
    }
    // The requested rate is checked against the children's own rates in the constructor.
    out = std::make_unique<SequentialModel> (std::move (models), expectedSampleRate);
}

std::unique_ptr<ModelConfig> parseSequentialConfig (const nlohmann::json& config, double)
{
    auto parsed = std::make_unique<SequentialConfig>();
    parsed->config = config;
    return parsed;
}

// The comma expression registers the parser during static initialization and then yields true.
const bool registerSequentialArchitecture = (registerConfigParser ("Sequential", parseSequentialConfig), true);
} // namespace nam::sequential
