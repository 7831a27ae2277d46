// Malformed LSTM, ConvNet and Sequential files: each fails with its own clear error before the
// model allocates anything of the file's sizes.
#include "engine/ModelDocuments.h"
#include "engine/NamLoaderTestSupport.h"
#include "engine/NamTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using nlohmann::json;
using velmora::test::convNetDocument;
using velmora::test::lstmDocument;
using velmora::test::modelDocument;
using velmora::test::sequentialDocument;

// Builds an LSTM model document whose weights are weightCount copies of 0.1. Since every value is
// the same, each case differs from a valid file only in its config or in how many weights it
// supplies.
json lstm (json config, size_t weightCount)
{
    return modelDocument ("LSTM", std::move (config), std::vector<float> (weightCount, 0.1f));
}

// Starts from the smallest valid shape: one layer, one input, one hidden unit, which takes 16
// weights. Changes are applied as a JSON merge patch, so the given keys replace or add to these
// defaults. Passing {} makes a null json, which is_object rejects, so the defaults come back
// untouched.
json lstmConfig (json changes)
{
    json config { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 1 } };
    if (changes.is_object())
        config.merge_patch (changes);
    return config;
}

// channels 2, dilations [1, 2], no batch norm: 19 weights.
json convNet (json changes, size_t weightCount = 19)
{
    // The changes are merged into the config only after convNetDocument has built the whole
    // document. They can override its channels, dilations or batch-norm setting, while the weight
    // list keeps exactly weightCount entries.
    auto document = convNetDocument (2, { 1, 2 }, false, std::vector<float> (weightCount, 0.1f));
    if (changes.is_object())
        document["config"].merge_patch (changes);
    return document;
}

// Sets the document's top-level sample_rate. It is used both on a Sequential document and on its
// children to make their rates disagree.
json withRate (json document, double rate)
{
    document["sample_rate"] = rate;
    return document;
}

// The defaults of lstmConfig with exactly their 16 weights. The Sequential cases use it as a child
// that loads without error.
json validLstm() { return lstm (lstmConfig ({}), 16); }

