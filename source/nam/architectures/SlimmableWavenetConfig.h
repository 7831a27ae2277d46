#pragma once

#include "nam/ModelLoader.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nam::slimmable_wavenet
{
// Configuration of the width-selectable WaveNet: keeps a copy of the whole WaveNet "config".
class SlimmableWavenetConfig : public ModelConfig
{
public:
    SlimmableWavenetConfig (nlohmann::json configToKeep, double rate)
        : config (std::move (configToKeep)), expectedSampleRate (rate) {}

    void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) override;

    nlohmann::json config;
    double expectedSampleRate;
};
} // namespace nam::slimmable_wavenet
