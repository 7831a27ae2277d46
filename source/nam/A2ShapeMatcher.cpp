/*
 * Decides whether a parsed model configuration has exactly the one shape the fast model handles:
 * one layer array with one input channel, 8 or 3 channels equal to the bottleneck, the expected
 * kernel sizes and dilations, LeakyReLU with slope 0.01 on every layer, no gating, an active
 * ungrouped layer 1x1, inactive FiLM and head 1x1, and a 16-tap biased head with one output.
 * matchesA2Shape runs the checks in order, each helper testing one key, and returns false at the
 * first mismatch. create_a2_fast_config turns a mismatch into an exception and otherwise builds a
 * config carrying the channel count.
 */
#include "nam/A2ShapeMatcher.h"

#include "nam/JsonNumbers.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nam::wavenet::a2_fast
{
using json_numbers::readIntOr;
using nlohmann::json;

namespace
{
// A missing key and an explicit null count the same, so a config may omit the key or write null.
bool absentOrNull (const json& object, const char* key)
{
    const auto found = object.find (key);
    return found == object.end() || found->is_null();
}

// An integer JSON number equal to expected; compared in 64 bits so no huge value wraps onto it.
bool integerEquals (const json& value, int expected)
{
    // Example: an unsigned 4294967304 is compared as 64 bits and does not equal 8, where a 32-bit
    // cast would drop the high bit and match.
    if (value.is_number_unsigned())
        return value.get<uint64_t>() == (uint64_t) expected;
    if (value.is_number_integer())
        return value.get<int64_t>() == (int64_t) expected;
    return false;
}

template <size_t N>
bool integerListEquals (const json& layer, const char* key, const std::array<int, N>& expected)
{
    const auto found = layer.find (key);
    if (found == layer.end() || ! found->is_array() || found->size() != N)
        return false;
    for (size_t i = 0; i < N; ++i)
        if (! integerEquals ((*found)[i], expected[i]))
            return false;
    return true;
}

bool activationsMatch (const json& layer)
{
    const auto found = layer.find ("activation");
    if (found == layer.end() || ! found->is_array() || found->size() != (size_t) A2LayerCount)
        return false;
    for (const auto& activation : *found)
    {
        if (! activation.is_object() || activation.value ("type", std::string()) != "LeakyReLU")
            return false;
        const float slope = activation.value ("negative_slope", 0.0f);
        // Written as a negated <= so that a NaN slope, for which every comparison is false, is
        // rejected; an absent slope defaults to 0 and fails too.
        if (! (std::abs (slope - 0.01f) <= 1e-7f))
            return false;
    }
    return true;
}

// Absent, null, or an array of exactly A2LayerCount elements that all satisfy the test.
template <typename ElementTest>
bool absentNullOrUniformList (const json& layer, const char* key, ElementTest test)
{
    const auto found = layer.find (key);
    if (found == layer.end() || found->is_null())
        return true;
    if (! found->is_array())
        return false;
    for (const auto& element : *found)
        if (! test (element))
            return false;
    // The length is checked after the elements, so an empty array passes the loop and then fails
    // here, as does an array of the wrong length whose elements all pass.
    return found->size() == (size_t) A2LayerCount;
}

bool filmInactive (const json& layer, const char* key)
{
    const auto found = layer.find (key);
    // A false boolean counts as inactive; an object is inactive unless its "active" is true; any
    // other value, such as true or a number, fails.
    if (found == layer.end() || found->is_null() || (found->is_boolean() && ! found->get<bool>()))
        return true;
    return found->is_object() && ! found->value ("active", false);
}
} // namespace

bool matchesA2Shape (const json& cfg, int& channels)
{
    if (! cfg.is_object())
        return false;
    const auto layers = cfg.find ("layers");
    if (layers == cfg.end() || ! layers->is_array() || layers->size() != 1)
        return false;
    if (! absentOrNull (cfg, "head") || ! absentOrNull (cfg, "condition_dsp"))
        return false;
    const auto headScale = cfg.find ("head_scale");
    if (headScale == cfg.end() || ! headScale->is_number())
        return false;
    // An absent in_channels defaults to 1 and passes.
    if (readIntOr (cfg, "in_channels", 1) != 1)
        return false;

    const json& layer = (*layers)[0];
    if (readIntOr (layer, "input_size", 0) != 1 || readIntOr (layer, "condition_size", 0) != 1)
        return false;

    const int c = readIntOr (layer, "channels", 0);
    // An absent channels reads as 0 and fails the 8 or 3 test even when bottleneck is also absent.
    if (readIntOr (layer, "bottleneck", 0) != c || (c != 8 && c != 3))
        return false;

    if (! integerListEquals (layer, "kernel_sizes", A2LayerKernelSizes) || ! integerListEquals (layer, "dilations", A2LayerDilations))
        return false;
    if (! activationsMatch (layer))
        return false;

    if (! absentNullOrUniformList (layer, "gating_mode", [] (const json& e) { return e.is_string() && e.get<std::string>() == "none"; }))
        return false;
    // Only an explicit true rejects; an absent or non-boolean gated passes.
    if (const auto gated = layer.find ("gated"); gated != layer.end() && gated->is_boolean() && gated->get<bool>())
        return false;
    if (! absentNullOrUniformList (layer, "secondary_activation", [] (const json& e) { return e.is_null(); }))
        return false;
    if (const auto head1x1 = layer.find ("head1x1"); head1x1 != layer.end() && head1x1->is_object() && head1x1->value ("active", false))
        return false;

    const auto layer1x1 = layer.find ("layer1x1");
    if (layer1x1 == layer.end() || ! layer1x1->is_object() || ! layer1x1->value ("active", false) || readIntOr (*layer1x1, "groups", 1) != 1)
        return false;

    const auto head = layer.find ("head");
    if (head == layer.end() || ! head->is_object())
        return false;
    // An absent head_dilation defaults to 1 and passes, but bias must be present and true.
    if (readIntOr (*head, "out_channels", 0) != 1 || readIntOr (*head, "kernel_size", 0) != 16
        || readIntOr (*head, "head_dilation", 1) != 1 || ! head->value ("bias", false))
        return false;

    for (const char* key : A2FilmKeys)
        if (! filmInactive (layer, key))
            return false;

    if (readIntOr (layer, "groups_input", 1) != 1 || readIntOr (layer, "groups_input_mixin", 1) != 1)
        return false;
    if (! absentOrNull (layer, "slimmable"))
        return false;

    // The out parameter is written only on success, so callers see it unchanged after a false
    // return.
    channels = c;
    return true;
}

std::unique_ptr<ModelConfig> create_a2_fast_config (const json& config)
{
    int channels = 0;
    if (! matchesA2Shape (config, channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    // Only the channel count is kept; the weights are checked against it later, when the model is
    // created.
    return std::make_unique<A2FastConfig> (channels);
}
} // namespace nam::wavenet::a2_fast
