#include "engine/NamLoaderTestSupport.h"
#include "engine/NamTestSupport.h"
#include "nam/A2FastKernels.h"
#include "nam/A2ShapeMatcher.h"
#include "nam/EmbeddedModel.h"
#include "nam/WaveNetConfig.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using nam::wavenet::a2_fast::A2FastConfig;
using nam::wavenet::a2_fast::A2LayerCount;
using nam::wavenet::a2_fast::A2LayerDilations;
using nam::wavenet::a2_fast::A2LayerKernelSizes;
using nam::wavenet::a2_fast::VectorKernel;
using nam_test::errorOf;
using velmora::test::processInBlocks;
using velmora::test::Signal;
using json = nlohmann::json;

constexpr double modelRate = 48000.0;

// The embedded header's configuration as stored, which the general WaveNet reads (no bottleneck,
// no explicit 1x1, one activation string), with the channel count asked for.
json generalA2Config (int channels)
{
    auto config = json::parse (nam::embeddedModelHeader)["config"];
    config["layers"][0]["channels"] = channels;
    return config;
}

// Where each weight sits in the flat list, written out from the stream layout independently of
// the model's reader.
struct StreamLayout
{
    explicit StreamLayout (int channels) : c (channels)
    {
        int pos = c;
        for (int l = 0; l < A2LayerCount; ++l)
        {
            layerStart[l] = pos;
            pos += A2LayerKernelSizes[size_t (l)] * c * c + c * c + 3 * c;
        }
        headStart = pos;
        size = pos + 16 * c + 2;
    }

    int rechannel (int ch) const { return ch; }
    int conv (int layer, int out, int in, int tap) const
    {
        return layerStart[layer] + (out * c + in) * A2LayerKernelSizes[size_t (layer)] + tap;
    }
    int layer1x1 (int layer, int out, int in) const
    {
        return layerStart[layer] + A2LayerKernelSizes[size_t (layer)] * c * c + 2 * c + out * c + in;
    }
    int head (int ch, int tap) const { return headStart + ch * 16 + tap; }
    int headScale() const { return size - 1; }

    int c;
    int layerStart[A2LayerCount] {};
    int headStart = 0;
    int size = 0;
};

std::unique_ptr<nam::DSP> createFast (int channels, std::vector<float> weights)
{
    A2FastConfig config (channels);
    std::unique_ptr<nam::DSP> model;
    config.create (model, std::move (weights), modelRate);
    return model;
}

std::unique_ptr<nam::DSP> createGeneral (int channels, std::vector<float> weights)
{
    nam::wavenet::WaveNetConfig config (generalA2Config (channels), modelRate);
    std::unique_ptr<nam::DSP> model;
    config.create (model, std::move (weights), modelRate);
    return model;
}

// Weights that keep the 23-layer residual stream of the order of its input, so that a 1e-5
// tolerance is a real bound on outputs of the order of 0.1 to 1.
std::vector<float> moderateWeights (int channels, unsigned seed)
{
    const StreamLayout layout (channels);
    auto weights = velmora::test::randomFloats (size_t (layout.size), seed, 1.0f);
    for (int l = 0; l < A2LayerCount; ++l)
    {
        const float convScale = 1.0f / std::sqrt (float (A2LayerKernelSizes[size_t (l)] * channels));
        for (int i = layout.layerStart[l]; i < layout.layer1x1 (l, 0, 0); ++i)
            weights[size_t (i)] *= i < layout.conv (l, channels - 1, channels - 1, A2LayerKernelSizes[size_t (l)] - 1) + 1
                                       ? convScale
                                       : 0.3f;
        const int end = l + 1 < A2LayerCount ? layout.layerStart[l + 1] : layout.headStart;
        for (int i = layout.layer1x1 (l, 0, 0); i < end; ++i)
            weights[size_t (i)] *= 0.2f;
    }
    for (int i = layout.headStart; i < layout.size; ++i)
        weights[size_t (i)] *= 0.25f;
    weights[size_t (layout.headScale())] = 1.0f;
    return weights;
}

