/*
 * Tests SequentialModel chains: their output against their children run one after another, how
 * they size, reset and warm up their children, their constructor checks and the loader's nesting
 * limit. Real LSTM, ConvNet and WaveNet documents drive the output comparisons. A local ProbeModel
 * records the block sizes and warm-up flags a chain passes down, and ProbeChain builds a chain of
 * probes directly, without the loader.
 */
#include "engine/ModelDocuments.h"
#include "engine/NamLoaderTestSupport.h"
#include "engine/NamTestSupport.h"
#include "nam/architectures/Sequential.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace
{
using nam::sequential::SequentialModel;
using nam_test::errorOf;
using velmora::test::loadModel;
using velmora::test::processInBlocks;
using velmora::test::sequentialDocument;
using velmora::test::Signal;

// The fixed arguments must give the same weights on every call, since chains built from separate
// calls are compared exactly against the reference.
nlohmann::json lstmOneToTwo() { return velmora::test::lstmDocument (1, 3, velmora::test::randomFloats (4 * 3 * 4 + 18 + 8, 31, 0.7f), 2); }

nlohmann::json convNetTwoToOne()
{
    auto document = velmora::test::convNetDocument (3, { 1, 2 }, true, velmora::test::randomFloats (12 + 13 + 18 + 13 + 4, 32, 0.7f), "Tanh");
    // Set to 2 so this model takes the two channels the LSTM puts out.
    document["config"]["in_channels"] = 2;
    // Each block: 2 x 3 x inputs taps, then means, variances, weights and biases of 3, then epsilon.
    for (int variance : { 15, 16, 17, 46, 47, 48 })
        document["weights"][(size_t) variance] = 0.5f + 0.25f * (float) (variance % 3);
    // Epsilon slots of the two blocks: the first block spans 12 + 13 entries (0 to 24) and the
    // second 18 + 13 (25 to 55). The variance indices above follow the same layout, and 15 % 3 = 0
    // gives 0.5, 16 gives 0.75, 17 gives 1.0.
    document["weights"][24] = 1e-3f;
    document["weights"][55] = 1e-3f;
    return document;
}

nlohmann::json waveNet()
{
    // The declared 48000 rate is the only one in the chain, so every chain built from it must
    // report 48000.
    auto document = nlohmann::json::parse (R"({"version": "0.5.4", "architecture": "WaveNet", "sample_rate": 48000,
        "config": {"layers": [{"input_size": 1, "condition_size": 1, "channels": 2, "head_size": 1, "head_bias": false,
                               "kernel_size": 3, "dilations": [1, 2], "activation": "Tanh"}], "head_scale": 1}})");
    document["weights"] = velmora::test::randomFloats (49, 33, 0.6f);
    return document;
}

// Runs every model one after the other on the same block sizes.
Signal runChain (const std::vector<nam::DSP*>& models, Signal signal, int blockSize)
{
    // The whole output of one model becomes the next one's input, giving the reference a chain
    // must match sample for sample.
    for (auto* model : models)
        signal = processInBlocks (*model, signal, blockSize);
    return signal;
}

std::unique_ptr<nam::DSP> prepared (const nlohmann::json& document, int blockSize)
{
    auto model = loadModel (document);
    // With warm-up off, reset feeds no blocks, so a model's state doesn't depend on whether it
    // warmed up alone or inside a chain, and outputs compare exactly.
    model->setWarmUpOnReset (false);
    model->reset (48000.0, blockSize);
    return model;
}

TEST (Sequential, ChainsEqualTheirChildrenRunOneAfterAnother)
{
    const auto input = velmora::test::monoNoise (1000, 0.8, 4);
    auto lstm = prepared (lstmOneToTwo(), 64);
    auto convNet = prepared (convNetTwoToOne(), 64);
    auto wave = prepared (waveNet(), 64);
    const auto expected = runChain ({ lstm.get(), convNet.get(), wave.get() }, input, 64);

    const std::vector<std::pair<const char*, nlohmann::json>> chains {
        { "flat", sequentialDocument ({ lstmOneToTwo(), convNetTwoToOne(), waveNet() }) },
        { "nested first", sequentialDocument ({ sequentialDocument ({ lstmOneToTwo(), convNetTwoToOne() }), waveNet() }) },
        { "nested last", sequentialDocument ({ lstmOneToTwo(), sequentialDocument ({ convNetTwoToOne(), sequentialDocument ({ waveNet() }) }) }) },
    };
    // Each nesting shape must match the flat reference and take its expected rate from the WaveNet
    // child.
    for (const auto& [name, document] : chains)
    {
        auto chain = prepared (document, 64);
        EXPECT_EQ (chain->getExpectedSampleRate(), 48000.0) << name;
        EXPECT_EQ (processInBlocks (*chain, input, 64), expected) << name;
    }
}

