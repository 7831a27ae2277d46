/*
 * Tests the processor's audio path from end to end. Each test builds a processor with a matching
 * mono or stereo input and output bus and prepares it at a rate and block size. It then pushes
 * buffers through render in host-sized blocks and checks the output against a fixed expectation or
 * against a second processor fed the same input. The helpers make seeded noise, stereo sines and
 * tail RMS, so two renders of one input can be compared sample for sample. Only one test processes
 * audio without a prepare first, and it checks that the audio comes back untouched.
 */
#include "nam/EmbeddedModel.h"
#include "processor/VelmoraProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using velmora::VelmoraProcessor;
using velmora::test::setPlain;

namespace
{
// Asks the model factory for the embedded model with the arguments shown and reports whether one
// came back; the dc value it writes is discarded. The latency table below holds one expected value
// for each outcome.
bool embeddedModelExists()
{
    std::unique_ptr<nam::DSP> model;
    double dc = 0.0;
    nam::createEmbeddedModel (model, "R03", 16, &dc);
    return model != nullptr;
}

// Any channel count other than 1 gives stereo. A refused layout is recorded as a test failure
// through EXPECT_TRUE, but the processor is still returned and used.
std::unique_ptr<VelmoraProcessor> makeProcessor (int channels)
{
    auto p = std::make_unique<VelmoraProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    VelmoraProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (p->setBusesLayout (layout));
    return p;
}

// Renders `input` through the processor in host blocks of `block` samples.
juce::AudioBuffer<float> render (VelmoraProcessor& p, const juce::AudioBuffer<float>& input, int block, bool bypassed = false)
{
    // Works on a copy, so the caller's input stays intact as a reference for later comparisons.
    juce::AudioBuffer<float> audio (input);
    juce::MidiBuffer midi;
    for (int offset = 0; offset < audio.getNumSamples(); offset += block)
    {
        // The last piece is short when the length is not a multiple of block: 4096 samples in
        // blocks of 300 end with one piece of 196.
        const int n = std::min (block, audio.getNumSamples() - offset);
        // This buffer refers to the copy's channel data from offset onward instead of owning its
        // own, so processing writes in place into audio.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), offset, n);
        if (bypassed)
            p.processBlockBypassed (view, midi);
        else
            p.processBlock (view, midi);
    }
    return audio;
}

// Every channel gets uniform values between -level and level from a seeded Mersenne Twister. Equal
// arguments give equal buffers, so renders of separately made inputs can be compared exactly.
juce::AudioBuffer<float> noise (int channels, int samples, float level, unsigned seed = 7)
{
    juce::AudioBuffer<float> audio (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, dist (rng));
    return audio;
}

// The right channel is the left channel scaled by right/left. Equal values give a pure mid signal,
// and opposite signs, as the stereo-mode test uses, give a pure side signal with no mid.
juce::AudioBuffer<float> sine (int samples, double rate, double frequency, float left, float right)
{
    juce::AudioBuffer<float> audio (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        // Phase comes straight from the sample index in double precision, so no error accumulates.
        // At 48 kHz a 100 Hz period is 480 samples.
        const float x = (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
        audio.setSample (0, i, left * x);
        audio.setSample (1, i, right * x);
    }
    return audio;
}

// The max with 1 keeps the divisor above zero: when from is at or past the end, the loop adds
// nothing and the result is 0, not NaN.
double rmsOfTail (const juce::AudioBuffer<float>& audio, int channel, int from)
{
    double sum = 0.0;
    for (int i = from; i < audio.getNumSamples(); ++i)
        sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);
    return std::sqrt (sum / std::max (1, audio.getNumSamples() - from));
}
} // namespace

TEST (SignalPath, LatencyFollowsRateAndModel)
{
    // withModel and withoutModel are the latencies expected with and without the embedded model.
    // Rate 48000.4 gives the 48000 values while 48000.6 gives others, and 44100 gives the same
    // latency at block 1 as at block 512.
    struct Case
    {
        double rate;
        int block;
        int withModel;
        int withoutModel;
    };
    // clang-format off
    const Case cases[] = {
        { 48000.0, 512, 95, 84 },   { 48000.4, 512, 95, 84 },   { 48000.6, 512, 194, 183 },
        { 44100.0, 512, 180, 170 }, { 44100.0, 1, 180, 170 },   { 88200.0, 512, 340, 320 },
        { 96000.0, 512, 369, 347 }, { 192000.0, 512, 719, 675 }, { 32000.0, 512, 136, 128 },
    };
    // clang-format on
    const bool model = embeddedModelExists();
    // One processor serves every case, so each prepare must fully replace the latency left by the
    // previous one.
    auto p = makeProcessor (2);
    for (const auto& c : cases)
    {
        p->prepareToPlay (c.rate, c.block);
        EXPECT_EQ (p->getLatencySamples(), model ? c.withModel : c.withoutModel) << c.rate << " Hz, block " << c.block;
    }
}

