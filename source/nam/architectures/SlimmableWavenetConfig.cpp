/*
 * Builds a SlimmableWavenet from a WaveNet config, which may be wrapped under "model". The WaveNet
 * parser reads the layer arrays, and each entry of "layers" is read again for its "slimmable"
 * block to get that array's list of allowed widths. An entry without such a block gets an empty
 * list, and one with a block but no "allowed_channels" gets every width from 1 to its "channels".
 * Any method other than "slice_channels_uniform" throws std::runtime_error.
 */
#include "nam/architectures/SlimmableWavenetConfig.h"

#include "nam/JsonNumbers.h"
#include "nam/WaveNetConfig.h"
#include "nam/architectures/SlimmableWavenet.h"

#include <stdexcept>
#include <string>

namespace nam::slimmable_wavenet
{
using nlohmann::json;

namespace
{
// Every value of "allowed_channels": an array's elements, an object's member values, or a single
// number; null gives none.
std::vector<int> readAllowedChannels (const json& value)
{
    // Each value goes through readInt. An object gives its member values in nlohmann's sorted key
    // order, so {"b":4,"a":2} yields [2,4].
    std::vector<int> list;
    if (value.is_array() || value.is_object())
        for (const auto& element : value)
            list.push_back (json_numbers::readInt (element));
    else if (! value.is_null())
        list.push_back (json_numbers::readInt (value));
    return list;
}

std::vector<int> allowedChannelsOf (const json& layer)
{
    // A layer that is not an object, or whose "slimmable" is absent or not an object, yields an
    // empty list.
    if (! layer.is_object() || ! layer.contains ("slimmable") || ! layer.at ("slimmable").is_object())
        return {};
    const json& slimmable = layer.at ("slimmable");
    // A missing "method" reads as the empty string and so throws with an empty name in the
    // message.
    const auto method = slimmable.value ("method", std::string());
    if (method != "slice_channels_uniform")
        throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");

    if (slimmable.contains ("kwargs") && slimmable.at ("kwargs").is_object()
        && slimmable.at ("kwargs").contains ("allowed_channels"))
        return readAllowedChannels (slimmable.at ("kwargs").at ("allowed_channels"));

    // Without an explicit list, every width is allowed: "channels" 4 gives [1,2,3,4], and 0 or
    // less gives none.
    std::vector<int> list;
    const int channels = json_numbers::readInt (layer.at ("channels"));
    for (int c = 1; c <= channels; ++c)
        list.push_back (c);
    return list;
}
} // namespace

void SlimmableWavenetConfig::create (std::unique_ptr<DSP>& out, std::vector<float> weights, double rate)
{
    // The wrapped or bare config is copied, so both the parser and the loop below read that one
    // value.
    const json wavenet = config.is_object() && config.contains ("model") ? config.at ("model") : config;
    wavenet::WaveNetConfig parsed (wavenet, rate);

    // One list per entry of "layers", in that array's order, so list l belongs to the l-th layer
    // entry.
    std::vector<std::vector<int>> allowed;
    for (const auto& layer : wavenet.at ("layers"))
        allowed.push_back (allowedChannelsOf (layer));

    // Stays a null json when "condition_dsp" is absent or null.
    json conditionConfig;
    if (wavenet.contains ("condition_dsp") && ! wavenet.at ("condition_dsp").is_null())
        conditionConfig = wavenet.at ("condition_dsp");

    // The rate passed to create is used here, not the stored expectedSampleRate member.
    out = std::make_unique<SlimmableWavenet> (std::move (parsed.layer_array_params), std::move (allowed),
                                              parsed.in_channels, parsed.head_scale, parsed.with_head,
                                              std::move (conditionConfig), std::move (weights), rate);
}
} // namespace nam::slimmable_wavenet