TEST (ModelFileErrors, EachMalformedFileFailsWithItsOwnMessage)
{
    // The missing-key cases are made by erasing one key from a valid copy: here a whole model
    // without weights, and a config without num_layers.
    auto noWeights = validLstm();
    noWeights.erase ("weights");
    auto missingNumLayers = lstmConfig ({});
    missingNumLayers.erase ("num_layers");

    // Each case is a label, a document and the exact what() text. Missing keys and wrong JSON
    // types surface as nlohmann::json's own exceptions, ids included. Layer counts: 1 layer
    // expects 16 weights and 2000000000 layers expect 28000000002, so each layer adds 14 and 2 are
    // fixed; with hidden_size 65536 the reported figure is 1125899906842624, which is 2^50. Sample
    // rates: a parent rate is what each child must match. Without one, the first child's 48000
    // sets the expectation; the middle child passes and the third child's 96000 is reported.
    const std::vector<std::tuple<const char*, json, std::string>> cases {
        // LSTM
        { "lstm without num_layers", lstm (missingNumLayers, 16), "[json.exception.out_of_range.403] key 'num_layers' not found" },
        { "lstm hidden_size text", lstm (lstmConfig ({ { "hidden_size", "4" } }), 16), "[json.exception.type_error.302] type must be number, but is string" },
        { "lstm in_channels 0", lstm (lstmConfig ({ { "in_channels", 0 } }), 16), "Channel counts must be positive" },
        { "lstm negative hidden_size", lstm (lstmConfig ({ { "hidden_size", -1 } }), 16), "LSTM: hidden_size (-1) must be between 1 and 65536" },
        { "lstm huge hidden_size", lstm (lstmConfig ({ { "hidden_size", 100000 } }), 16), "LSTM: hidden_size (100000) must be between 1 and 65536" },
        { "lstm input_size 0", lstm (lstmConfig ({ { "input_size", 0 } }), 16), "LSTM: input_size (0) must be between 1 and 65536" },
        { "lstm hidden_size beyond int", lstm (lstmConfig ({ { "hidden_size", 1e12 } }), 16), "Model file: number out of int range: 1000000000000.0" },
        { "lstm channels unlike input_size", lstm (lstmConfig ({ { "in_channels", 2 } }), 16), "LSTM: in_channels (2) must equal input_size (1)" },
        { "lstm one weight short", lstm (lstmConfig ({}), 15), "LSTM: weight mismatch: provided 15 weights, but the model expects 16" },
        { "lstm billions of layers", lstm (lstmConfig ({ { "num_layers", 2000000000 } }), 16),
          "LSTM: weight mismatch: provided 16 weights, but the model expects 28000000002" },
        { "lstm wide and deep", lstm (lstmConfig ({ { "num_layers", 2000000000 }, { "hidden_size", 65536 } }), 16),
          "LSTM: weight mismatch: provided 16 weights, but the model expects 1125899906842624" },
        // ConvNet
        { "convnet config array", modelDocument ("ConvNet", json::array(), {}), "[json.exception.type_error.305] cannot use operator[] with a string argument with array" },
        { "convnet without channels", modelDocument ("ConvNet", { { "dilations", { 1 } } }, {}), "[json.exception.out_of_range.403] key 'channels' not found" },
        { "convnet batchnorm number", convNet ({ { "batchnorm", 1 } }), "[json.exception.type_error.302] type must be boolean, but is number" },
        { "convnet dilations text", convNet ({ { "dilations", "1,2" } }), "[json.exception.type_error.302] type must be array, but is string" },
        { "convnet activation number", convNet ({ { "activation", 5 } }), "Invalid activation config: expected string or object" },
        { "convnet activation unknown", convNet ({ { "activation", "Swish2" } }), "Unknown activation type: Swish2" },
        { "convnet groups text", convNet ({ { "groups", "2" } }), "[json.exception.type_error.302] type must be number, but is string" },
        { "convnet in_channels 0", convNet ({ { "in_channels", 0 } }), "Channel counts must be positive" },
        { "convnet out_channels -1", convNet ({ { "out_channels", -1 } }), "Channel counts must be positive" },
        { "convnet in_channels and groups", convNet ({ { "groups", 2 } }), "in_channels (1) must be divisible by numGroups (2)" },
        { "convnet channels and groups", convNet ({ { "in_channels", 2 }, { "channels", 3 }, { "groups", 2 } }),
          "out_channels (3) must be divisible by numGroups (2)" },
        { "convnet groups 0", convNet ({ { "groups", 0 } }), "numGroups (0) must be at least 1" },
        { "convnet channels 0", convNet ({ { "channels", 0 } }), "ConvNet: channels (0) must be between 1 and 65536" },
        { "convnet no dilation", convNet ({ { "dilations", json::array() } }), "ConvNet: dilations must not be empty" },
        { "convnet dilation 0", convNet ({ { "dilations", { 1, 0 } } }), "ConvNet: dilation (0) must be at least 1" },
        { "convnet negative dilation", convNet ({ { "dilations", { -4 } } }), "ConvNet: dilation (-4) must be at least 1" },
        { "convnet far dilation", convNet ({ { "channels", 64 }, { "dilations", { 1 << 20 } } }), "ConvNet: model too large" },
        { "convnet many channels", convNet ({ { "in_channels", 65536 }, { "dilations", { 64 } } }), "ConvNet: model too large" },
        { "convnet one weight short", convNet ({}, 18), "ConvNet: weight mismatch: provided 18 weights, but the model expects 19" },
        { "convnet one weight over", convNet ({}, 20), "Didn't touch all the weights when initializing ConvNet" },
        // Sequential
        { "sequential top-level weights", modelDocument ("Sequential", json::object(), { 1.0f }),
          "Sequential: top-level weights must be empty; weights belong to the child models" },
        { "sequential no models", modelDocument ("Sequential", json::object(), {}), "Sequential: config must contain a 'models' array" },
        { "sequential config array", modelDocument ("Sequential", json::array(), {}), "Sequential: config must contain a 'models' array" },
        { "sequential empty models", sequentialDocument ({}), "Sequential: 'models' must be a non-empty array" },
        { "sequential models object", modelDocument ("Sequential", { { "models", json::object() } }, {}),
          "Sequential: 'models' must be a non-empty array" },
        { "sequential child number", sequentialDocument ({ validLstm(), 5 }),
          "Sequential: each child must be a complete NAM model with version, architecture, config, and weights" },
        { "sequential child without weights", sequentialDocument ({ validLstm(), noWeights }),
          "Sequential: each child must be a complete NAM model with version, architecture, config, and weights" },
        { "sequential child unknown", sequentialDocument ({ modelDocument ("Transformer", json::object(), {}) }),
          "No config parser registered for architecture: Transformer" },
        { "sequential child old version", sequentialDocument ({ [] { auto d = validLstm(); d["version"] = "0.4.0"; return d; }() }),
          "Model config is an unsupported version 0.4.0." },
        { "sequential child malformed", sequentialDocument ({ validLstm(), lstm (lstmConfig ({}), 3) }),
          "LSTM: weight mismatch: provided 3 weights, but the model expects 16" },
        { "sequential channels do not meet", sequentialDocument ({ lstmDocument (0, 1, { 0, 0, 0, 0 }, 2), validLstm() }),
          "SequentialModel: channel mismatch between submodels 0 and 1 (2 output channels versus 1 input channels)" },
        { "sequential rates disagree", withRate (sequentialDocument ({ withRate (validLstm(), 48000.0) }), 44100.0),
          "SequentialModel: submodel sample rate mismatch (expected 44100, got 48000)" },
        { "sequential children rates disagree", sequentialDocument ({ withRate (validLstm(), 48000.0), validLstm(), withRate (validLstm(), 96000.0) }),
          "SequentialModel: submodel sample rate mismatch (expected 48000, got 96000)" },
    };
    // The structured binding refers into the vector without copying the documents. A failing case
    // is named by its label in the streamed message, and the loop still runs the remaining cases.
    for (const auto& [name, document, expected] : cases)
    {
        // The init-capture binds a reference named doc because a structured binding cannot be
        // captured directly before C++20. The whole error text is compared, so any change in a
        // message's wording fails its case.
        EXPECT_EQ (nam_test::errorOf ([&doc = document] { velmora::test::loadModel (doc); }), expected) << name;
    }
}
} // namespace