// An impulse of 0.5 on both channels must come back with its largest magnitude within one sample
// of the reported latency. A quarter second holds every latency in the table at these rates, for
// example 180 of 11025 samples at 44100 Hz.
TEST (SignalPath, ImpulsePeaksAtTheReportedLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto p = makeProcessor (2);
        p->prepareToPlay (rate, 512);
        juce::AudioBuffer<float> impulse (2, (int) rate / 4);
        impulse.clear();
        impulse.setSample (0, 0, 0.5f);
        impulse.setSample (1, 0, 0.5f);
        const auto out = render (*p, impulse, 512);
        for (int c = 0; c < 2; ++c)
        {
            const auto* x = out.getReadPointer (c);
            // Compares absolute values, so a negative peak counts as well; on a tie, max_element
            // returns the earliest sample.
            const int peak = (int) (std::max_element (x, x + out.getNumSamples(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - x);
            EXPECT_NEAR (peak, p->getLatencySamples(), 1) << rate << " Hz, channel " << c;
        }
    }
}

// Bypassed output must equal the input shifted by the latency to within 1e-6, so the gains set
// beforehand must have no effect on it. The first ceil(0.01 * rate) samples are not compared: 441
// at 44100 Hz and 480 at 48000 Hz.
TEST (SignalPath, BypassOutputIsTheInputDelayedByTheLatency)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        auto p = makeProcessor (2);
        setPlain (*p, "band2Gain", 10.0f);
        setPlain (*p, "inputGain", 6.0f);
        p->prepareToPlay (rate, 256);
        const auto input = noise (2, 8192, 0.5f);
        const auto out = render (*p, input, 256, true);
        const int latency = p->getLatencySamples();
        const int fadeEnd = (int) std::ceil (0.01 * rate);
        for (int c = 0; c < 2; ++c)
            for (int i = std::max (fadeEnd, latency); i < out.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (c, i), input.getSample (c, i - latency), 1e-6f) << rate << " Hz, at " << i;
    }
}

TEST (SignalPath, HostBlocksAreCutIntoPreparedPieces)
{
    // 2.5 prepared blocks in one call give what blocks of the prepared size give.
    auto a = makeProcessor (2);
    // Two separate processors, so that neither one's state feeds into the other's render.
    auto b = makeProcessor (2);
    a->prepareToPlay (44100.0, 128);
    b->prepareToPlay (44100.0, 128);
    const auto input = noise (2, 320 * 8, 0.3f);
    const auto whole = render (*a, input, 320);
    const auto pieces = render (*b, input, 128);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (whole.getSample (c, i), pieces.getSample (c, i)) << "at " << i;
}

