/*
 * Tests the activation functions. parseActivationConfig turns a name, or an object with a type and
 * parameters, into a config record, and getActivation turns that record into an object whose apply
 * rewrites float buffers or Eigen blocks in place. Results are compared with double-precision
 * formulas at fixed probe points. The tests also pin down edge values such as signed zero, NaN and
 * counts of zero or less. They cover which kinds share one registry instance and which get a new
 * one, how parameters are read and defaulted, how PReLU slopes cycle, and the exact text of parse
 * errors.
 */
#include "nam/Activations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using nam::activations::getActivation;
using nam::activations::parseActivationConfig;
using nlohmann::json;

namespace
{
// The probes straddle the breakpoints of the kinds below: ±3 for Hardswish, ±1 for the hardtanh
// variants, both signs of zero, a tiny positive value, and large magnitudes where tanh and sigmoid
// saturate.
const std::vector<float> probes { -12.0f, -5.0f, -3.0f, -2.5f, -1.0f, -0.3f, -0.0f, 0.0f, 1e-4f, 0.2f, 1.0f, 2.9f, 3.0f, 4.0f, 10.0f };

// Double-precision references of every kind, written from the definitions.
double fastTanhReference (double x)
{
    // A rational approximation computed in double. At x = 10 it gives about 1.00033 rather than 1,
    // since nothing clamps it; the named-value test checks that figure.
    const double a = std::abs (x);
    return x * (2.4555075 + 2.4555075 * a + x * x * (0.89322984 + 0.82122666 * a))
           / (2.4450665 + (2.4450665 + x * x) * std::abs (x + 0.8146427 * x * a));
}

// A setting, either a bare name or an object with parameters, paired with the double function the
// built activation must reproduce.
struct ActivationReference
{
    json setting;
    std::function<double (double)> function;
};

// Kinds without parameters use string settings, while the object settings check that given
// parameters (slope 0.2, a custom LeakyHardTanh range) are read. Plain LeakyReLU and PReLU are
// expected to use slope 0.01. The LeakyHardtanh string is expected to use bounds ±1 and slopes
// 0.01.
std::vector<ActivationReference> references()
{
    const auto sigmoid = [] (double x) { return 1.0 / (1.0 + std::exp (-x)); };
    return {
        // clang-format off
        { "Tanh", [] (double x) { return std::tanh (x); } },
        { "Hardtanh", [] (double x) { return std::min (1.0, std::max (-1.0, x)); } },
        { "Fasttanh", fastTanhReference },
        { "ReLU", [] (double x) { return x > 0 ? x : 0.0; } },
        { "LeakyReLU", [] (double x) { return x > 0 ? x : 0.01 * x; } },
        { { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }, [] (double x) { return x > 0 ? x : 0.2 * x; } },
        { "PReLU", [] (double x) { return x > 0 ? x : 0.01 * x; } },
        { "Sigmoid", sigmoid },
        { "SiLU", [sigmoid] (double x) { return x * sigmoid (x); } },
        { "Hardswish", [] (double x) { return x <= -3 ? 0.0 : x >= 3 ? x : x * (x + 3) / 6; } },
        { "LeakyHardtanh", [] (double x) { return x < -1 ? -1 + (x + 1) * 0.01 : x > 1 ? 1 + (x - 1) * 0.01 : x; } },
        { { { "type", "LeakyHardTanh" }, { "min_val", -0.5 }, { "max_val", 2.0 }, { "min_slope", 0.1 }, { "max_slope", 0.25 } },
          [] (double x) { return x < -0.5 ? -0.5 + (x + 0.5) * 0.1 : x > 2 ? 2 + (x - 2) * 0.25 : x; } },
        { "Softsign", [] (double x) { return x / (1 + std::abs (x)); } },
    };
}
} // namespace