Signal unitNoise (int frames, unsigned seed) { return velmora::test::monoNoise (frames, 1.0, seed); }

// The block paths of the 8-channel model: a vector kernel (lowered to what the processor runs),
// or the inline code for short blocks and Eigen for longer ones. A model takes the path in use
// when it is sized. Restores the kernel it found.
class BlockPath
{
public:
    explicit BlockPath (VectorKernel kernel) : saved (nam::wavenet::a2_fast::vectorKernel())
    {
        nam::wavenet::a2_fast::setVectorKernel (kernel);
    }
    ~BlockPath() { nam::wavenet::a2_fast::setVectorKernel (saved); }
    BlockPath (const BlockPath&) = delete;
    BlockPath& operator= (const BlockPath&) = delete;

    static std::string name()
    {
        switch (nam::wavenet::a2_fast::vectorKernel())
        {
            case VectorKernel::avx512: return "AVX-512 kernel";
            case VectorKernel::avx2: return "AVX2 kernel";
            case VectorKernel::none: break;
        }
        return "inline/Eigen";
    }

    // Every path this processor runs, fastest first.
    static std::vector<VectorKernel> all()
    {
        std::vector<VectorKernel> kernels;
        for (const auto kernel : { VectorKernel::avx512, VectorKernel::avx2, VectorKernel::none })
        {
            const BlockPath path (kernel);
            if (nam::wavenet::a2_fast::vectorKernel() == kernel)
                kernels.push_back (kernel);
        }
        return kernels;
    }

private:
    VectorKernel saved;
};

void expectClose (const Signal& actual, const Signal& expected, double tolerance, const std::string& what)
{
    ASSERT_EQ (actual[0].size(), expected[0].size());
    double worst = 0.0;
    size_t at = 0;
    for (size_t t = 0; t < actual[0].size(); ++t)
        if (std::abs (actual[0][t] - expected[0][t]) > worst)
        {
            worst = std::abs (actual[0][t] - expected[0][t]);
            at = t;
        }
    EXPECT_LE (worst, tolerance) << what << ": worst difference at frame " << at;
}

TEST (A2FastModel, WeightStreamLengthsAndChannelCounts)
{
    struct Case
    {
        int channels;
        size_t count;
        const char* error;
    };
    const Case cases[] = {
        { 8, 12146, "(no error)" },
        { 8, 12145, "A2FastModel: weight stream exhausted" },
        { 8, 12147, "A2FastModel: weight stream has 1 trailing bytes" },
        { 8, 0, "A2FastModel: weight stream exhausted" },
        { 3, 1871, "(no error)" },
        { 3, 1870, "A2FastModel: weight stream exhausted" },
        { 3, 1874, "A2FastModel: weight stream has 3 trailing bytes" },
        { 4, 12146, "A2FastConfig: unsupported channel count 4" },
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<nam::DSP> out;
        const auto message = errorOf ([&] {
            A2FastConfig config (c.channels);
            config.create (out, std::vector<float> (c.count, 0.1f), modelRate);
        });
        EXPECT_EQ (message, c.error) << c.channels << " channels, " << c.count << " values";
        EXPECT_EQ (out != nullptr, std::string (c.error) == "(no error)");
        if (out != nullptr)
        {
            EXPECT_EQ (out->warmUpSampleCount(), 6347);
            EXPECT_EQ (out->getInChannels(), 1);
            EXPECT_EQ (out->getOutChannels(), 1);
            EXPECT_EQ (out->getMaxBufferSize(), 0);
            EXPECT_DOUBLE_EQ (out->getExpectedSampleRate(), modelRate);
        }
    }
    EXPECT_EQ (StreamLayout (8).size, 12146);
    EXPECT_EQ (StreamLayout (3).size, 1871);
}

