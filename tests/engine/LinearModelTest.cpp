// The "Linear" model: its partition plan, its output against a double-precision direct
// convolution on both paths and both transforms, rate changes, and broken model files.
#include "nam/ModelLoader.h"
#include "nam/architectures/Linear.h"
#include "support/AllocationCounter.h"
#include "NamLoaderTestSupport.h"
#include "NamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

namespace
{
using nam::Linear;
using nam::linear::LinearImplementation;
using nam::linear::LinearStagePlan;
using nam::linear::LinearTransform;
using velmora::test::Signal;

// Builds a minimal Linear model document. Keys in extra are merged into config and can override
// receptive_field or bias. A rate of zero or below leaves out sample_rate, which is how the test
// of an unknown training rate is set up.
nlohmann::json linearDocument (int taps, std::vector<float> weights, const nlohmann::json& extra = {}, double rate = 48000.0)
{
    nlohmann::json config = { { "receptive_field", taps }, { "bias", false } };
    if (extra.is_object())
        config.update (extra);
    // clang-format off
    nlohmann::json document = { { "version", "0.5.4" }, { "architecture", "Linear" }, { "config", config },
                                { "weights", weights } };
    // clang-format on
    if (rate > 0.0)
        document["sample_rate"] = rate;
    return document;
}

// Loads through the generic loader, then moves ownership from the DSP pointer to a Linear pointer,
// so the object is owned exactly once.
std::unique_ptr<Linear> loadLinear (const nlohmann::json& document)
{
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);
    auto* linear = dynamic_cast<Linear*> (model.get());
    EXPECT_NE (linear, nullptr);
    model.release();
    return std::unique_ptr<Linear> (linear);
}

// A decaying noise response, like a room or a cabinet.
std::vector<float> decayingResponse (int taps, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<float> h ((size_t) taps);
    for (int d = 0; d < taps; ++d)
        h[(size_t) d] = noise (rng) * std::exp (-3.0f * (float) d / (float) std::max (taps, 1)) / std::sqrt ((float) std::max (taps, 1) / 8.0f);
    return h;
}

// The generator sits behind a shared_ptr, so copies of the std::function share one sequence. Block
// sizes are uniform in 1..largest.
std::function<int()> randomBlocks (unsigned seed, int largest)
{
    auto rng = std::make_shared<std::mt19937> (seed);
    return [rng, largest] { return std::uniform_int_distribution<int> (1, largest) (*rng); };
}

// Bias + sum over taps in double for frame n of pair (input, response); also the sum of |terms|,
// the scale the float error is measured against.
std::pair<double, double> directAt (const std::vector<float>& h, const std::vector<double>& x, size_t n)
{
    double sum = 0.0, scale = 0.0;
    for (size_t d = 0; d < h.size() && d <= n; ++d)
    {
        const double term = (double) h[d] * (double) (float) x[n - d];
        sum += term;
        scale += std::abs (term);
    }
    return { sum, scale };
}

// Output frames worth checking: the start, every seam region, the end and a spread in between.
std::vector<size_t> checkedFrames (size_t frames)
{
    std::vector<size_t> picked;
    for (size_t n = 0; n < frames; n += n < 600 ? 1 : 97)
        picked.push_back (n);
    for (size_t n = frames > 300 ? frames - 300 : 0; n < frames; ++n)
        picked.push_back (n);
    return picked;
}

// The expected outputs at the checked frames, with the scale each one's float error is measured against.
struct Reference
{
    std::vector<size_t> frames;
    std::vector<std::vector<double>> expected, scale; // [output][checked frame]
};

// k runs over the larger channel count. A single response is shared by every k, a single input
// fans out to every k, and a single output sums every k.
Reference directReference (const Signal& input, const std::vector<std::vector<float>>& responses, int inChannels,
                           int outChannels)
{
    Reference reference;
    reference.frames = checkedFrames (input[0].size());
    reference.expected.assign ((size_t) outChannels, std::vector<double> (reference.frames.size(), 0.0));
    // Each scale starts at 1e-6, so a frame whose reference is zero still has a nonzero tolerance.
    reference.scale.assign ((size_t) outChannels, std::vector<double> (reference.frames.size(), 1e-6));
    for (int k = 0; k < std::max (inChannels, outChannels); ++k)
    {
        const auto& h = responses[responses.size() == 1 ? 0 : (size_t) k];
        const auto& x = input[inChannels == 1 ? 0 : (size_t) k];
        const auto o = outChannels == 1 ? 0 : (size_t) k;
        for (size_t i = 0; i < reference.frames.size(); ++i)
        {
            const auto [sum, scale] = directAt (h, x, reference.frames[i]);
            reference.expected[o][i] += sum;
            reference.scale[o][i] += scale;
        }
    }
    return reference;
}

