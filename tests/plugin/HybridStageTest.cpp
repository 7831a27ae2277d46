#include "processor/Settings.h"
#include "processor/VelmoraProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using velmora::VelmoraProcessor;

namespace
{
// Sets the process-wide hybrid flag for one scope.
class HybridFlag
{
public:
    HybridFlag() : saved (velmora::namHybridEnabled().load()) {}
    ~HybridFlag() { velmora::namHybridEnabled() = saved; }
    HybridFlag (const HybridFlag&) = delete;
    HybridFlag& operator= (const HybridFlag&) = delete;
    void set (bool on) { velmora::namHybridEnabled() = on; }

private:
    bool saved;
};

std::unique_ptr<VelmoraProcessor> makeProcessor (const juce::AudioChannelSet& set)
{
    auto p = std::make_unique<VelmoraProcessor>();
    VelmoraProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (p->setBusesLayout (layout));
    return p;
}
} // namespace

// Every channel has the model: with the hybrid on from prepare, each output channel differs from
// that of a processor without it, and the latency counts the model whether or not it is on.
TEST (HybridStage, PrepareBuildsTheEmbeddedModelForEveryChannel)
{
    HybridFlag flag;
    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        flag.set (true);
        auto hybrid = makeProcessor (set);
        hybrid->prepareToPlay (48000.0, 512);
        EXPECT_EQ (hybrid->getLatencySamples(), 95);
        flag.set (false);
        auto plain = makeProcessor (set);
        plain->prepareToPlay (48000.0, 512);
        EXPECT_EQ (plain->getLatencySamples(), 95);

        juce::AudioBuffer<float> a (set.size(), 512), b (set.size(), 512);
        juce::MidiBuffer midi;
        std::vector<double> difference (size_t (set.size()), 0.0);
        for (int block = 0; block < 8; ++block)
        {
            for (int c = 0; c < set.size(); ++c)
                for (int i = 0; i < 512; ++i)
                    a.setSample (c, i, 0.3f * (float) std::sin (0.01 * (block * 512 + i) * (c + 1)));
            b.makeCopyOf (a);
            flag.set (true);
            hybrid->processBlock (a, midi);
            flag.set (false);
            plain->processBlock (b, midi);
            for (int c = 0; c < set.size(); ++c)
                for (int i = 0; i < 512; ++i)
                    difference[size_t (c)] = std::max (difference[size_t (c)], (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
        }
        for (int c = 0; c < set.size(); ++c)
        {
            EXPECT_GT (difference[size_t (c)], 0.0) << set.getDescription() << ", channel " << c;
            EXPECT_LT (difference[size_t (c)], 1e-3) << set.getDescription() << ", channel " << c;
        }
    }
}

// Switching the hybrid while audio runs keeps the latency and fades the model's small
// correction in and out: the difference to a processor that never runs it moves by tiny steps.
TEST (HybridStage, SwitchingWhileAudioRunsFadesWithoutClicksOrLatencyChange)
{
    HybridFlag flag;
    flag.set (false);
    auto toggled = makeProcessor (juce::AudioChannelSet::stereo());
    auto plain = makeProcessor (juce::AudioChannelSet::stereo());
    toggled->prepareToPlay (48000.0, 256);
    plain->prepareToPlay (48000.0, 256);
    const int latency = toggled->getLatencySamples();

    // A low tone, so that the model's correction itself changes slowly and a switch that did not
    // fade would stand out as a step.
    juce::AudioBuffer<float> a (2, 256), b (2, 256);
    int t = 0;
    juce::MidiBuffer midi;
    double largest = 0.0, largestStep = 0.0, previous = 0.0;
    for (int block = 0; block < 48000 * 2 / 256; ++block)
    {
        for (int i = 0; i < 256; ++i, ++t)
            for (int c = 0; c < 2; ++c)
                a.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 50.0 * t / 48000.0));
        b.makeCopyOf (a);
        // On from 0.1 s (heard after its 150 ms hold), off again at 1 s.
        flag.set (block >= 19 && block < 188);
        toggled->processBlock (a, midi);
        flag.set (false);
        plain->processBlock (b, midi);
        for (int i = 0; i < 256; ++i)
        {
            const double d = double (a.getSample (0, i)) - double (b.getSample (0, i));
            largest = std::max (largest, std::abs (d));
            largestStep = std::max (largestStep, std::abs (d - previous));
            previous = d;
        }
        EXPECT_EQ (toggled->getLatencySamples(), latency);
    }
    EXPECT_GT (largest, 0.0);
    EXPECT_LT (largest, 1e-3);
    EXPECT_LT (largestStep, 0.2 * largest); // a switch without a fade would step by about `largest`
    EXPECT_EQ (previous, 0.0) << "the model is out again at the end";
}
