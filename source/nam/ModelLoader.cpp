/*
 * Turns a model document into a running model. It checks the version against every registered
 * version checker, bounds the document's nesting, and copies the config, weights and metadata into
 * a ModelRecord. It then hands the record to the parser registered under the architecture name.
 * The parsed ModelConfig builds the model from the weights, and the metadata levels are applied
 * afterwards. Parsers register from static initialisers, and a per-thread counter limits how
 * deeply loads may nest.
 */
#include "nam/ModelLoader.h"

#include "nam/JsonNumbers.h"
#include "nam/WaveNetConfig.h"
#include "nam/architectures/ContainerModel.h"
#include "nam/architectures/ConvNet.h"
#include "nam/architectures/Linear.h"
#include "nam/architectures/Lstm.h"
#include "nam/architectures/Sequential.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nam
{
// The built-in architectures register from static initialisers in their own files. Naming their
// registration flags here, in the file every model load links, keeps a static link from
// dropping those files and with them the registrations.
extern const bool* const builtInArchitectureRegistrations[];
const bool* const builtInArchitectureRegistrations[] = {
    &wavenet::registerWaveNetArchitecture,
    &linear::registerLinearArchitecture,
    &container::registerContainerArchitecture,
    &lstm::registerLstmArchitecture,
    &convnet::registerConvNetArchitecture,
    &sequential::registerSequentialArchitecture,
};

namespace
{
using Registry = std::unordered_map<std::string, ConfigParser>;

Registry& configParserRegistry()
{
    // A function-local static is built on its first call, so registrations from other files'
    // static initialisers find it constructed whatever the initialisation order.
    static Registry registry;
    return registry;
}

// Condition models and containers load sub-models through the loader; bound the nesting so a
// hostile file cannot exhaust the stack.
constexpr int maxModelNesting = 32;
thread_local int modelNesting = 0;

struct NestingGuard
{
    NestingGuard()
    {
        // The check comes before the increment, and a throwing constructor runs no destructor, so
        // the counter stays balanced; the 33rd nested load on one thread throws.
        if (modelNesting >= maxModelNesting)
            throw std::runtime_error ("Model loader: models nested more than " + std::to_string (maxModelNesting) + " deep");
        ++modelNesting;
    }
    ~NestingGuard() { --modelNesting; }
    NestingGuard (const NestingGuard&) = delete;
    NestingGuard& operator= (const NestingGuard&) = delete;
};

// Copying and comparing JSON values recurses once per level; refuse documents deep enough to
// exhaust the stack before anything copies them. Real model files are a few levels deep.
constexpr int maxDocumentDepth = 512;

void checkDocumentDepth (const nlohmann::json& document)
{
    // The walk uses an explicit stack rather than recursion, so the check itself cannot exhaust
    // the stack; the root counts as depth 1.
    std::vector<std::pair<const nlohmann::json*, int>> pending { { &document, 1 } };
    while (! pending.empty())
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        // Scalars add no deeper level, so only an object or array past the limit throws: 512
        // nested arrays pass and 513 are refused.
        if (! value->is_structured())
            continue;
        if (depth > maxDocumentDepth)
            throw std::runtime_error ("Corrupted model file is nested more than " + std::to_string (maxDocumentDepth) + " levels deep.");
        for (const auto& child : *value)
            pending.emplace_back (&child, depth + 1);
    }
}

// The regex engine recurses per character; a text this long cannot be a real version anyway.
constexpr size_t maxVersionLength = 256;

// Compares major, then minor, then patch, and returns -1, 0 or 1 as a three-way comparison.
int compareVersions (const Version& a, const Version& b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    return 0;
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    VersionSupport check (const std::string& version) override
    {
        static const std::regex pattern (R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
        // Anything but three runs of digits separated by dots, such as "0.6" or "v0.6.0", is
        // unsupported before any parsing is tried.
        if (version.size() > maxVersionLength || ! std::regex_match (version, pattern))
            return VersionSupport::Unsupported;

        const Version parsed = parseVersion (version);
        const Version upper = parseVersion ("0.7.0");
        const Version lower = parseVersion ("0.5.0");

        // Worked cases: 0.4.9 is below 0.5.0 and unsupported; 0.6.5 and 0.7.0 are fully supported;
        // 0.7.3 is partially supported; the next test makes 0.8.0 and 1.0.0 unsupported.
        if (compareVersions (parsed, lower) < 0)
            return VersionSupport::Unsupported;
        if (parsed.major > upper.major || parsed.minor > upper.minor)
            return VersionSupport::Unsupported;
        if (parsed.major == upper.major && parsed.minor == upper.minor && parsed.patch > upper.patch)
            return VersionSupport::PartiallySupported;
        return VersionSupport::FullySupported;
    }
};

std::mutex& versionMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Built on first use, with the version mutex held.
std::vector<std::shared_ptr<IVersionSupportChecker>>& versionCheckers()
{
    static std::vector<std::shared_ptr<IVersionSupportChecker>> checkers { std::make_shared<CoreVersionSupportChecker>() };
    return checkers;
}

// Maps std::stoi's exceptions to the same types carrying the whole version text; for example, the
// empty patch of "1.2" gives "Invalid version string: 1.2".
int parseVersionPart (const std::string& part, const std::string& text)
{
    try
    {
        return std::stoi (part, nullptr, 10);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument ("Invalid version string: " + text);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range ("Version string out of range: " + text);
    }
}

// The document's member; a non-object document raises the library's type_error 305.
const nlohmann::json& requiredMember (const nlohmann::json& document, const char* key)
{
    if (! document.is_object())
        return document[key];
    const auto found = document.find (key);
    if (found == document.end())
        throw std::runtime_error (std::string ("Corrupted model file is missing ") + key + ".");
    return *found;
}

struct ModelMetadata
{
    std::optional<double> loudness, inputLevel, outputLevel;
};

std::optional<double> metadataNumber (const nlohmann::json& metadata, const char* key)
{
    const auto found = metadata.find (key);
    // A missing or null entry leaves the level unset rather than failing the load.
    if (found == metadata.end() || found->is_null())
        return std::nullopt;
    return json_numbers::readStrictNumber (*found);
}

ModelMetadata readMetadata (const nlohmann::json& metadata)
{
    ModelMetadata values;
    // Metadata that is not an object, including the null of an absent entry, yields no levels.
    if (metadata.is_object())
    {
        values.loudness = metadataNumber (metadata, "loudness");
        values.inputLevel = metadataNumber (metadata, "input_level_dbu");
        values.outputLevel = metadataNumber (metadata, "output_level_dbu");
    }
    return values;
}
} // namespace

void registerConfigParser (const std::string& name, ConfigParser parser)
{
    auto& registry = configParserRegistry();
    // A duplicate name throws instead of replacing the first parser.
    if (registry.count (name) != 0)
        throw std::runtime_error ("Config parser already registered for: " + name);
    registry.emplace (name, std::move (parser));
}

Version parseVersion (const std::string& text)
{
    std::istringstream stream (text);
    std::string major, minor, patch;
    std::getline (stream, major, '.');
    std::getline (stream, minor, '.');
    std::getline (stream, patch);

    Version version;
    version.major = parseVersionPart (major, text);
    version.minor = parseVersionPart (minor, text);
    version.patch = parseVersionPart (patch, text);
    // std::stoi accepts a sign, so "-1.0.0" parses and must be refused here.
    if (version.major < 0 || version.minor < 0 || version.patch < 0)
        throw std::invalid_argument ("Negative version component: " + text);
    return version;
}

void checkModelVersion (std::string version)
{
    // The enum orders Unsupported < PartiallySupported < FullySupported, so the maximum keeps the
    // most permissive verdict any checker gives; if every checker says Unsupported, it stays
    // Unsupported.
    auto support = VersionSupport::Unsupported;
    {
        // The lock covers building the checker list on first use and every check call.
        const std::lock_guard<std::mutex> lock (versionMutex());
        for (const auto& checker : versionCheckers())
            support = std::max (support, checker->check (version));
    }

    if (support == VersionSupport::PartiallySupported)
    {
        // One write per line, so that loads on several threads never interleave their lines.
        std::cerr << ("Model config is a partially-supported version " + version + ". Continuing with partial support.\n") << std::flush;
        return;
    }
    if (support == VersionSupport::Unsupported)
        throw std::runtime_error ("Model config is an unsupported version " + version + ".");
}

void loadModelFromJson (std::unique_ptr<DSP>& out, const nlohmann::json& model)
{
    checkModelVersion (requiredMember (model, "version").get<std::string>());

    // This runs before the config is copied into the record, because copying recurses once per
    // level.
    checkDocumentDepth (model);

    ModelRecord record;
    record.config = requiredMember (model, "config");

    const auto weights = model.find ("weights");
    if (weights == model.end())
        throw std::runtime_error ("Corrupted model file is missing weights.");
    // Converting to floats throws the library's type error if the weights are not an array of
    // numbers.
    record.weights = weights->get<std::vector<float>>();

    record.version = requiredMember (model, "version").get<std::string>();
    record.architecture = requiredMember (model, "architecture").get<std::string>();
    if (const auto metadata = model.find ("metadata"); metadata != model.end())
        record.metadata = *metadata;
    if (const auto sampleRate = model.find ("sample_rate"); sampleRate != model.end())
        record.expectedSampleRate = json_numbers::readStrictNumber (*sampleRate);

    loadModelFromRecord (out, record);
}

void loadModelFromRecord (std::unique_ptr<DSP>& out, ModelRecord& record)
{
    // The guard is held for the whole load, so a condition model or container that loads its own
    // sub-model through here counts one level deeper.
    const NestingGuard nesting;

    // The check is repeated here because a caller may assemble a record without going through
    // loadModelFromJson.
    checkModelVersion (record.version);
    checkDocumentDepth (record.config);
    const ModelMetadata metadata = readMetadata (record.metadata);

    const auto& registry = configParserRegistry();
    const auto parser = registry.find (record.architecture);
    if (parser == registry.end())
        throw std::runtime_error ("No config parser registered for architecture: " + record.architecture);

    std::unique_ptr<ModelConfig> config = parser->second (record.config, record.expectedSampleRate);
    if (config == nullptr)
        throw std::runtime_error ("No config parsed for architecture: " + record.architecture);
    // The weights move into the model builder; clearing leaves the record's moved-from vector in a
    // known empty state.
    config->create (out, std::move (record.weights), record.expectedSampleRate);
    record.weights.clear();

    if (out == nullptr)
        throw std::runtime_error ("No model created for architecture: " + record.architecture);
    // Levels are applied only once a model exists; readMetadata ran earlier, so a bad metadata
    // number fails before any model is built.
    if (metadata.loudness)
        out->setLoudness (*metadata.loudness);
    if (metadata.inputLevel)
        out->setInputLevelDbu ((float) *metadata.inputLevel);
    if (metadata.outputLevel)
        out->setOutputLevelDbu ((float) *metadata.outputLevel);
}
} // namespace nam