// The allowed error is 2e-5 of the frame's sum of |terms|, not of its value, so cancelling sums
// are not held to an impossibly tight bound.
void expectMatches (const Signal& output, const Reference& reference, const std::string& label)
{
    for (size_t o = 0; o < output.size(); ++o)
        for (size_t i = 0; i < reference.frames.size(); ++i)
            ASSERT_NEAR (output[o][reference.frames[i]], reference.expected[o][i], 2e-5 * reference.scale[o][i])
                << label << " output " << o << " frame " << reference.frames[i];
}
} // namespace

// In every row each stage's first number equals where the previous stage ends (previous first
// number plus its second times its third), and the head length equals the first stage's start. For
// 1000 taps: 128 + 3·128 + 2·256 = 1024 ≥ 1000. Each ring length is four times the largest
// partition, or four times the length when there are no stages.
TEST (LinearPlan, TableAndWorkedExamples)
{
    struct Case
    {
        int length;
        int headLength;
        std::vector<LinearStagePlan> stages;
        int ringLength;
    };
    // clang-format off
    const Case cases[] = {
        { 100, 100, {}, 400 },
        { 300, 128, { { 128, 128, 2 } }, 512 },
        { 1000, 128, { { 128, 128, 3 }, { 512, 256, 2 } }, 1024 },
        { 2000, 128, { { 128, 128, 3 }, { 512, 256, 2 }, { 1024, 512, 2 } }, 2048 },
        { 48000, 64, { { 64, 64, 3 }, { 256, 128, 2 }, { 512, 256, 2 }, { 1024, 512, 2 }, { 2048, 1024, 2 },
                       { 4096, 2048, 2 }, { 8192, 4096, 10 } }, 16384 },
        { 240000, 64, { { 64, 64, 3 }, { 256, 128, 2 }, { 512, 256, 2 }, { 1024, 512, 2 }, { 2048, 1024, 2 },
                        { 4096, 2048, 2 }, { 8192, 4096, 2 }, { 16384, 8192, 28 } }, 32768 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        const auto plan = nam::linear::planLinearConvolver (c.length);
        EXPECT_EQ (plan.headLength, c.headLength) << c.length;
        EXPECT_EQ (plan.stages, c.stages) << c.length;
        EXPECT_EQ (plan.ringLength, c.ringLength) << c.length;
    }

    // The table rows at their bounds: auto choice, head and largest partition.
    struct Row
    {
        int64_t length;
        LinearImplementation choice;
        int head, largest;
    };
    // clang-format off
    const Row rows[] = {
        { -5, LinearImplementation::Direct, 128, 256 },    { 0, LinearImplementation::Direct, 128, 256 },
        { 1024, LinearImplementation::Direct, 128, 256 },  { 1025, LinearImplementation::Fft, 128, 512 },
        { 4096, LinearImplementation::Fft, 128, 1024 },    { 8192, LinearImplementation::Fft, 128, 2048 },
        { 8193, LinearImplementation::Fft, 64, 4096 },     { 48000, LinearImplementation::Fft, 64, 4096 },
        { 48001, LinearImplementation::Fft, 64, 8192 },    { 240001, LinearImplementation::Fft, 64, 8192 },
        { 2147483647, LinearImplementation::Fft, 64, 8192 },
    };
    // clang-format on
    for (const auto& r : rows)
    {
        // Lengths at or below zero fall in the first row, and the largest int falls in the last.
        const auto& row = nam::linear::linearPlanRow (r.length);
        EXPECT_EQ (row.autoChoice, r.choice) << r.length;
        EXPECT_EQ (row.headLength, r.head) << r.length;
        EXPECT_EQ (row.largestPartition, r.largest) << r.length;
    }
}

// Active implementation 2 goes with a convolver whose stages follow the plan; 1 has none. "auto"
// switches between 1024 and 1025 taps, as the row table above says, while "LEGACY" keeps path 1 at
// 1025.
TEST (LinearModel, AutoChoosesThePathByLengthAndBuildsThePlannedStages)
{
    struct Case
    {
        int taps;
        const char* implementation;
        int active;
    };
    for (const auto& c : { Case { 1024, "auto", 1 }, Case { 1025, "auto", 2 }, Case { 1025, "LEGACY", 1 },
                           Case { 300, "Partitioned-FFT", 2 }, Case { 48001, "auto", 2 } })
    {
        auto model = loadLinear (linearDocument (c.taps, std::vector<float> ((size_t) c.taps, 0.0f),
                                                 { { "implementation", c.implementation } }));
        EXPECT_EQ (model->getActiveImplementation(), c.active) << c.taps << " " << c.implementation;
        EXPECT_EQ (model->getConvolver() != nullptr, c.active == 2);
        if (c.active == 2)
        {
            EXPECT_EQ (model->getConvolver()->getStagePlan(), nam::linear::planLinearConvolver (c.taps).stages);
        }
    }
}

// Every path and transform must match the double direct convolution at every blocking, within the
// scale-relative tolerance.
TEST (LinearModel, OutputMatchesDirectConvolutionOnEveryPathTransformAndBlocking)
{
    struct Path
    {
        const char* implementation;
        LinearTransform transform;
    };
    // clang-format off
    const Path paths[] = { { "direct", LinearTransform::VelmoraFft }, { "fft", LinearTransform::VelmoraFft },
                           { "fft", LinearTransform::EigenFft } };
    // clang-format on
    for (const int taps : { 1, 100, 1000, 48000, 100000 })
    {
        const auto h = decayingResponse (taps, (unsigned) taps);
        // Long enough for every stage to contribute, and then some.
        const int frames = taps + std::min (taps, 6000) + 700;
        const auto input = velmora::test::monoNoise (frames, 0.5, 11);
        const auto reference = directReference (input, { h }, 1, 1);
        for (const auto& path : paths)
        {
            // The direct path on the longest kernels only costs time.
            if (std::string (path.implementation) == "direct" && taps > 1000)
                continue;
            auto model = loadLinear (linearDocument (taps, h, { { "implementation", path.implementation } }));
            model->setTransform (path.transform);
            // The model is reset again before each blocking, so every run starts from silence.
            model->reset (48000.0, 512);
            const std::vector<std::function<int()>> blockings = { [] { return 1; }, [] { return 7; }, [] { return 64; },
                                                                  [] { return 512; }, randomBlocks (3, 512) };
            for (size_t b = 0; b < blockings.size(); ++b)
            {
                // The longest kernels get two blockings: the frame-by-frame state does not see blocks.
                if (taps >= 48000 && b != 0 && b != 4)
                    continue;
                model->reset (48000.0, 512);
                const auto output = velmora::test::processInBlocks (*model, input, blockings[b]);
                expectMatches (output, reference,
                               std::to_string (taps) + " " + path.implementation + " transform "
                                   + std::to_string ((int) path.transform) + " blocking " + std::to_string (b));
            }
        }
    }
}

// An impulse at frame 0 and -0.5 at frame 300 through a one-tap kernel must come out exactly at d
// and d + 300 and nowhere else. Any latency or seam error would show up as a shifted or leaked
// sample.
TEST (LinearModel, SingleTapDelaysExactlyAtEverySeamWithNoLatency)
{
    const int taps = 48000;
    // Head, first stage start, a stage seam, a partition seam of the largest stage, the last tap.
    for (const int d : { 0, 63, 64, 255, 256, 8191, 8192, 12288, 47999 })
        for (const int block : { 1, 13, 4096 })
        {
            std::vector<float> h ((size_t) taps, 0.0f);
            h[(size_t) d] = 1.0f;
            auto model = loadLinear (linearDocument (taps, h));
            model->reset (48000.0, 4096);
            Signal impulse (1, std::vector<double> ((size_t) d + 600, 0.0));
            impulse[0][0] = 1.0;
            impulse[0][300] = -0.5;
            const auto output = velmora::test::processInBlocks (*model, impulse, block);
            for (size_t n = 0; n < output[0].size(); ++n)
            {
                // clang-format off
                const double expected = n == (size_t) d ? 1.0 : n == (size_t) d + 300 ? -0.5 : 0.0;
                // clang-format on
                ASSERT_NEAR (output[0][n], expected, 1e-6) << "tap " << d << " block " << block << " frame " << n;
            }
        }
}

TEST (LinearModel, ChannelMappingsOnBothPaths)
{
    struct Case
    {
        int in, out;
    };
    for (const auto& c : { Case { 2, 2 }, Case { 1, 3 }, Case { 3, 1 } })
        for (const char* implementation : { "direct", "fft" })
        {
            const int taps = 1500;
            // Equal channel counts share one response. Otherwise there is one response per channel
            // on the wider side.
            const int responses = c.in == c.out ? 1 : std::max (c.in, c.out);
            // Many inputs summed into one output share one bias. Otherwise there is one bias per
            // response. For 1x3 the weights are 3·1500 taps plus 3 biases.
            const int biasCount = c.in > 1 && c.out == 1 ? 1 : responses;
            std::vector<std::vector<float>> h;
            std::vector<float> weights;
            for (int r = 0; r < responses; ++r)
            {
                h.push_back (decayingResponse (taps, 100u + (unsigned) r));
                weights.insert (weights.end(), h.back().begin(), h.back().end());
            }
            for (int b = 0; b < biasCount; ++b)
                weights.push_back (0.25f * (float) (b + 1));
            // clang-format off
            auto model = loadLinear (linearDocument (taps, weights, { { "in_channels", c.in }, { "out_channels", c.out },
                                                                      { "bias", true }, { "implementation", implementation } }));
            // clang-format on
            model->reset (48000.0, 256);

            Signal input;
            for (int i = 0; i < c.in; ++i)
                input.push_back (velmora::test::monoNoise (4000, 0.5, 20u + (unsigned) i)[0]);
            auto output = velmora::test::processInBlocks (*model, input, randomBlocks (9, 256));
            for (int o = 0; o < c.out; ++o)
            {
                // The matching bias is removed so the output compares against the bias-free
                // reference. Output o got 0.25·(o + 1), or 0.25 when there is one bias.
                const double bias = 0.25 * (biasCount == 1 ? 1 : o + 1);
                for (auto& v : output[(size_t) o])
                    v -= bias;
            }
            expectMatches (output, directReference (input, h, c.in, c.out),
                           std::to_string (c.in) + "x" + std::to_string (c.out) + " " + implementation);
        }
}

// Forcing the FFT path on a kernel that fits in the head (see the 100-tap row above) builds no
// stages. The output must still be the bias, plus the single tap of weight 2 at frame 5.
TEST (LinearModel, ForcedFftWithoutTapsOutputsTheBias)
{
    for (const int taps : { 0, 100 })
    {
        std::vector<float> weights ((size_t) taps, 0.0f);
        if (taps > 0)
            weights[5] = 2.0f;
        weights.push_back (0.75f);
        auto model = loadLinear (linearDocument (taps, weights, { { "bias", true }, { "implementation", "fft" } }));
        ASSERT_EQ (model->getActiveImplementation(), 2);
        EXPECT_TRUE (model->getConvolver()->getStagePlan().empty());
        model->reset (48000.0, 64);
        Signal input (1, std::vector<double> (200, 0.0));
        input[0][0] = 1.0;
        const auto output = velmora::test::processInBlocks (*model, input, 64);
        for (size_t n = 0; n < 200; ++n)
            ASSERT_NEAR (output[0][n], 0.75 + (taps > 0 && n == 5 ? 2.0 : 0.0), 1e-7) << taps << " frame " << n;
        // After a resampling reset the single tap of an empty response is 0.
        if (taps == 0)
        {
            // Resampling an empty response still gives ceil(2·0) clamped to one tap, so a single
            // zero tap remains.
            model->reset (96000.0, 64);
            ASSERT_EQ (model->getImpulseResponses()[0], std::vector<float> { 0.0f });
        }
    }
}

TEST (LinearModel, ProcessAllocatesNothing)
{
    struct Case
    {
        const char* implementation;
        LinearTransform transform;
    };
    for (const auto& c : { Case { "direct", LinearTransform::VelmoraFft }, Case { "fft", LinearTransform::VelmoraFft },
                           Case { "fft", LinearTransform::EigenFft } })
    {
        // Construction and reset may allocate. The counter is created after them, so only process
        // calls are counted.
        auto model = loadLinear (linearDocument (20000, decayingResponse (20000, 4), { { "implementation", c.implementation } }));
        model->setTransform (c.transform);
        model->reset (48000.0, 256);
        const auto input = velmora::test::monoNoise (256, 0.5, 1);
        Signal output (1, std::vector<double> (256));
        // process takes non-const double pointers, hence the const_cast on the input.
        double* in[] = { const_cast<double*> (input[0].data()) };
        double* out[] = { output[0].data() };
        const velmora::test::AllocationCounter counter;
        for (int i = 0; i < 200; ++i)
            model->process (in, out, i % 2 == 0 ? 256 : 17);
        EXPECT_EQ (counter.count(), 0u) << c.implementation << " transform " << (int) c.transform;
    }
}

//==============================================================================
namespace
{
// The resampled response written out from its definition, in double.
std::vector<double> catmullRom (const std::vector<float>& x, double fromRate, double toRate)
{
    const double r = toRate / fromRate;
    const auto length = (size_t) std::max (1.0, std::ceil (r * (double) x.size()));
    auto at = [&x] (long i) { return i < 0 || i >= (long) x.size() ? 0.0 : (double) x[(size_t) i]; };
    std::vector<double> y (length);
    for (size_t k = 0; k < length; ++k)
    {
        const double p = (double) k / r;
        const long i = (long) std::floor (p);
        const double t = p - (double) i;
        const double a = at (i - 1), b = at (i), c = at (i + 1), d = at (i + 2);
        // The cubic through b and c with slopes (c - a) / 2 and (d - b) / 2, in Hermite form.
        const double m0 = 0.5 * (c - a), m1 = 0.5 * (d - b);
        const double t2 = t * t, t3 = t2 * t;
        y[k] = (2 * t3 - 3 * t2 + 1) * b + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * c + (t3 - t2) * m1;
        y[k] *= fromRate / toRate;
    }
    return y;
}

// |H(f)| from the direct sum of the taps against e^(-i 2π f n / rate).
double magnitudeAt (const std::vector<float>& h, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -2.0 * M_PI * frequency * (double) n / rate);
    return std::abs (sum);
}
} // namespace