// Both start from silent histories; the fast model's inline (blocks up to 3) and matrix paths
// are each held against the general layers.
TEST (A2FastModel, EqualsTheGeneralWaveNetOnTheSameWeights)
{
    const auto input = unitNoise (3000, 11);
    for (int channels : { 8, 3 })
    {
        const auto weights = moderateWeights (channels, 5u + unsigned (channels));
        auto general = createGeneral (channels, weights);
        general->setWarmUpOnReset (false);
        general->reset (modelRate, 512);
        const auto expected = processInBlocks (*general, input, 512);

        double peak = 0.0;
        for (double v : expected[0])
            peak = std::max (peak, std::abs (v));
        ASSERT_GT (peak, 0.05) << "the comparison needs outputs of a useful size";

        std::mt19937 rng (99);
        struct Split
        {
            std::string name;
            std::function<int()> next;
        };
        // clang-format off
        const Split splits[] = {
            { "1", [] { return 1; } },   { "3", [] { return 3; } },     { "4", [] { return 4; } },
            { "64", [] { return 64; } }, { "512", [] { return 512; } },
            { "random", [&rng] { return std::uniform_int_distribution<int> (1, 512) (rng); } },
        };
        // clang-format on
        for (const auto kernel : BlockPath::all())
        {
            const BlockPath path (kernel);
            for (const auto& split : splits)
            {
                auto fast = createFast (channels, weights);
                fast->setWarmUpOnReset (false);
                fast->reset (modelRate, 512);
                expectClose (processInBlocks (*fast, input, split.next), expected, 1e-5,
                             std::to_string (channels) + " channels, blocks " + split.name + ", " + BlockPath::name());
            }
        }

        // Prepared for 64, the first block is 100 frames long: the buffers grow inside process.
        auto fast = createFast (channels, weights);
        fast->setWarmUpOnReset (false);
        fast->reset (modelRate, 64);
        bool first = true;
        expectClose (processInBlocks (*fast, input, [&first] { return std::exchange (first, false) ? 100 : 64; }),
                     expected, 1e-5, std::to_string (channels) + " channels, first block longer than prepared");
        EXPECT_EQ (fast->getMaxBufferSize(), 100);
    }
}

// Every weight zero but one path through one or two layers and one head tap: the output is the
// input delayed by a known count, which pins tap direction, ring indexing, channel order and the
// [in][out] layout of the matrices.
TEST (A2FastModel, SinglePathModelsDelayTheInputByTheirTapPositions)
{
    struct Case
    {
        int channels;
        int layerA, tapA, inA, outA;
        int layerB, tapB, outB, lastOut; // layerB < 0: one layer only
        int headTap;
    };
    const Case cases[] = {
        { 8, 0, 5, 0, 0, -1, 0, 0, 0, 15 },  // current frame throughout: no delay
        { 8, 6, 0, 2, 5, -1, 0, 0, 0, 10 },  // 239 x 5 + 5
        { 8, 15, 3, 7, 1, -1, 0, 0, 0, 0 },  // 13 x 11 + 15
        { 8, 14, 0, 4, 6, 22, 2, 3, 2, 12 }, // 14 + 239 x 3 + 3, through a 1x1 into the residual
        { 3, 13, 1, 2, 0, 20, 4, 1, 2, 15 }, // 239 x 4 + 41
    };
    const auto input = [] {
        auto s = unitNoise (1600, 3); // longer than the longest delay, 1200
        for (auto& v : s[0])
            v = 0.1 + std::abs (v); // positive, so every activation passes it unchanged
        return s;
    }();

    for (const auto& c : cases)
    {
        const StreamLayout layout (c.channels);
        std::vector<float> weights (size_t (layout.size), 0.0f);
        const auto reach = [] (int layer, int tap) {
            return A2LayerDilations[size_t (layer)] * (A2LayerKernelSizes[size_t (layer)] - 1 - tap);
        };
        weights[size_t (layout.rechannel (c.inA))] = 1.0f;
        weights[size_t (layout.conv (c.layerA, c.outA, c.inA, c.tapA))] = 1.0f;
        int delay = reach (c.layerA, c.tapA) + 15 - c.headTap;
        int headChannel = c.outA;
        if (c.layerB >= 0)
        {
            // The first layer's output enters the residual on channel outB; only the second
            // layer's output, on lastOut, reaches the head.
            weights[size_t (layout.layer1x1 (c.layerA, c.outB, c.outA))] = 1.0f;
            weights[size_t (layout.conv (c.layerB, c.lastOut, c.outB, c.tapB))] = 1.0f;
            ASSERT_NE (c.lastOut, c.outA);
            headChannel = c.lastOut;
            delay += reach (c.layerB, c.tapB);
        }
        weights[size_t (layout.head (headChannel, c.headTap))] = 1.0f;
        weights[size_t (layout.headScale())] = 1.0f;

        for (const auto kernel : BlockPath::all())
        {
            for (int block : { 1, 3, 64, 512 })
            {
                const BlockPath path (kernel);
                auto model = createFast (c.channels, weights);
                model->setWarmUpOnReset (false);
                model->reset (modelRate, 512);
                const auto output = processInBlocks (*model, input, block);
                for (size_t t = 0; t < output[0].size(); ++t)
                {
                    const double expected = t >= size_t (delay) ? double (float (input[0][t - size_t (delay)])) : 0.0;
                    ASSERT_EQ (output[0][t], expected)
                        << "layer " << c.layerA << " delay " << delay << " block " << block << " frame " << t << ", "
                        << BlockPath::name();
                }
            }
        }
    }
}

