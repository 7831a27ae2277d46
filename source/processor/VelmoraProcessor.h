#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

namespace velmora
{
class ConsoleRegistry;

// The plug-in's audio processor: one per insert, created and owned by the host wrapper.
class VelmoraProcessor : public juce::AudioProcessor
{
public:
    VelmoraProcessor();
    ~VelmoraProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override { return "Velmora"; }
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.7; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The name the console shows for this instance at the caller's position `index`.
    juce::String getTrackDisplayName (int index) const;
    // A copy of the host's track name; safe against a concurrent updateTrackProperties.
    juce::String getHostTrackName() const;
    int getInstanceNumber() const noexcept { return instanceNumber; }
    double getPreparedSampleRate() const noexcept { return sampleRate; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

    juce::AudioProcessorValueTreeState parameters;

private:
    friend class ConsoleRegistry;

    // Audio thread: the whole block, cut into prepared-size pieces.
    void processBlockInChunks (juce::AudioBuffer<float>& buffer, bool bypassed);
    void replaceStateKeepingMissingParameters (const juce::ValueTree& newState);

    juce::String hostTrackName;
    int instanceNumber = 0;

    std::atomic<float>* inputGainParameter = nullptr;
    std::atomic<float>* outputGainParameter = nullptr;
    float currentInputGain = 1.0f;
    float currentOutputGain = 1.0f;

    float bypassMix = 0.0f;
    double sampleRate = 44100.0;
    int preparedBlockSize = 0;

    // Guards only the exchange and the copy of hostTrackName, never held while anything else runs.
    mutable juce::SpinLock hostTrackNameLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraProcessor)
};
} // namespace velmora