// The rates go back and forth, and each result must equal catmullRom of the trained response. A
// reset must therefore resample from the trained taps, not from the previous resample.
TEST (LinearModel, RateChangeResamplesFromTheTrainedResponse)
{
    const auto trained = decayingResponse (500, 5);
    auto model = loadLinear (linearDocument (500, trained, {}, 48000.0));
    EXPECT_TRUE (model->adaptsToSampleRate());

    for (const double rate : { 96000.0, 44100.0, 22050.0, 48000.0, 96000.0, 44100.0, 48000.0 })
    {
        model->reset (rate, 128);
        const auto& now = model->getImpulseResponses()[0];
        const auto expected = catmullRom (trained, 48000.0, rate);
        ASSERT_EQ (now.size(), expected.size()) << rate;
        for (size_t k = 0; k < now.size(); ++k)
            ASSERT_NEAR (now[k], expected[k], 1e-6) << rate << " tap " << k;
        // At the trained rate r = 1 and t = 0 for every k, so the taps must equal the trained ones
        // exactly.
        if (rate == 48000.0)
        {
            EXPECT_EQ (now, trained);
        }
        if (rate == 96000.0)
        {
            EXPECT_EQ (now.size(), 1000u);
            EXPECT_FLOAT_EQ (now[0], 0.5f * trained[0]);
            EXPECT_FLOAT_EQ (now[2], 0.5f * trained[1]);
        }
    }

    // An unknown training rate keeps the response as trained at any rate.
    auto unknown = loadLinear (linearDocument (500, trained, {}, -1.0));
    EXPECT_FALSE (unknown->adaptsToSampleRate());
    unknown->reset (96000.0, 64);
    EXPECT_EQ (unknown->getImpulseResponses()[0], trained);
}