TEST (A2FastModel, FirstWarmUpSettlesOnSilenceAndLaterOnesRestoreItWithoutRunning)
{
    const auto weights = moderateWeights (8, 21);
    const auto input = unitNoise (700, 4);

    auto warmed = createFast (8, weights);
    warmed->reset (modelRate, 64); // warm-up flag set after construction
    const auto afterWarmUp = processInBlocks (*warmed, input, 64);

    // The same by hand: ceil(6347 / 64) blocks of 64 zeros from silent histories.
    auto manual = createFast (8, weights);
    manual->setWarmUpOnReset (false);
    manual->reset (modelRate, 64);
    const Signal zeros (1, std::vector<double> (100 * 64, 0.0));
    processInBlocks (*manual, zeros, 64);
    expectClose (processInBlocks (*manual, input, 64), afterWarmUp, 0.0, "first warm-up");

    // A later reset with another block size restores the settled state; a reset without the
    // flag leaves cleared histories instead.
    warmed->reset (modelRate, 16);
    EXPECT_EQ (warmed->getMaxBufferSize(), 16);
    expectClose (processInBlocks (*warmed, input, 16), afterWarmUp, 1e-6, "restored warm-up");

    warmed->setWarmUpOnReset (false);
    warmed->reset (modelRate, 64);
    auto cold = createFast (8, weights);
    cold->setWarmUpOnReset (false);
    cold->reset (modelRate, 64);
    expectClose (processInBlocks (*warmed, input, 64), processInBlocks (*cold, input, 64), 0.0, "reset without warm-up");
}

TEST (A2FastModel, EmptyBlocksInPlaceProcessingAndTheConfiguredHeadScale)
{
    auto weights = moderateWeights (8, 8);
    weights.back() = 0.5f;
    const auto input = unitNoise (300, 9);

    auto reference = createFast (8, weights);
    reference->reset (modelRate, 64);
    const auto expected = processInBlocks (*reference, input, 64);

    auto model = createFast (8, weights);
    model->reset (modelRate, 64);
    Signal inPlace = input;
    double* channel[] = { inPlace[0].data() };
    for (size_t t = 0; t < 300; t += 60)
    {
        double* empty[] = { nullptr };
        model->process (empty, empty, 0);
        double* at[] = { channel[0] + t };
        model->process (at, at, 60);
    }
    expectClose (inPlace, expected, 0.0, "in place with empty blocks between");

    // The stream's last value scales the output; the configuration's head_scale is not used.
    weights.back() = 1.0f;
    auto unscaled = createFast (8, weights);
    unscaled->reset (modelRate, 64);
    auto doubled = processInBlocks (*unscaled, input, 64);
    for (auto& v : doubled[0])
        v *= 0.5;
    expectClose (doubled, expected, 1e-7, "head scale");
}

