#pragma once

#include "dsp/EqDesignParams.h"
#include "dsp/MeasuredEq.h"
#include "dsp/PhysicsModel.h"
#include "processor/DryDelay.h"
#include "processor/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

namespace velmora
{
class ConsoleRegistry;

// The plug-in's audio processor: one per insert, created and owned by the host wrapper.
class VelmoraProcessor : public juce::AudioProcessor
{
public:
    // Builds the parameters and registers the instance with the console. [message thread]
    VelmoraProcessor();
    ~VelmoraProcessor() override;

    // Every parameter, in the order hosts list them; the ids are what projects store. [any thread]
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override { return "Velmora"; }
    // Sizes every buffer and engine for blocks up to the given length (16 to 65536) and reports
    // the latency. Refuses a rate that is not a number or outside 1 kHz to 10 MHz, and anything
    // it cannot allocate: the processor is then suspended and blocks are silenced until a prepare
    // succeeds. Throws nothing.
    // [message thread, audio stopped]
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    // The signal path in place, in prepared-size pieces; allocates and locks nothing. [audio thread]
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    // As processBlock, crossfading to the delayed dry signal. [audio thread]
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.7; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // A new editor, owned by the caller. [message thread]
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // One program; hosts and validators expect it to have a name.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    // Writes the parameter tree as a state block. [message thread]
    void getStateInformation (juce::MemoryBlock& destData) override;
    // Reads a state block; a foreign root is ignored, parameters it lacks keep their values.
    // [message thread]
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Takes the host's track name for the console. [any thread]
    void updateTrackProperties (const TrackProperties& properties) override;
    // Mono or stereo, the same on both sides. [message thread]
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Stores one of the instance's saved properties that are no parameter ("console",
    // "trackName", "consoleOrder") and, when that changes the value, tells the host its project
    // changed. For the user's edits only. [message thread]
    void setUserStateProperty (const juce::Identifier& key, const juce::var& value);

    // The name the console shows for this instance at the caller's position `index`. [message thread]
    juce::String getTrackDisplayName (int index) const;
    // A copy of the host's track name; safe against a concurrent updateTrackProperties. [any thread]
    juce::String getHostTrackName() const;
    // [message thread]
    int getInstanceNumber() const noexcept { return instanceNumber; }
    // What the last successful prepareToPlay set (44.1 kHz before the first); the block size is
    // 0 before the first and after a refused one. [message thread]
    double getPreparedSampleRate() const noexcept { return sampleRate; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

    juce::AudioProcessorValueTreeState parameters;
    tarnwick::UpdateChecker updateChecker;

private:
    // Follows hand edits of the settings file (message thread, once a second).
    class SettingsWatcher : public juce::Timer
    {
    public:
        ~SettingsWatcher() override { stopTimer(); }
        void timerCallback() override;
    };

    friend class ConsoleRegistry;

    // Audio thread: the whole block, cut into prepared-size pieces.
    void processBlockInChunks (juce::AudioBuffer<float>& buffer, bool bypassed);
    // Audio thread: the signal path for at most one prepared block, in place.
    void processSubBlock (juce::AudioBuffer<float>& block, bool bypassed);
    // Fills `out` from parameter set 0 (left ids) or 1 (the "R" ids).
    void makeEqDesignParams (EqDesignParams& out, int parameterSet, bool eqIn) const;
    // Everything prepareToPlay sizes, for arguments already checked; may throw on allocation.
    void rebuildSignalPath (double newSampleRate, int maxBlock);
    void reportLatency (int latency);
    void replaceStateKeepingMissingParameters (juce::ValueTree newState);
    // The XML of a state block, or nothing when the block is refused.
    static std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

    juce::String hostTrackName;
    int instanceNumber = 0;
    SettingsWatcher settingsWatcher;

    std::atomic<float>* inputGainParameter = nullptr;
    std::atomic<float>* outputGainParameter = nullptr;
    float currentInputGain = 1.0f;
    float currentOutputGain = 1.0f;
    MeasuredEq eqLeft, eqRight;
    std::vector<float> midBuffer, sideBuffer;
    PhysicsModel physicsModel;
    DryDelay dryDelay;
    juce::AudioBuffer<float> dryBuffer;
    float bypassMix = 0.0f;
    double sampleRate = 44100.0;
    int preparedBlockSize = 0; // 0 until the first prepare: blocks are then left untouched
    int reportedLatency = 0;

    // Raw parameter values the block reads, looked up once by id.
    struct BandParameters
    {
        std::atomic<float>* freq[3] {};
        std::atomic<float>* gain[3] {};
        std::atomic<float>* lowShelf = nullptr;
        std::atomic<float>* highShelf = nullptr;
    };
    BandParameters bandParameters[2];
    std::atomic<float>* eqInParameter = nullptr;
    std::atomic<float>* bandpassInParameter = nullptr;
    std::atomic<float>* stereoModeParameter = nullptr;

    // Guards only the exchange and the copy of hostTrackName, never held while anything else runs.
    mutable juce::SpinLock hostTrackNameLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraProcessor)
};
} // namespace velmora
