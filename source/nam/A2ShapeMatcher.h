#pragma once

#include "nam/ModelLoader.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <vector>

namespace nam::wavenet::a2_fast
{
// The fixed A2 shape: 23 dilated layers in one layer array.
inline constexpr int A2LayerCount = 23;

inline constexpr std::array<int, A2LayerCount> A2LayerKernelSizes {
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6
};

inline constexpr std::array<int, A2LayerCount> A2LayerDilations {
    1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239
};

// The FiLM points of a layer array that must all be inactive, in the order they are tested.
inline constexpr std::array<const char*, 8> A2FilmKeys {
    // clang-format off
    "conv_pre_film",      "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
    "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film"
};

// True when the WaveNet "config" object is exactly the A2 shape; then channels gets 8 or 3.
// Wrongly typed values raise the JSON library's errors instead of a false result.
bool matchesA2Shape (const nlohmann::json& config, int& channels);

// Throws std::runtime_error "create_a2_fast_config: config does not match A2 shape" unless the
// configuration matches; else an A2FastConfig with the channel count found.
std::unique_ptr<ModelConfig> create_a2_fast_config (const nlohmann::json& config);

// The configuration of the fixed-shape fast model: only its channel count.
class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig (int channelCount) : channels (channelCount) {}
    void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) override;
    // clang-format on

    int channels;
};
} // namespace nam::wavenet::a2_fast