TEST (NamActivations, ValuesMatchDoublePrecisionReferences)
{
    for (const auto& reference : references())
    {
        // Each setting is parsed and built the way a model file's setting would be. A null
        // activation ends the whole test, because ASSERT returns from the test body.
        const auto activation = getActivation (parseActivationConfig (reference.setting));
        ASSERT_NE (activation, nullptr) << reference.setting.dump();
        std::vector<float> values = probes;
        activation->apply (values.data(), (int) values.size());
        for (size_t i = 0; i < probes.size(); ++i)
        {
            // The tolerance is 2e-6 absolute for results up to magnitude 1 and 2e-6 relative
            // beyond that. At an expected value of 10, for example, the allowed error is 2e-5.
            const double expected = reference.function ((double) probes[i]);
            // clang-format on
            EXPECT_NEAR (values[i], expected, 2e-6 * std::max (1.0, std::abs (expected)))
                << reference.setting.dump() << " at " << probes[i];
        }
    }
}

TEST (NamActivations, NamedValuesAndSymmetry)
{
    const auto fastTanh = getActivation (parseActivationConfig ("Fasttanh"));
    // Fasttanh is odd, so negated inputs must give exactly negated outputs, not merely close ones.
    float x[] = { 1.0f, -1.0f, 10.0f, 0.37f, -0.37f };
    fastTanh->apply (x, 5);
    EXPECT_NEAR (x[0], 0.76184f, 1e-5f);
    EXPECT_EQ (x[1], -x[0]);
    EXPECT_NEAR (x[2], 1.00033f, 1e-5f); // not clamped
    EXPECT_EQ (x[4], -x[3]);

    const auto hardSwish = getActivation (parseActivationConfig ("Hardswish"));
    float h[] = { -1.0f, -3.0f, -7.0f, 5.0f };
    hardSwish->apply (h, 4);
    // Hardswish at -1 is -1 × 2 / 6 = -1/3. At -3 and below it is exactly 0, and at 5 it returns
    // the input.
    EXPECT_NEAR (h[0], -0.33333f, 1e-5f);
    EXPECT_EQ (h[1], 0.0f);
    EXPECT_EQ (h[2], 0.0f);
    EXPECT_NEAR (h[3], 5.0f, 5e-6f);
}

// ReLU maps -0 to +0 and NaN to 0, while LeakyReLU passes NaN through unchanged.
TEST (NamActivations, NegativeZeroAndNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float relu[] = { -0.0f, nan };
    getActivation (parseActivationConfig ("ReLU"))->apply (relu, 2);
    EXPECT_EQ (relu[0], 0.0f);
    EXPECT_FALSE (std::signbit (relu[0]));
    EXPECT_EQ (relu[1], 0.0f);

    float leaky[] = { nan };
    getActivation (parseActivationConfig ("LeakyReLU"))->apply (leaky, 1);
    EXPECT_TRUE (std::isnan (leaky[0]));
}

TEST (NamActivations, CountZeroOrNegativeChangesNothing)
{
    for (const auto& reference : references())
    {
        float value = -2.0f;
        const auto activation = getActivation (parseActivationConfig (reference.setting));
        // For every kind, a count of 0 or of -4 must leave the value exactly as it was.
        activation->apply (&value, 0);
        activation->apply (&value, -4);
        EXPECT_EQ (value, -2.0f) << reference.setting.dump();
    }
}

