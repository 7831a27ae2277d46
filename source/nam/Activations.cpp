/*
 * Implements in-place element-wise activations, a process-wide map from names to shared static
 * instances, and the path from a model file's activation setting to an Activation object. The
 * matrix overloads reduce to the raw float loop of each subclass, either in one pass or column by
 * column. parseActivationConfig turns a JSON string or object into an ActivationConfig holding a
 * type and optional parameters. getActivation then returns a registry instance for the
 * parameterless kinds and for LeakyReLU without a slope, and builds a new object whenever
 * parameters matter. PReLU and LeakyHardtanh are always built new.
 */
#include "nam/Activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nam::activations
{
// Audio thread (every apply below).
void Activation::apply (Eigen::Ref<Eigen::MatrixXf> block) const
{
    // An outer stride equal to the row count means the columns sit back to back, so the whole
    // block is one contiguous run. For example, leftCols(4) of a 16-row matrix gives 64 floats in
    // a single call. Otherwise, such as with a row sub-block, each column is passed on its own.
    if (block.outerStride() == block.rows())
    {
        apply (block.data(), (int) (block.rows() * block.cols()));
        return;
    }
    for (Eigen::Index c = 0; c < block.cols(); ++c)
        apply (block.col (c).data(), (int) block.rows());
}

void Activation::apply (Eigen::MatrixXf& matrix) const
{
    // Wrapping the matrix in a Ref sends it through the virtual block overload, so a subclass that
    // overrides that overload also covers whole matrices.
    apply (Eigen::Ref<Eigen::MatrixXf> (matrix));
}

void Activation::applyPerChannel (Eigen::Ref<Eigen::MatrixXf> matrix) const
{
    // By default every row is treated alike, so this is the plain element-wise path; only PReLU
    // overrides it.
    apply (matrix);
}

void ActivationTanh::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = std::tanh (data[i]);
}

void ActivationHardTanh::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = std::min (1.0f, std::max (-1.0f, data[i]));
}

void ActivationFastTanh::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        // A ratio of polynomials in x and |x|, computed per element with no exp or tanh call.
        const float a = std::abs (x);
        const float x2 = x * x;
        data[i] = x * (2.4555075f + 2.4555075f * a + x2 * (0.89322984f + 0.82122666f * a))
                  / (2.4450665f + (2.4450665f + x2) * std::abs (x + 0.8146427f * x * a));
    }
}

void ActivationReLU::apply (float* data, int count) const
{
    // The comparison is false for NaN, so NaN inputs come out as 0.
    for (int i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply (float* data, int count) const
{
    // The slope is fixed at construction; the registry instance uses 0.01.
    for (int i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : data[i] * negativeSlope;
}

ActivationPReLU::ActivationPReLU (std::vector<float> slopes) : negativeSlopes (std::move (slopes))
{
    if (negativeSlopes.empty())
        throw std::invalid_argument ("PReLU: at least one negative slope is required");
}

void ActivationPReLU::apply (float* data, int count) const
{
    // The slope index is the element's position in this flat run modulo the slope count, not its
    // channel. With one slope every element uses it; with 3 slopes, element 4 uses slope 1. The
    // constructor rejects an empty list, so the modulo never divides by zero.
    const size_t n = negativeSlopes.size();
    for (int i = 0; i < count; ++i)
        if (! (data[i] > 0.0f))
            data[i] *= negativeSlopes[(size_t) i % n];
}

void ActivationPReLU::applyPerChannel (Eigen::Ref<Eigen::MatrixXf> matrix) const
{
    const size_t n = negativeSlopes.size();
    // Here the slope is picked by row, wrapping around; with 2 slopes, row 3 uses slope 1.
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
        for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        {
            float& x = matrix (r, c);
            if (! (x > 0.0f))
                x *= negativeSlopes[(size_t) r % n];
        }
}

void ActivationSigmoid::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = 1.0f / (1.0f + std::exp (-data[i]));
}

void ActivationSwish::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = data[i] * (1.0f / (1.0f + std::exp (-data[i])));
}

void ActivationHardSwish::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        const float shifted = x + 3.0f;
        // The shifted value is clamped to [0, 6], multiplied by x and scaled by one sixth. For
        // example, x = -1 gives shifted 2 and a result of -1/3, and x = 4 gives 6 and a result of
        // 4.
        const float clipped = shifted >= 0.0f ? std::min (6.0f, shifted) : 0.0f;
        data[i] = (x * clipped) * 0.16666667f;
    }
}

