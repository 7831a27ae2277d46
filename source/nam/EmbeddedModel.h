#pragma once

#include "nam/Dsp.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace nam
{
// The embedded model's header: compact JSON text of a WaveNet model without its weights.
extern const char embeddedModelHeader[];
// Number of weights the embedded data holds.
inline constexpr int embeddedModelWeightCount = 12146;

// Completes the layer arrays of a stored model document the way the embedded header needs: a
// "bottleneck" equal to "channels", an active "layer1x1", and the activation string "LeakyReLU"
// spelled out as one object per dilation. Keys already present are otherwise left alone.
void completeA2LayerArrays (nlohmann::json& document);

// Builds the embedded model called `name` for blocks of blockSize frames at 48 kHz, warmed up,
// and writes its mean output on silence to *dcMean. Names without a model, and any failure to
// load, leave `out` null and *dcMean untouched; a failure while sizing or warming up the loaded
// model propagates. Preparing thread only.
void createEmbeddedModel (std::unique_ptr<DSP>& out, const char* name, int blockSize, double* dcMean);
} // namespace nam
