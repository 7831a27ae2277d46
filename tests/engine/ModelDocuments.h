/*
 * Builds small JSON model documents for the architecture tests. modelDocument wraps an
 * architecture name, a config object and a flat weight list under a fixed version string. The
 * LSTM, ConvNet and Sequential helpers each fill in their own config keys and pass the result
 * through it.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Small model documents for the architecture tests.
namespace velmora::test
{
inline nlohmann::json modelDocument (const std::string& architecture, nlohmann::json config, std::vector<float> weights)
{
    // clang-format off
    return { { "version", "0.5.4" }, { "architecture", architecture }, { "config", std::move (config) },
             { "weights", std::move (weights) } };
    // clang-format on
}

// The input size is always 1. The caller gives the layers, hidden size, weights and, optionally,
// the output channels.
inline nlohmann::json lstmDocument (int layers, int hidden, std::vector<float> weights, int outChannels = 1)
{
    // clang-format off
    return modelDocument ("LSTM", { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", hidden },
                                    { "out_channels", outChannels } },
                          std::move (weights));
    // clang-format on
}

inline nlohmann::json convNetDocument (int channels, std::vector<int> dilations, bool batchnorm, std::vector<float> weights,
                                       const nlohmann::json& activation = "ReLU")
{
    // clang-format off
    return modelDocument ("ConvNet", { { "channels", channels }, { "dilations", std::move (dilations) },
                                       { "batchnorm", batchnorm }, { "activation", activation } },
                          std::move (weights));
    // clang-format on
}

inline nlohmann::json sequentialDocument (std::vector<nlohmann::json> children)
{
    // The child documents go inside config under "models", and the Sequential document's own
    // weight list is empty.
    return modelDocument ("Sequential", { { "models", std::move (children) } }, {});
}
} // namespace velmora::test