void ActivationLeakyHardTanh::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        // Values inside [minVal, maxVal] are left as they are. Outside that range the line
        // continues with a reduced slope. With the defaults, x = -3 gives -1 + (-2)(0.01) = -1.02.
        if (x < minVal)
            data[i] = minVal + (x - minVal) * minSlope;
        else if (x > maxVal)
            data[i] = maxVal + (x - maxVal) * maxSlope;
    }
}

void ActivationSoftsign::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = data[i] / (1.0f + std::abs (data[i]));
}

std::shared_ptr<Activation> make_singleton_ptr (Activation& activation)
{
    // The no-op deleter means no copy of this pointer ever deletes the static object, which lives
    // until program exit.
    return std::shared_ptr<Activation> (&activation, [] (Activation*) {});
}

namespace
{
using Registry = std::unordered_map<std::string, std::shared_ptr<Activation>>;

void initActivationRegistry (Registry& registry)
{
    // Function-local statics are constructed once; every registry entry points at one of these for
    // the whole run.
    static ActivationTanh tanh;
    static ActivationHardTanh hardTanh;
    static ActivationFastTanh fastTanh;
    static ActivationReLU relu;
    static ActivationLeakyReLU leakyRelu (0.01f);
    static ActivationSigmoid sigmoid;
    static ActivationSwish swish;
    static ActivationHardSwish hardSwish;
    static ActivationLeakyHardTanh leakyHardTanh (-1.0f, 1.0f, 0.01f, 0.01f);
    static ActivationPReLU prelu (std::vector<float> { 0.01f });
    static ActivationSoftsign softsign;

    registry.emplace ("Tanh", make_singleton_ptr (tanh));
    registry.emplace ("Hardtanh", make_singleton_ptr (hardTanh));
    registry.emplace ("Fasttanh", make_singleton_ptr (fastTanh));
    registry.emplace ("ReLU", make_singleton_ptr (relu));
    registry.emplace ("LeakyReLU", make_singleton_ptr (leakyRelu));
    registry.emplace ("Sigmoid", make_singleton_ptr (sigmoid));
    registry.emplace ("SiLU", make_singleton_ptr (swish));
    registry.emplace ("Hardswish", make_singleton_ptr (hardSwish));
    registry.emplace ("LeakyHardtanh", make_singleton_ptr (leakyHardTanh));
    registry.emplace ("PReLU", make_singleton_ptr (prelu));
    registry.emplace ("Softsign", make_singleton_ptr (softsign));
}

// Filled at load time, so that later lookups from any thread only read it.
const bool activationRegistryFilled = ! activationRegistry().empty();

const std::unordered_map<std::string, ActivationType>& activationNameTable()
{
    // Both "LeakyHardtanh" and "LeakyHardTanh" map to the same kind. This table, not the registry,
    // decides which names parse.
    static const std::unordered_map<std::string, ActivationType> table {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    return table;
}

ActivationType lookUpActivationName (const std::string& name)
{
    const auto& table = activationNameTable();
    const auto found = table.find (name);
    if (found == table.end())
        throw std::runtime_error ("Unknown activation type: " + name);
    return found->second;
}

float floatOr (const nlohmann::json& object, const char* key, float fallback)
{
    // An absent key yields the fallback. A present value that is not a number raises the JSON
    // library's error.
    return object.contains (key) ? object.at (key).get<float>() : fallback;
}

std::shared_ptr<Activation> registryEntry (const char* name)
{
    // at() throws std::out_of_range for a name that is not registered. Each name that
    // getActivation passes is one of those emplaced above.
    return activationRegistry().at (name);
}
} // namespace

const std::unordered_map<std::string, std::shared_ptr<Activation>>& activationRegistry()
{
    // The lambda runs on the first call only; C++ makes initializing a function-local static
    // thread-safe, and the result is read-only afterwards.
    static const Registry registry = [] {
        Registry filled;
        initActivationRegistry (filled);
        return filled;
    }();
    return registry;
}

ActivationConfig parseActivationConfig (const nlohmann::json& value)
{
    ActivationConfig config;

    if (value.is_string())
    {
        // A bare name sets only the type. Every parameter stays empty, so getActivation falls back
        // to its defaults.
        config.type = lookUpActivationName (value.get<std::string>());
        return config;
    }

    if (! value.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");

    if (! value.contains ("type"))
        throw std::runtime_error ("Invalid activation config: object has no \"type\"");
    // A "type" that is not a string raises the JSON library's error; an unknown name throws
    // std::runtime_error.
    config.type = lookUpActivationName (value.at ("type").get<std::string>());

    switch (config.type)
    {
        case ActivationType::LeakyReLU:
            config.negativeSlope = floatOr (value, "negative_slope", 0.01f);
            break;
        case ActivationType::LeakyHardtanh:
            config.minVal = floatOr (value, "min_val", -1.0f);
            config.maxVal = floatOr (value, "max_val", 1.0f);
            config.minSlope = floatOr (value, "min_slope", 0.01f);
            config.maxSlope = floatOr (value, "max_slope", 0.01f);
            break;
        case ActivationType::PReLU:
            // When both keys are present, "negative_slope" wins. When neither is present, both
            // stay empty and getActivation uses a single 0.01 slope.
            if (value.contains ("negative_slope"))
                config.negativeSlope = value.at ("negative_slope").get<float>();
            else if (value.contains ("negative_slopes"))
            {
                config.negativeSlopes = value.at ("negative_slopes").get<std::vector<float>>();
                // An empty list is refused here with std::runtime_error; the ActivationPReLU
                // constructor would otherwise throw std::invalid_argument later.
                if (config.negativeSlopes->empty())
                    throw std::runtime_error ("Invalid activation config: PReLU negative_slopes must not be empty");
            }
            break;
        // Other kinds ignore any extra keys in the object.
        default:
            break;
    }
    return config;
}

std::shared_ptr<Activation> getActivation (const ActivationConfig& config)
{
    switch (config.type)
    {
        case ActivationType::Tanh: return registryEntry ("Tanh");
        case ActivationType::Hardtanh: return registryEntry ("Hardtanh");
        case ActivationType::Fasttanh: return registryEntry ("Fasttanh");
        case ActivationType::ReLU: return registryEntry ("ReLU");
        case ActivationType::Sigmoid: return registryEntry ("Sigmoid");
        case ActivationType::SiLU: return registryEntry ("SiLU");
        case ActivationType::Hardswish: return registryEntry ("Hardswish");
        case ActivationType::Softsign: return registryEntry ("Softsign");
        case ActivationType::LeakyReLU:
            // A given slope gets a private instance. Without one, every caller shares the
            // registry's 0.01 instance.
            if (config.negativeSlope)
                return std::make_shared<ActivationLeakyReLU> (*config.negativeSlope);
            return registryEntry ("LeakyReLU");
        case ActivationType::PReLU:
            if (config.negativeSlopes)
                return std::make_shared<ActivationPReLU> (*config.negativeSlopes);
            // Each call returns a new object, even for the default single 0.01 slope.
            return std::make_shared<ActivationPReLU> (std::vector<float> { config.negativeSlope.value_or (0.01f) });
        case ActivationType::LeakyHardtanh:
            return std::make_shared<ActivationLeakyHardTanh> (config.minVal.value_or (-1.0f),
                                                              config.maxVal.value_or (1.0f),
                                                              config.minSlope.value_or (0.01f),
                                                              config.maxSlope.value_or (0.01f));
    }
    // Reached only for a type value outside the enumerators, such as an int 11 cast to
    // ActivationType; callers receive an empty pointer.
    return {};
}
} // namespace nam::activations