TEST (LinearModel, ResampledModelKeepsTheFrequencyResponseOfTheRateMatchedModel)
{
    // A band-limited response trained at 44.1 kHz: a Hann-windowed low-pass at 3 kHz.
    const double trainedRate = 44100.0;
    // A 401-tap sinc low-pass at 3 kHz centred on tap 200, times a Hann window spanning taps
    // 0..400.
    std::vector<float> h (401);
    for (size_t n = 0; n < h.size(); ++n)
    {
        const double t = (double) n - 200.0;
        const double sinc = t == 0.0 ? 1.0 : std::sin (2.0 * M_PI * 3000.0 / trainedRate * t) / (2.0 * M_PI * 3000.0 / trainedRate * t);
        h[n] = (float) (2.0 * 3000.0 / trainedRate * sinc * (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) n / 400.0)));
    }
    auto model = loadLinear (linearDocument ((int) h.size(), h, {}, trainedRate));

    for (const double rate : { 48000.0, 96000.0, 44100.0, 48000.0 })
    {
        model->reset (rate, 256);
        for (const double f : { 50.0, 500.0, 1000.0, 2000.0 })
        {
            const double matched = magnitudeAt (h, f, trainedRate);
            const double resampled = magnitudeAt (model->getImpulseResponses()[0], f, rate);
            // Below the cutoff, the resampled response must keep the trained gain within 0.05 dB
            // at each rate.
            EXPECT_NEAR (20 * std::log10 (resampled / matched), 0.0, 0.05) << rate << " Hz, at " << f << " Hz";
        }
        // The running model too: a 1 kHz sine comes out at the level of the response there.
        const int frames = 16000;
        Signal sine (1, std::vector<double> (frames));
        for (int n = 0; n < frames; ++n)
            sine[0][(size_t) n] = std::sin (2.0 * M_PI * 1000.0 * n / rate);
        const auto output = velmora::test::processInBlocks (*model, sine, 256);
        double peak = 0.0;
        // Only the last 2000 frames count, well after the 401-tap filter has filled, so the peak
        // is the steady-state gain at 1 kHz for a unit sine.
        for (int n = frames - 2000; n < frames; ++n)
            peak = std::max (peak, std::abs (output[0][(size_t) n]));
        EXPECT_NEAR (peak, magnitudeAt (h, 1000.0, trainedRate), 0.01) << rate;
    }
}

