/*
 * Builds the built-in WaveNet model from a JSON header compiled into the program and a byte array
 * of weights, adding layer keys the header omits before handing the record to the model loader.
 * Each block size gets one prototype, which is loaded, warmed up at 48 kHz, measured for its mean
 * output on silence and cached. createEmbeddedModel hands out clones that hold their prototype
 * through sharedData. A model that cannot clone itself is built from scratch instead.
 */
#include "nam/EmbeddedModel.h"

#include "nam/ModelLoader.h"

#include "dsp/SharedDataCache.h"

#include "VelmoraResources.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nam
{
const char embeddedModelHeader[] =
    R"({"version":"0.5.4","metadata":{"date":"2026-10-22T21:37:00","sample_rate":48000,)"
    R"("notebook_version":"2026-08-09 v5 -- ESR auto-stop (0.0001) + pre-emphasis + loudness fix + 50-sample latency clamp",)"
    R"("training_esr":0.5046891885154672,"best_epoch":630,"architecture":"A2-Full","loudness":-87.54354858398438,)"
    R"("stop_reason":"no improvement for 30 validation checks","input_level_dbu":15.9,"output_level_dbu":17.7},)"
    R"("architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,"channels":8,)"
    R"("kernel_sizes":[6,6,6,6,6,6,6,6,6,6,6,6,6,6,15,15,6,6,6,6,6,6,6],)"
    R"("dilations":[1,3,7,17,41,101,239,1,3,7,17,41,101,239,1,13,1,3,7,17,41,101,239],)"
    R"("activation":"LeakyReLU","gated":false,"head":{"out_channels":1,"kernel_size":16,"bias":true}}],)"
    R"("head":null,"head_scale":0.01}})";

namespace
{
using json = nlohmann::json;

bool hasEmbeddedModel (const char* name) { return std::strlen (name) == 3 && std::memcmp (name, "R03", 3) == 0; }

size_t elementCount (const json& value)
{
    // Arrays and objects count their elements, null counts as none and any scalar as one, so a
    // single dilation given as a plain number still yields one activation entry.
    if (value.is_array() || value.is_object())
        return value.size();
    return value.is_null() ? 0 : 1;
}
} // namespace

// The stored header leaves out what the fixed fast shape spells out.
void completeA2LayerArrays (json& document)
{
    if (! document.is_object() || ! document.contains ("config"))
        return;
    auto& config = document["config"];
    if (! config.is_object() || ! config.contains ("layers") || ! config["layers"].is_array())
        return;
    for (auto& layer : config["layers"])
    {
        if (! layer.is_object() || ! layer.contains ("channels") || ! layer.contains ("dilations"))
            continue;
        // Each default is written only behind a contains check, because operator[] on a mutable
        // json inserts the key, so keys already present are never overwritten.
        if (! layer.contains ("bottleneck"))
            layer["bottleneck"] = layer["channels"];
        if (! layer.contains ("layer1x1"))
            layer["layer1x1"] = json { { "active", true }, { "groups", 1 } };
        auto activation = layer.find ("activation");
        if (activation != layer.end() && activation->is_string() && activation->get<std::string>() == "LeakyReLU")
        {
            // A plain string activation becomes a list of identical LeakyReLU objects with slope
            // 0.01, one per dilation; e.g. 3 dilations give 3 copies. Activations in any other
            // form are left alone.
            const json leaky { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } };
            *activation = json (elementCount (layer["dilations"]), leaky);
        }
    }
}

