#pragma once

#include "nam/Dsp.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nam
{
// A parsed architecture configuration: builds its model from the flat weight list.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    virtual void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) = 0;
};

// The top level of a model document, handed to loadModelFromRecord.
struct ModelRecord
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expectedSampleRate = -1.0;
};

using ConfigParser = std::function<std::unique_ptr<ModelConfig> (const nlohmann::json& config, double expectedSampleRate)>;

// Called from the architectures' static initialisers only. Throws std::runtime_error
// "Config parser already registered for: <name>" for a second registration of a name.
void registerConfigParser (const std::string& name, ConfigParser parser);

// Reads a whole model document and builds its model into out.
void loadModelFromJson (std::unique_ptr<DSP>& out, const nlohmann::json& model);
// Builds the model of a record the caller assembled; takes the record's weights.
void loadModelFromRecord (std::unique_ptr<DSP>& out, ModelRecord& record);

struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

enum class VersionSupport : int
{
    Unsupported = 0,
    PartiallySupported = 1,
    FullySupported = 2
};

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual VersionSupport check (const std::string& version) = 0;
};

// Parses "major.minor.patch"; throws std::invalid_argument or std::out_of_range.
Version parseVersion (const std::string& text);

// Returns silently, writes the partial-support warning line to std::cerr, or throws
// std::runtime_error for an unsupported version.
void checkModelVersion (std::string version);
} // namespace nam