TEST (SignalPath, StereoModesRouteTheTwoParameterSets)
{
    // A +12 dB low-band boost at 100 Hz, measured against the same processor left flat.
    enum Input
    {
        // Equal left and right samples: a pure mid signal.
        same,
        // Right is the negated left: a pure side signal.
        opposite
    };
    struct Case
    {
        // The plain stereoMode value; the comments on the case rows give each mode's name.
        float mode;
        const char* id;
        Input input;
        bool changesLeft, changesRight;
    };
    const Case cases[] = {
        { 1.0f, "band1GainR", same, false, false }, // "Stereo": the right set is not used
        { 1.0f, "band1Gain", same, true, true },
        { 0.0f, "band1GainR", same, false, true }, // "Dual Mono": channel 1 only
        { 0.0f, "band1Gain", same, true, false },
        { 2.0f, "band1Gain", same, true, true },      // "Mid/Side": mid only
        { 2.0f, "band1GainR", same, false, false },   // no side signal to boost
        { 2.0f, "band1GainR", opposite, true, true }, // pure side
        { 2.0f, "band1Gain", opposite, false, false },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        // 24000 samples is half a second at 48 kHz.
        const auto input = sine (24000, rate, 100.0, 0.1f, c.input == same ? 0.1f : -0.1f);
        juce::AudioBuffer<float> outputs[2];
        // Two fresh processors per case, one flat and one with the single parameter raised, so any
        // difference comes from that parameter alone.
        for (int boosted = 0; boosted < 2; ++boosted)
        {
            auto p = makeProcessor (2);
            setPlain (*p, "stereoMode", c.mode);
            // Both parameter sets put band 1 on the test tone, so whichever set is boosted acts on
            // it.
            for (const char* id : { "band1Freq", "band1FreqR" })
                setPlain (*p, id, 3.0f); // 100 Hz
            if (boosted == 1)
                setPlain (*p, c.id, 10.0f);
            p->prepareToPlay (rate, 512);
            outputs[boosted] = render (*p, input, 512);
        }
        const bool expected[2] = { c.changesLeft, c.changesRight };
        for (int ch = 0; ch < 2; ++ch)
        {
            // Only the second half is measured, past the latency and the start of the render:
            // samples 12000 to 24000 are 25 whole periods of 480.
            const double flat = rmsOfTail (outputs[0], ch, 12000);
            const double boosted = rmsOfTail (outputs[1], ch, 12000);
            // A channel expected to change must rise by more than 6 dB, half the boost. Any other
            // channel must stay within 0.01 dB.
            const double changeDb = 20.0 * std::log10 (boosted / flat);
            if (expected[ch])
            {
                EXPECT_GT (changeDb, 6.0) << "mode " << c.mode << " " << c.id << " channel " << ch;
            }
            else
                EXPECT_NEAR (changeDb, 0.0, 0.01) << "mode " << c.mode << " " << c.id << " channel " << ch;
        }
    }
}

// Two offline renders with the same parameter changes at the same offsets, a gain at sample 10240
// (block 20) and the stereo mode at sample 25600 (block 50), must match bit for bit. The changes
// are made between processBlock calls, so they land on block boundaries.
TEST (SignalPath, OfflineRendersAreBitIdentical)
{
    const auto input = noise (2, 48000, 0.4f);
    juce::AudioBuffer<float> renders[2];
    for (auto& out : renders)
    {
        auto p = makeProcessor (2);
        // Set before prepareToPlay, so the processor is prepared already marked as rendering
        // offline.
        p->setNonRealtime (true);
        p->prepareToPlay (44100.0, 512);
        // out starts as a copy of the input and is processed in place, 512 samples at a time.
        out = input;
        juce::MidiBuffer midi;
        for (int offset = 0; offset < out.getNumSamples(); offset += 512)
        {
            if (offset == 512 * 20)
                setPlain (*p, "band2Gain", 9.0f);
            if (offset == 512 * 50)
                setPlain (*p, "stereoMode", 2.0f);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, offset, std::min (512, out.getNumSamples() - offset));
            p->processBlock (view, midi);
        }
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (renders[0].getSample (c, i), renders[1].getSample (c, i)) << "at " << i;
}

TEST (SignalPath, HostileInputGivesFiniteOutputInMonoAndStereo)
{
    for (int channels : { 1, 2 })
    {
        auto p = makeProcessor (channels);
        // Both gains are raised by 18 dB, on top of noise at up to 1000.
        setPlain (*p, "inputGain", 18.0f);
        setPlain (*p, "outputGain", 18.0f);
        p->prepareToPlay (44100.0, 256);
        auto input = noise (channels, 44100, 1000.0f);
        const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), 1e30f, -1e30f };
        for (int i = 0; i < input.getNumSamples(); i += 97)
            input.setSample (0, i, specials[(size_t) (i / 97) % 5]);
        const auto out = render (*p, input, 256);
        // Only channel 0 is given these values, so in stereo a finite channel 1 also shows that
        // they do not spread to the other channel.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << channels << " channels, at " << i;
    }
}

TEST (SignalPath, BlockBeforePrepareIsLeftAlone)
{
    // Never prepared. Only channel 1 is checked, sample for sample against the copy.
    VelmoraProcessor p;
    auto audio = noise (2, 300, 0.5f);
    const auto copy = audio;
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (audio.getSample (1, i), copy.getSample (1, i));
}