namespace
{
std::vector<float> embeddedWeights()
{
    std::vector<float> weights (static_cast<size_t> (embeddedModelWeightCount));
    const unsigned char* bytes = velmora::resources::embeddedModelWeights;
    for (size_t i = 0; i < weights.size(); ++i)
    {
        // Each float is stored as four little-endian bytes; they are assembled into a 32-bit
        // pattern and copied bit for bit, so the result does not depend on the host's byte order.
        const unsigned char* b = bytes + 4 * i;
        const std::uint32_t bits = std::uint32_t (b[0]) | std::uint32_t (b[1]) << 8 | std::uint32_t (b[2]) << 16
                                   | std::uint32_t (b[3]) << 24;
        std::memcpy (&weights[i], &bits, sizeof (float));
    }
    return weights;
}

// Parse, complete, load; any failure gives no model.
std::unique_ptr<DSP> loadEmbeddedModel()
{
    std::unique_ptr<DSP> model;
    try
    {
        // A missing key or a wrong type makes get throw, and the throw is caught below, so a
        // malformed header yields a null model instead of an exception.
        json document = json::parse (embeddedModelHeader);
        completeA2LayerArrays (document);
        ModelRecord record;
        record.version = document["version"].get<std::string>();
        record.architecture = document["architecture"].get<std::string>();
        record.config = document["config"];
        record.metadata = document.contains ("metadata") ? document["metadata"] : json();
        record.expectedSampleRate = document.is_object() && document.contains ("sample_rate")
                                        ? document["sample_rate"].get<double>()
                                        : -1.0;
        record.weights = embeddedWeights();
        loadModelFromRecord (model, record);
    }
    catch (const std::exception&)
    {
        model.reset();
    }
    return model;
}

void warmUpFresh (DSP& model, int blockSize)
{
    // Warm-up is forced on for this one reset whatever the model's own setting, and that setting
    // is put back afterwards.
    const bool saved = model.getWarmUpOnReset();
    model.setWarmUpOnReset (true);
    model.reset (48000.0, blockSize);
    model.setWarmUpOnReset (saved);
}

// The mean output over one block of silence.
void measureDcMean (DSP& model, int blockSize, double* dcMean)
{
    // The mean is the sum over the block divided by blockSize; e.g. outputs summing to 0.5 over
    // 256 frames give about 0.00195.
    std::vector<double> input (size_t (blockSize), 0.0), output (size_t (blockSize), 0.0);
    double* in[] = { input.data() };
    double* out[] = { output.data() };
    model.process (in, out, blockSize);
    *dcMean = 0.0;
    for (double v : output)
        *dcMean += v;
    *dcMean = *dcMean / double (blockSize);
}
} // namespace

namespace
{
// Loaded, sized, warmed up and measured for blocks of blockSize; null when the model does not
// load or does not fit.
std::unique_ptr<DSP> buildEmbeddedModel (int blockSize, double* dcMean)
{
    auto model = loadEmbeddedModel();
    // Models with more than two inputs, or with anything but one output, are refused with null.
    if (model == nullptr || model->getInChannels() > 2 || model->getOutChannels() != 1)
        return nullptr;
    warmUpFresh (*model, blockSize);
    measureDcMean (*model, blockSize, dcMean);
    // The measurement block ran the model past its warm-up, so it is warmed up again before it is
    // handed out.
    warmUpFresh (*model, blockSize);
    return model;
}

// A built model that further channels start from as a copy, with its mean output on silence.
struct Prototype
{
    std::unique_ptr<DSP> model;
    double dcMean = 0.0;
};

// Preparing thread: one prototype per block size, kept while any copy of it lives.
std::shared_ptr<const Prototype> sharedPrototype (int blockSize)
{
    static velmora::SharedDataCache<int, Prototype> cache;
    // The factory builds the prototype for this block size and returns null on a failed build
    // rather than a prototype without a model.
    return cache.get (blockSize, [blockSize] {
        auto prototype = std::make_unique<Prototype>();
        prototype->model = buildEmbeddedModel (blockSize, &prototype->dcMean);
        if (prototype->model == nullptr)
            prototype.reset();
        return prototype;
    });
}
} // namespace

void createEmbeddedModel (std::unique_ptr<DSP>& out, const char* name, int blockSize, double* dcMean)
{
    // out is cleared first, so the early returns for unknown names and failed prototypes leave it
    // null and leave *dcMean as it was.
    out.reset();
    if (! hasEmbeddedModel (name))
        return;
    const auto prototype = sharedPrototype (blockSize);
    if (prototype == nullptr)
        return;
    // A clone starts from the prototype's warmed-up state, which avoids a second load and warm-up.
    auto copy = prototype->model->clone();
    if (copy == nullptr) // a model that cannot copy itself is built anew
    {
        out = buildEmbeddedModel (blockSize, dcMean);
        return;
    }
    // Pointing sharedData at the prototype keeps the prototype alive for as long as the clone
    // lives.
    copy->sharedData = prototype;
    *dcMean = prototype->dcMean;
    out = std::move (copy);
}
} // namespace nam