TEST (NamActivations, SharedAndNewInstances)
{
    const auto relu1 = getActivation (parseActivationConfig ("ReLU"));
    const auto relu2 = getActivation (parseActivationConfig ("ReLU"));
    // Parameterless names come back as the registry's own shared instance, so two lookups give the
    // same pointer.
    EXPECT_EQ (relu1.get(), relu2.get());
    EXPECT_EQ (relu1.get(), nam::activations::activationRegistry().at ("ReLU").get());

    const auto leakyString = getActivation (parseActivationConfig ("LeakyReLU"));
    EXPECT_EQ (leakyString.get(), nam::activations::activationRegistry().at ("LeakyReLU").get());
    // The LeakyReLU string shares the registry instance, but an object setting builds a new
    // instance even with no parameters. That instance carries the default slope 0.01.
    const auto leakyObject = getActivation (parseActivationConfig (json { { "type", "LeakyReLU" } }));
    EXPECT_NE (leakyObject.get(), leakyString.get());
    EXPECT_EQ (dynamic_cast<nam::activations::ActivationLeakyReLU&> (*leakyObject).getNegativeSlope(), 0.01f);

    // PReLU does not come from the registry: two calls give two separate instances, each with the
    // default slope list {0.01}.
    const auto prelu1 = getActivation (parseActivationConfig ("PReLU"));
    const auto prelu2 = getActivation (parseActivationConfig ("PReLU"));
    EXPECT_NE (prelu1.get(), prelu2.get());
    EXPECT_EQ (dynamic_cast<nam::activations::ActivationPReLU&> (*prelu1).getNegativeSlopes(), std::vector<float> { 0.01f });

    // LeakyHardtanh has a registry entry, yet the string setting still gets a new instance.
    const auto leakyHard = getActivation (parseActivationConfig ("LeakyHardtanh"));
    EXPECT_NE (leakyHard.get(), nam::activations::activationRegistry().at ("LeakyHardtanh").get());

    // The registry holds 11 entries; adding or removing a kind changes this count.
    EXPECT_EQ (nam::activations::activationRegistry().size(), 11u);
}

TEST (NamActivations, ParsedRecords)
{
    // With both keys present, negative_slope wins and negative_slopes is dropped, so the built
    // PReLU has the single slope 0.2.
    const auto both = parseActivationConfig (json::parse (R"({"type": "PReLU", "negative_slope": 0.2, "negative_slopes": [1, 2]})"));
    EXPECT_EQ (both.type, ActivationType::PReLU);
    EXPECT_EQ (both.negativeSlope, 0.2f);
    EXPECT_FALSE (both.negativeSlopes.has_value());
    EXPECT_EQ (dynamic_cast<nam::activations::ActivationPReLU&> (*getActivation (both)).getNegativeSlopes(), std::vector<float> { 0.2f });

    // List elements go through number conversion, under which true becomes 1.0.
    const auto list = parseActivationConfig (json::parse (R"({"type": "PReLU", "negative_slopes": [0.5, true]})"));
    EXPECT_EQ (list.negativeSlopes, (std::vector<float> { 0.5f, 1.0f }));

    // Only max_val is given, so the other three fields take their defaults: -1 and 0.01.
    const auto leakyHard = parseActivationConfig (json::parse (R"({"type": "LeakyHardtanh", "max_val": 3})"));
    EXPECT_EQ (leakyHard.minVal, -1.0f);
    EXPECT_EQ (leakyHard.maxVal, 3.0f);
    EXPECT_EQ (leakyHard.minSlope, 0.01f);
    EXPECT_EQ (leakyHard.maxSlope, 0.01f);

    // Both spellings give the same type; ParseErrors shows that other capitalizations are refused.
    EXPECT_EQ (parseActivationConfig ("LeakyHardTanh").type, parseActivationConfig ("LeakyHardtanh").type);
    // Parameters of kinds that take none, and unknown keys, are ignored.
    const auto tanh = parseActivationConfig (json::parse (R"({"type": "Tanh", "negative_slope": 4, "x": 1})"));
    EXPECT_EQ (tanh.type, ActivationType::Tanh);
    EXPECT_FALSE (tanh.negativeSlope.has_value());
    // An enum value outside the known kinds makes getActivation return null rather than throw.
    ActivationConfig unknown;
    unknown.type = static_cast<ActivationType> (42);
    EXPECT_EQ (getActivation (unknown), nullptr);
}

TEST (NamActivations, PReLUSlopesPerValueAndPerChannel)
{
    // Along a flat buffer the slopes are used in turn: index 0 with 0.5, index 1 with 0.25, index
    // 2 with 0.5 again. The positive 2.0 passes unchanged.
    const nam::activations::ActivationPReLU prelu ({ 0.5f, 0.25f });
    float flat[] = { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 2.0f };
    prelu.apply (flat, 6);
    EXPECT_EQ (std::vector<float> (flat, flat + 6), (std::vector<float> { -0.5f, -0.25f, -0.5f, -0.25f, -0.5f, 2.0f }));

    // Per channel the slope follows the row. Rows 0 and 1 use 0.5 and 0.25, and row 2 wraps back
    // to 0.5, so -4 becomes -2, -1 and -2.
    Eigen::MatrixXf matrix = Eigen::MatrixXf::Constant (3, 2, -4.0f); // more rows than slopes
    prelu.applyPerChannel (matrix);
    EXPECT_EQ (matrix (0, 1), -2.0f);
    EXPECT_EQ (matrix (1, 1), -1.0f);
    EXPECT_EQ (matrix (2, 0), -2.0f);
}