// Every bad prepare follows a good one, whose sizes a refused prepare must not go on using, and
// is followed by a good one, after which the audio is that of a processor never given nonsense.
TEST (SignalPath, BadPrepareArgumentsThrowNothingAndAValidPrepareRecovers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    constexpr int refused = 0;
    const struct
    {
        double rate;
        int block;
        // By the table, a bad rate is refused whatever the block size, as is 999 Hz. With a valid
        // rate, a block size of zero or less is taken as 16 and the largest int as 65536.
        int preparedBlock; // refused: blocks are silenced until the next prepare
    } cases[] = {
        { 0.0, 512, refused },
        { -48000.0, 512, refused },
        { nan, 512, refused },
        { inf, 512, refused },
        { -inf, 512, refused },
        { std::numeric_limits<double>::denorm_min(), 512, refused },
        { 999.0, 512, refused },
        { 1.0e300, 512, refused },
        { 0.0, 0, refused },
        { nan, -1, refused },
        { 48000.0, 0, 16 },
        { 48000.0, -1, 16 },
        { 44100.0, std::numeric_limits<int>::min(), 16 },
        { 44100.0, std::numeric_limits<int>::max(), 65536 },
    };

    const auto input = noise (2, 4096, 0.3f);
    // Reference audio from a fresh processor prepared once with the given sizes and always fed in
    // host blocks of 256.
    const auto renderPrepared = [&] (double rate, int block) {
        auto fresh = makeProcessor (2);
        fresh->prepareToPlay (rate, block);
        return render (*fresh, input, 256);
    };
    // Returns false at the first difference instead of asserting, so a mismatch costs one failure
    // per case rather than one per sample.
    const auto expectSame = [] (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                if (actual.getSample (c, i) != expected.getSample (c, i))
                    return false;
        return true;
    };
    // Audio of a processor that only ever saw a valid 44100 Hz, 256-sample prepare; every case
    // must match it after its recovery prepare.
    const auto recovered = renderPrepared (44100.0, 256);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << ", block " << c.block);
        auto p = makeProcessor (2);
        // The good prepare before the bad one; its latency is what a refused prepare must leave
        // reported.
        p->prepareToPlay (48000.0, 512);
        const int latency = p->getLatencySamples();
        EXPECT_NO_THROW (p->prepareToPlay (c.rate, c.block));
        EXPECT_EQ (p->getPreparedBlockSize(), c.preparedBlock);
        // The plug-in wrappers silence a suspended processor without calling it.
        EXPECT_EQ (p->isSuspended(), c.preparedBlock == refused);

        auto audio = input;
        juce::MidiBuffer midi;
        // Counts heap allocations while it lives: neither call after the bad prepare may allocate,
        // whether it was refused or its block size replaced.
        const velmora::test::AllocationCounter counter;
        // One call of 4096 samples, more than the 16 samples prepared in three of the cases.
        p->processBlock (audio, midi);
        p->processBlockBypassed (audio, midi);
        EXPECT_EQ (counter.count(), 0u);
        if (c.preparedBlock == refused)
        {
            // Both calls must leave a refused processor's buffer at zero magnitude on every
            // channel.
            EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
            EXPECT_EQ (p->getLatencySamples(), latency);
        }
        else
        {
            // Prepared again with the same bad arguments, so the render starts the way the fresh
            // reference does. The reference is prepared with the size the table says the bad block
            // is taken as, so matching it shows the bad value acts as exactly that size.
            p->prepareToPlay (c.rate, c.block);
            EXPECT_TRUE (expectSame (render (*p, input, 256), renderPrepared (c.rate, c.preparedBlock)));
        }

        // The recovery prepare; afterwards the audio must equal recovered exactly.
        p->prepareToPlay (44100.0, 256);
        EXPECT_FALSE (p->isSuspended());
        EXPECT_TRUE (expectSame (render (*p, input, 256), recovered));
    }
}

TEST (SignalPath, RepeatedPrepareReportsTheLatencyOnce)
{
    // Counts only the notifications whose details flag a latency change; parameter changes are
    // ignored.
    struct Counter : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
    } counter;
    auto p = makeProcessor (2);
    p->addListener (&counter);
    p->prepareToPlay (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    // A second prepare with the same rate and block must not report the latency again.
    EXPECT_EQ (counter.latencyChanges, 1);
    p->prepareToPlay (44100.0, 512);
    EXPECT_EQ (counter.latencyChanges, 2);
    p->removeListener (&counter);
}
