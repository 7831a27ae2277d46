#pragma once

#include "nam/Activations.h"
#include "nam/Dsp.h"
#include "nam/ModelLoader.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nam::wavenet
{
enum class GatingMode : int
{
    None = 0,
    Gated = 1,
    Blended = 2
};

struct FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

// The parameters of one layer array: one layer per dilation, one entry per layer in every list.
// Filled with designated initializers; whoever fills one calls validate() before building from it.
struct LayerArrayParams
{
    // Throws std::invalid_argument when the per-layer lists disagree with the dilations, the
    // kernel-size list is empty or the head kernel size is below 1.
    void validate() const;

    int input_size = 0;
    int condition_size = 0;
    int head_size = 0;
    int head_dilation = 1;
    int head_kernel_size = 1;
    int channels = 0;
    int bottleneck = 0;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias = false;
    int groups_input = 1;
    int groups_input_mixin = 1;
    Layer1x1Params layer1x1_params;
    Head1x1Params head1x1_params;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    FiLMParams conv_pre_film_params;
    FiLMParams conv_post_film_params;
    FiLMParams input_mixin_pre_film_params;
    FiLMParams input_mixin_post_film_params;
    FiLMParams activation_pre_film_params;
    FiLMParams activation_post_film_params;
    FiLMParams layer1x1_post_film_params;
    FiLMParams head1x1_post_film_params;
};

// The post-stack head: a chain of convolutions after the last layer array.
struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation_config;
};

// The general WaveNet configuration parsed from a "config" object.
class WaveNetConfig : public ModelConfig
{
public:
    WaveNetConfig (const nlohmann::json& config, double expectedSampleRate);
    ~WaveNetConfig() override;

    // Builds the WaveNet model; takes condition_dsp and head_params over (one create per config).
    void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 0.0f;
    bool with_head = false;
    std::optional<HeadParams> head_params;
    std::unique_ptr<DSP> condition_dsp;
};

// The "WaveNet" parser: dispatches to the width-selectable, the A2 fast or the general
// configuration.
std::unique_ptr<ModelConfig> parseWaveNetConfig (const nlohmann::json& config, double expectedSampleRate);

FiLMParams readFiLMParams (const nlohmann::json& layer, const std::string& key);

// True once the static registration of the "WaveNet" parser has run. The loader refers to it so
// that a static link cannot drop the registration.
extern const bool registerWaveNetArchitecture;
} // namespace nam::wavenet