TEST (NamActivations, MatrixFormsCoverExactlyTheGivenColumns)
{
    const auto relu = getActivation (parseActivationConfig ("ReLU"));
    Eigen::MatrixXf matrix = Eigen::MatrixXf::Constant (4, 5, -1.0f);
    // Columns 2 and 4 stay at -1, showing that the writes stop at each column block's edge.
    relu->apply (matrix.leftCols (2));
    relu->apply (matrix.middleCols (3, 1));
    EXPECT_EQ (matrix.leftCols (2).sum(), 0.0f);
    EXPECT_EQ (matrix.col (2).sum(), -4.0f);
    EXPECT_EQ (matrix.col (3).sum(), 0.0f);
    EXPECT_EQ (matrix.col (4).sum(), -4.0f);

    // A row block has gaps in storage: only its own elements change.
    relu->apply (matrix.topRows (1));
    EXPECT_EQ (matrix (0, 4), 0.0f);
    EXPECT_EQ (matrix (1, 4), -1.0f);

    // A whole matrix goes through the same overload as the blocks.
    Eigen::MatrixXf whole = Eigen::MatrixXf::Constant (2, 2, -1.0f);
    relu->apply (whole);
    EXPECT_EQ (whole.sum(), 0.0f);
}

TEST (NamActivations, ParseErrors)
{
    struct Case
    {
        json setting;
        std::string message;
    };
    // Names are case-sensitive apart from the LeakyHardTanh alias. Wrong JSON types inside an
    // object surface as nlohmann::json's own exceptions, while a setting of the wrong overall form
    // gets the library's messages. An empty negative_slopes list is refused at parse time.
    const std::vector<Case> cases {
        { 0.5, "Invalid activation config: expected string or object" },
        { true, "Invalid activation config: expected string or object" },
        { json::array(), "Invalid activation config: expected string or object" },
        { nullptr, "Invalid activation config: expected string or object" },
        { "Swish", "Unknown activation type: Swish" },
        { "relu", "Unknown activation type: relu" },
        { "LeakyHardTANH", "Unknown activation type: LeakyHardTANH" },
        { { { "type", "Gelu" } }, "Unknown activation type: Gelu" },
        { { { "type", 3 } }, "[json.exception.type_error.302] type must be string, but is number" },
        { { { "type", "LeakyReLU" }, { "negative_slope", "x" } }, "[json.exception.type_error.302] type must be number, but is string" },
        { { { "type", "PReLU" }, { "negative_slopes", 0.1 } }, "[json.exception.type_error.302] type must be array, but is number" },
        { { { "type", "PReLU" }, { "negative_slopes", { 0.1, "a" } } }, "[json.exception.type_error.302] type must be number, but is string" },
        { { { "negative_slope", 0.1 } }, "Invalid activation config: object has no \"type\"" },
        { { { "type", "PReLU" }, { "negative_slopes", json::array() } }, "Invalid activation config: PReLU negative_slopes must not be empty" },
    };
    for (const auto& c : cases)
    {
        try
        {
            parseActivationConfig (c.setting);
            // An accepted setting is reported through ADD_FAILURE so the loop goes on. Any
            // std::exception is caught, and only its text is checked.
            ADD_FAILURE() << c.setting.dump() << " was accepted";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ (std::string (e.what()), c.message) << c.setting.dump();
        }
    }
}

// The constructor itself rejects an empty slope list, independent of the parser's check.
TEST (NamActivations, PReLURefusesAnEmptySlopeList)
{
    EXPECT_THROW (nam::activations::ActivationPReLU ({}), std::invalid_argument);
}
