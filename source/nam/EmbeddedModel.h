#pragma once

#include "nam/Dsp.h"

#include <memory>

namespace nam
{
// Builds the embedded model called `name` for blocks of blockSize frames at 48 kHz, warmed up,
// and writes its mean output on silence to *dcMean. Names without a model, and any failure to
// load, leave `out` null and *dcMean untouched. Preparing thread only.
void createEmbeddedModel (std::unique_ptr<DSP>& out, const char* name, int blockSize, double* dcMean);
} // namespace nam