// The vector kernels sum in one order whatever their layout, vector width or frames per step: the
// AVX-512 kernel, the planar AVX2 kernel and the interleaved one (models prepared for fewer than 8
// frames) must give the bits of the fastest kernel's run in blocks of 512, over full steps, masked
// tails and ring wraps. Prepared for 16 or fewer, the shortest rings (32 frames) wrap on most blocks.
TEST (A2FastModel, VectorKernelsGiveTheSameBitsInEveryLayoutAndSplit)
{
    auto kernels = BlockPath::all();
    kernels.pop_back(); // the portable code sums in another order
    if (kernels.empty())
        GTEST_SKIP() << "this processor has no AVX2";
    const BlockPath restore (kernels.front());

    const auto weights = moderateWeights (8, 31);
    const auto input = unitNoise (5000, 12);
    const auto run = [&] (int prepared, const std::function<int()>& next) {
        auto model = createFast (8, weights);
        model->reset (modelRate, prepared);
        return processInBlocks (*model, input, next);
    };
    const auto reference = run (512, [] { return 512; });

    std::mt19937 rng;
    const auto randomUpTo = [&rng] (int most) {
        return [&rng, most] { return std::uniform_int_distribution<int> (1, most) (rng); };
    };
    const auto fixed = [] (int n) { return [n] { return n; }; };
    struct Split
    {
        int prepared;
        std::string name;
        std::function<int()> next;
    };
    // clang-format off
    const Split splits[] = {
        { 512, "7", fixed (7) }, { 512, "15", fixed (15) }, { 512, "16", fixed (16) }, { 512, "17", fixed (17) },
        { 512, "23", fixed (23) }, { 512, "25", fixed (25) }, { 512, "47", fixed (47) }, { 512, "random", randomUpTo (512) },
        { 16, "16", fixed (16) }, { 16, "random", randomUpTo (16) }, { 15, "random", randomUpTo (15) },
        { 8, "8", fixed (8) }, { 8, "random", randomUpTo (8) },
        { 7, "random", randomUpTo (7) }, { 1, "1", fixed (1) },
    };
    // clang-format on
    for (const auto kernel : kernels)
    {
        const BlockPath path (kernel);
        for (const auto& split : splits)
        {
            rng.seed (5);
            const auto output = run (split.prepared, split.next);
            for (size_t t = 0; t < input[0].size(); ++t)
                ASSERT_EQ (output[0][t], reference[0][t]) << BlockPath::name() << ", prepared " << split.prepared
                                                          << ", blocks " << split.name << ", frame " << t;
        }
    }
}

TEST (A2FastModel, ProcessWithinThePreparedSizeAllocatesNothing)
{
    std::vector<std::pair<int, VectorKernel>> cases { { 3, VectorKernel::none } };
    for (const auto kernel : BlockPath::all())
        cases.emplace_back (8, kernel);
    for (const auto& [channels, kernel] : cases)
    {
        const BlockPath path (kernel);
        auto model = createFast (channels, moderateWeights (channels, 2));
        model->reset (modelRate, 512);
        const auto input = unitNoise (512, 1);
        std::vector<double> output (512);
        double* in[] = { const_cast<double*> (input[0].data()) };
        double* out[] = { output.data() };
        velmora::test::AllocationCounter counter;
        for (int n : { 1, 3, 4, 64, 512, 100 })
            model->process (in, out, n);
        EXPECT_EQ (counter.count(), 0u) << channels << " channels, " << BlockPath::name();
    }
}
} // namespace
