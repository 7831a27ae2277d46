#pragma once

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nam::activations
{
// Element-wise activation, applied in place. Instances hold only constant parameters, so one
// instance may serve many layers and threads. Every apply runs on the audio thread.
class Activation
{
public:
    virtual ~Activation() = default;

    virtual void apply (float* data, int count) const = 0;
    // A column block of a column-major matrix (the layers pass leftCols/middleCols blocks).
    virtual void apply (Eigen::Ref<Eigen::MatrixXf> block) const;
    virtual void apply (Eigen::MatrixXf& matrix) const;
    // Rows are channels, columns frames; only PReLU treats rows differently.
    virtual void applyPerChannel (Eigen::Ref<Eigen::MatrixXf> matrix) const;
};

class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const override;
};

class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const override;
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU (float slope = 0.01f) : negativeSlope (slope) {}
    using Activation::apply;
    void apply (float* data, int count) const override;
    float getNegativeSlope() const noexcept { return negativeSlope; }

private:
    float negativeSlope;
};

class ActivationPReLU : public Activation
{
public:
    // Throws std::invalid_argument when no slope is given.
    explicit ActivationPReLU (std::vector<float> negativeSlopes);
    using Activation::apply;
    void apply (float* data, int count) const override;
    // Row r uses slope r; rows beyond the slope list wrap around rather than read past it.
    void applyPerChannel (Eigen::Ref<Eigen::MatrixXf> matrix) const override;
    const std::vector<float>& getNegativeSlopes() const noexcept { return negativeSlopes; }

private:
    std::vector<float> negativeSlopes;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const override;
};

class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh (float lower = -1.0f, float upper = 1.0f, float lowerSlope = 0.01f, float upperSlope = 0.01f)
        : minVal (lower), maxVal (upper), minSlope (lowerSlope), maxSlope (upperSlope) {}
    using Activation::apply;
    void apply (float* data, int count) const override;

    float getMinVal() const noexcept { return minVal; }
    float getMaxVal() const noexcept { return maxVal; }
    float getMinSlope() const noexcept { return minSlope; }
    float getMaxSlope() const noexcept { return maxSlope; }

private:
    float minVal, maxVal, minSlope, maxSlope;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const override;
};

enum class ActivationType : int
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10
};

// The parsed form of one activation setting of a model file.
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negativeSlope;
    std::optional<std::vector<float>> negativeSlopes;
    std::optional<float> minVal;
    std::optional<float> maxVal;
    std::optional<float> minSlope;
    std::optional<float> maxSlope;
};

// Accepts a name string or an object with "type" and the kind's parameters.
ActivationConfig parseActivationConfig (const nlohmann::json& value);

// Shared registry instance for parameterless kinds, a new object otherwise; empty for an
// unknown type number.
std::shared_ptr<Activation> getActivation (const ActivationConfig& config);

// A shared_ptr that refers to a static activation without owning it.
std::shared_ptr<Activation> make_singleton_ptr (Activation& activation);

// The process-wide name -> shared instance map, filled once before any model is built.
const std::unordered_map<std::string, std::shared_ptr<Activation>>& activationRegistry();
} // namespace nam::activations