// Each rejected reset must leave the taps and the maximum buffer size unchanged. A later valid
// reset must then reproduce the earlier output exactly.
TEST (LinearModel, FailedResetLeavesTheModelAsItWas)
{
    const auto h = decayingResponse (2000, 8);
    auto model = loadLinear (linearDocument (2000, h, {}, 48000.0));
    model->reset (48000.0, 64);
    const auto input = velmora::test::monoNoise (3000, 0.5, 2);
    const auto before = velmora::test::processInBlocks (*model, input, 64);

    struct Case
    {
        double rate;
        int block;
        std::string message;
    };
    const Case cases[] = {
        { 0.0, 64, "Linear processing sample rate must be finite and positive" },
        { -44100.0, 64, "Linear processing sample rate must be finite and positive" },
        { std::numeric_limits<double>::infinity(), 64, "Linear processing sample rate must be finite and positive" },
        { std::nan (""), 64, "Linear processing sample rate must be finite and positive" },
        { 48000.0, -1, "Linear maximum buffer size must be non-negative" },
        { 48000.0 * 1e7, 64, "Resampled Linear impulse response is too large" },
        { 48000.0 * 40000, 64, "Resampled Linear impulse response is too large" },
        { 48000.0, 1 << 25, "Linear input buffer is too large" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (nam_test::errorOf ([&] { model->reset (c.rate, c.block); }), c.message) << c.rate << " " << c.block;
        EXPECT_EQ (model->getImpulseResponses()[0], h);
        EXPECT_EQ (model->getMaxBufferSize(), 64);
    }
    model->reset (48000.0, 64);
    EXPECT_EQ (velmora::test::processInBlocks (*model, input, 64), before);

    // A maximum buffer size of 0 is accepted and becomes 4096.
    model->reset (44100.0, 0);
    EXPECT_EQ (model->getMaxBufferSize(), 4096);
}

TEST (LinearModel, BrokenFilesFailWithClearErrors)
{
    struct Case
    {
        const char* name;
        nlohmann::json config;
        size_t weights;
        std::string message;
    };
    using J = nlohmann::json;
    // clang-format off
    const Case cases[] = {
        { "no receptive_field", J { { "bias", false } }, 3, "Linear config is missing \"receptive_field\"" },
        { "no bias", J { { "receptive_field", 3 } }, 3, "Linear config is missing \"bias\"" },
        { "bias a number", J { { "receptive_field", 3 }, { "bias", 1 } }, 4, "type must be boolean, but is number" },
        { "receptive_field a string", J { { "receptive_field", "3" }, { "bias", false } }, 3, "type must be number, but is string" },
        { "receptive_field too big for an int", J { { "receptive_field", 1e12 }, { "bias", false } }, 3, "out of int range" },
        { "implementation a number", J { { "receptive_field", 3 }, { "bias", false }, { "implementation", 2 } }, 3,
          "type must be string, but is number" },
        { "implementation with a blank", J { { "receptive_field", 3 }, { "bias", false }, { "implementation", "Partitioned FFT" } },
          3, "Unsupported Linear implementation: Partitioned FFT" },
        { "empty implementation", J { { "receptive_field", 3 }, { "bias", false }, { "implementation", "" } }, 3,
          "Unsupported Linear implementation: " },
        { "negative receptive_field", J { { "receptive_field", -3 }, { "bias", false } }, 0,
          "Linear receptive_field must not be negative" },
        { "no input channels", J { { "receptive_field", 3 }, { "bias", false }, { "in_channels", 0 } }, 3,
          "Channel counts must be positive" },
        { "2 in, 3 out", J { { "receptive_field", 3 }, { "bias", false }, { "in_channels", 2 }, { "out_channels", 3 } }, 9,
          "Linear requires equal channel counts or one input/output channel" },
        { "one weight too many", J { { "receptive_field", 3 }, { "bias", false } }, 4,
          "Linear parameter count does not match impulse responses and output biases" },
        { "one weight too few", J { { "receptive_field", 3 }, { "bias", true } }, 3,
          "Linear parameter count does not match impulse responses and output biases" },
        { "huge receptive_field", J { { "receptive_field", 2147483647 }, { "bias", false } }, 3,
          "Linear parameter count does not match impulse responses and output biases" },
        { "huge fan-out", J { { "receptive_field", 2147483647 }, { "bias", false }, { "out_channels", 2147483647 } }, 3,
          "Linear parameter count does not match impulse responses and output biases" },
        { "huge channel count", J { { "receptive_field", 3 }, { "bias", false }, { "in_channels", 2147483647 },
                                    { "out_channels", 2147483647 } }, 3, "Linear supports at most 64 channels" },
        { "history beyond the limit", J { { "receptive_field", 2097153 }, { "bias", false } }, 2097153,
          "Linear input buffer is too large" },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // The document starts with no taps, and then each case's config replaces the whole config,
        // with the weight count the case gives.
        auto document = linearDocument (0, std::vector<float> (c.weights, 0.1f));
        document["config"] = c.config;
        const auto error = nam_test::errorOf ([&] {
            std::unique_ptr<nam::DSP> model;
            nam::loadModelFromJson (model, document);
        });
        // Matches on a substring, since JSON type errors carry extra text around the message.
        EXPECT_NE (error.find (c.message), std::string::npos) << c.name << ": " << error;
    }
}

// VELMORA_FUZZ_CORPUS_DIR is a compile-time path. The stored seed must load as a full model with
// two outputs on the FFT path.
TEST (LinearModel, FuzzSeedIsAWholeModel)
{
    std::ifstream file (std::filesystem::path (VELMORA_FUZZ_CORPUS_DIR) / "linear_fft.json");
    auto model = loadLinear (nlohmann::json::parse (file));
    EXPECT_EQ (model->getOutChannels(), 2);
    EXPECT_EQ (model->getActiveImplementation(), 2);
}

// Trace: output 0 is the impulse through 1, 0.5, 0.25 plus 0.125, giving 1.125, 0.625, 0.375,
// 0.125. Output 1 is 2 at frame 1, giving 0, 2, 1, 0.5 plus 0.125. All values are exact binary
// fractions, so equality is exact. Blocks of 3 put a block seam at frame 3.
TEST (LinearModel, SharedFilterAndBiasOnEqualChannels)
{
    // Two channels through the same three taps and the same bias: exactly 4 weights.
    auto model = loadLinear (linearDocument (3, { 1.0f, 0.5f, 0.25f, 0.125f },
                                             { { "in_channels", 2 }, { "out_channels", 2 }, { "bias", true } }));
    model->reset (48000.0, 8);
    Signal input { { 1.0, 0.0, 0.0, 0.0 }, { 0.0, 2.0, 0.0, 0.0 } };
    const auto output = velmora::test::processInBlocks (*model, input, 3);
    EXPECT_EQ (output[0], (std::vector<double> { 1.125, 0.625, 0.375, 0.125 }));
    EXPECT_EQ (output[1], (std::vector<double> { 0.125, 2.125, 1.125, 0.625 }));
}