TEST (Sequential, ChainOfOneEqualsItsChild)
{
    const auto input = velmora::test::monoNoise (500, 0.8, 5);
    auto child = prepared (waveNet(), 32);
    auto chain = prepared (sequentialDocument ({ waveNet() }), 32);
    // A single child's warm-up count passes through the chain unchanged.
    EXPECT_EQ (chain->warmUpSampleCount(), child->warmUpSampleCount());
    EXPECT_EQ (processInBlocks (*chain, input, 32), processInBlocks (*child, input, 32));
}

// A child that records what the chain asks of it.
class ProbeModel : public nam::DSP
{
public:
    // A rate of -1.0 declares no expected rate, so the chain can take its rate from another child.
    explicit ProbeModel (int warmUp = 0, int in = 1, int out = 1, double rate = -1.0) : nam::DSP (in, out, rate), warmUpCount (warmUp) {}
    int warmUpSampleCount() const override { return warmUpCount; }
    void process (double** inputs, double** outputs, int numFrames) override
    {
        frames.push_back (numFrames);
        nam::DSP::process (inputs, outputs, numFrames);
    }
    void reset (double sampleRate, int size) override
    {
        // Recorded before anything can throw, so a test sees the flag the chain set while
        // resetting this child.
        flagsAtReset.push_back (warmUpOnReset);
        // Throwing before the base reset leaves this child's buffer size as it was.
        if (failReset)
            throw std::runtime_error ("probe reset failed");
        nam::DSP::reset (sampleRate, size);
    }

    int warmUpCount;
    bool failReset = false;
    std::vector<int> frames;
    std::vector<bool> flagsAtReset;
};

struct ProbeChain
{
    // probes keeps raw pointers to models the chain owns, valid only while chain lives.
    explicit ProbeChain (std::vector<int> warmUps)
    {
        std::vector<std::unique_ptr<nam::DSP>> models;
        for (int w : warmUps)
        {
            auto probe = std::make_unique<ProbeModel> (w);
            probes.push_back (probe.get());
            models.push_back (std::move (probe));
        }
        chain = std::make_unique<SequentialModel> (std::move (models), -1.0);
    }

    std::string process (int frames)
    {
        // At least one element keeps data() pointing at storage even for a requested 0 or -1
        // frames.
        std::vector<double> in ((size_t) std::max (frames, 1)), out (in.size());
        double* inputs[] = { in.data() };
        double* outputs[] = { out.data() };
        return errorOf ([&] { chain->process (inputs, outputs, frames); });
    }

    std::vector<ProbeModel*> probes;
    std::unique_ptr<SequentialModel> chain;
};

