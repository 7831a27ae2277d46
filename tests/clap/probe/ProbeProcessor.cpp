// A processor that makes the CLAP layer observable from outside: its output encodes the
// parameter value it saw at every sample, so a host can check where each event landed.
#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include <memory>

namespace
{
class ProbeProcessor : public juce::AudioProcessor
{
public:
    ProbeProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter (level = new juce::AudioParameterFloat (juce::ParameterID { "level", 1 }, "Level", 0.0f, 1.0f, 0.0f));
        addParameter (latencyStep = new juce::AudioParameterBool (juce::ParameterID { "latencyStep", 1 }, "Latency Step", false));
    }

    const juce::String getName() const override { return "Probe"; }
    void prepareToPlay (double rate, int) override
    {
        setLatencySamples (static_cast<int> (std::lround (rate / 1000.0)));
        stepped = false;
    }
    void releaseResources() override {}

    // Left: input + 1000 x level; right: twice the input. A raised "latencyStep" adds one
    // sample of latency while running, as a processor that changes its mind would.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const auto offset = 1000.0f * level->get();
        auto* left = buffer.getWritePointer (0);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            left[i] += offset;
        if (buffer.getNumChannels() > 1)
            buffer.applyGain (1, 0, buffer.getNumSamples(), 2.0f);
        if (latencyStep->get() && ! stepped)
        {
            stepped = true;
            setLatencySamples (getLatencySamples() + 1);
        }
    }

    // The render-mode switch doubles as a trigger for an edit made "in the editor":
    // offline at once, real-time later from the message loop (which the host must run).
    void setNonRealtime (bool isNonRealtime) noexcept override
    {
        juce::AudioProcessor::setNonRealtime (isNonRealtime);
        if (isNonRealtime)
            editLevel();
        else
            juce::MessageManager::callAsync ([weak = std::weak_ptr<ProbeProcessor*> (self)] {
                if (auto strong = weak.lock())
                    (*strong)->editLevel();
            });
    }

    void editLevel()
    {
        level->beginChangeGesture();
        level->setValueNotifyingHost (0.25f);
        level->endChangeGesture();
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::AudioParameterFloat* level = nullptr;
    juce::AudioParameterBool* latencyStep = nullptr;
    bool stepped = false;
    std::shared_ptr<ProbeProcessor*> self = std::make_shared<ProbeProcessor*> (this);
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ProbeProcessor();
}