TEST (Sequential, ProcessRefusesBlocksBeyondThePreparedSizeBeforeAnyChildRuns)
{
    ProbeChain p ({ 0, 0 });
    // Before any reset even one frame is too many, while zero passes. Empty frame lists show the
    // check runs before any child.
    EXPECT_EQ (p.process (1), "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
    EXPECT_EQ (p.process (0), "(no error)");
    EXPECT_TRUE (p.probes[0]->frames.empty() && p.probes[1]->frames.empty());

    p.chain->reset (48000.0, 512);
    EXPECT_EQ (p.process (512), "(no error)");
    EXPECT_EQ (p.process (513), "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
    EXPECT_EQ (p.process (-1), "SequentialModel: num_frames cannot be negative");
    EXPECT_EQ (p.probes[0]->frames, std::vector<int> { 512 });
    EXPECT_EQ (p.probes[1]->frames, std::vector<int> { 512 });
    // Reset passes the 512 maximum down to the last child as well.
    EXPECT_EQ (p.probes[1]->getMaxBufferSize(), 512);
}

TEST (Sequential, WarmsUpOnceEndToEndAndLeavesTheChildrenFlagsAlone)
{
    ProbeChain p ({ 100, 60 });
    p.probes[1]->setWarmUpOnReset (false);
    // 100 + 60 = 160 frames need three blocks of 64 (192 frames). Probe 0 saw its flag false
    // during reset and had it restored to true afterwards.
    p.chain->reset (48000.0, 64);
    // 160 frames in blocks of 64 through both children; no child warmed up on its own.
    EXPECT_EQ (p.probes[0]->frames, (std::vector<int> { 64, 64, 64 }));
    EXPECT_EQ (p.probes[1]->frames, (std::vector<int> { 64, 64, 64 }));
    EXPECT_EQ (p.probes[0]->flagsAtReset, std::vector<bool> { false });
    EXPECT_TRUE (p.probes[0]->getWarmUpOnReset());
    EXPECT_FALSE (p.probes[1]->getWarmUpOnReset());

    // With the chain's warm-up off, probe 0 runs no blocks. Probe 1's list was not cleared, so it
    // still holds the three earlier blocks.
    p.chain->setWarmUpOnReset (false);
    p.probes[0]->frames.clear();
    p.chain->reset (48000.0, 64);
    EXPECT_TRUE (p.probes[0]->frames.empty() && p.probes[1]->frames.size() == 3);
    EXPECT_FALSE (p.probes[0]->getWarmUpOnReset());
}

TEST (Sequential, AFailingChildResetRestoresTheFlagsAndLeavesTheChainUnprepared)
{
    ProbeChain p ({ 10, 10, 10 });
    p.chain->reset (48000.0, 32);
    p.probes[1]->failReset = true;
    // Probe 1 throws midway, yet every child's flag is restored to true.
    EXPECT_EQ (errorOf ([&] { p.chain->reset (48000.0, 256); }), "probe reset failed");
    for (auto* probe : p.probes)
        EXPECT_TRUE (probe->getWarmUpOnReset());
    // The last child never saw the new size through its reset: no block may reach it.
    EXPECT_EQ (p.process (1), "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
}

TEST (Sequential, SizingReachesEveryChildAndWarmUpBeforeResetUsesBlocksOf4096)
{
    ProbeChain p ({ 5000, 0 });
    // Before any reset, warm-up uses 4096-frame blocks: 5000 samples need two of them, and both
    // children run both.
    p.chain->warmUp();
    EXPECT_EQ (p.chain->getMaxBufferSize(), 4096);
    for (auto* probe : p.probes)
    {
        EXPECT_EQ (probe->getMaxBufferSize(), 4096);
        EXPECT_EQ (probe->frames, (std::vector<int> { 4096, 4096 }));
    }
    // A later maximum is passed down to the children too, and a 100-frame block is then accepted.
    p.chain->setMaxBufferSize (100);
    EXPECT_EQ (p.probes[1]->getMaxBufferSize(), 100);
    EXPECT_EQ (p.process (100), "(no error)");
}

TEST (Sequential, WarmUpCountsAddUpAndSaturate)
{
    // 2,500,000,000 exceeds INT_MAX (2,147,483,647), so the sum clamps instead of wrapping.
    EXPECT_EQ (ProbeChain ({ 2000000000, 500000000 }).chain->warmUpSampleCount(), INT_MAX);
    EXPECT_EQ (ProbeChain ({ 7, 0, 30 }).chain->warmUpSampleCount(), 37);
}

TEST (Sequential, ConstructorChecks)
{
    const auto build = [] (std::vector<std::unique_ptr<nam::DSP>> models, double rate = -1.0) {
        // The chain is built and destroyed inside errorOf; only the thrown message is compared.
        return errorOf ([&] { SequentialModel chain (std::move (models), rate); });
    };
    const auto list = [] (auto... models) {
        std::vector<std::unique_ptr<nam::DSP>> v;
        (v.push_back (std::move (models)), ...);
        return v;
    };
    EXPECT_EQ (build ({}), "Sequential: 'models' must be a non-empty array");
    EXPECT_EQ (build (list (std::make_unique<ProbeModel>(), std::unique_ptr<nam::DSP>())), "SequentialModel: null model provided");
    // The first child puts out 2 channels but the second takes 1.
    EXPECT_EQ (build (list (std::make_unique<ProbeModel> (0, 1, 2), std::make_unique<ProbeModel> (0, 1, 1))),
               "SequentialModel: channel mismatch between submodels 0 and 1 (2 output channels versus 1 input channels)");
    // A child's declared 44100.5 conflicts with the chain's 48000.
    EXPECT_EQ (build (list (std::make_unique<ProbeModel> (0, 1, 1, 44100.5)), 48000.0),
               "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100.5)");
    EXPECT_EQ (build (list (std::make_unique<ProbeModel> (0, 1, 2), std::make_unique<ProbeModel> (0, 2, 1))), "(no error)");

    // The child without a rate defers to the one with 48000, which the chain adopts.
    SequentialModel chain (list (std::make_unique<ProbeModel> (0, 1, 1, -1.0), std::make_unique<ProbeModel> (0, 1, 1, 48000.0)), -1.0);
    EXPECT_EQ (chain.getExpectedSampleRate(), 48000.0);
}

TEST (Sequential, NestingIsBoundedLikeEveryNestedModel)
{
    const auto nest = [] (int depth) {
        // This innermost LSTM must give back its input unchanged, as the equality check below
        // demands.
        auto document = velmora::test::lstmDocument (0, 1, { 0.0f, 0.0f });
        for (int i = 0; i < depth; ++i)
            document = sequentialDocument ({ document });
        return document;
    };
    auto input = velmora::test::monoNoise (64, 0.5, 6);
    for (auto& v : input[0])
        v = (double) (float) v; // the innermost model passes its input on in float
    // Depth 20 loads and runs, while depth 40 exceeds the loader's limit of 32.
    auto deep = prepared (nest (20), 64);
    EXPECT_EQ (processInBlocks (*deep, input, 64), input);
    EXPECT_EQ (errorOf ([&] { loadModel (nest (40)); }), "Model loader: models nested more than 32 deep");
}
} // namespace
