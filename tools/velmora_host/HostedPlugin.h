#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora::host
{
// One plug-in instance loaded from a VST3 bundle, driven like a host drives it.
class HostedPlugin
{
public:
    // Loads the first plug-in in the bundle; check getError() afterwards.
    HostedPlugin (const juce::File& bundle, double sampleRate, int blockSize);

    const juce::String& getError() const noexcept { return error; }
    juce::AudioPluginInstance& getInstance() { return *instance; }

    bool setChannels (int channels);
    // Restores a saved state; returns an error text, or "" when the plug-in took it.
    juce::String loadState (const juce::File& file);
    bool saveState (const juce::File& file);
    // Sets a parameter, found by host index or by name, from typed text; returns an error
    // text, or "" when the plug-in read the text as one of its values.
    juce::String setParameterText (const juce::String& key, const juce::String& text);
    void setBypass (bool bypassed);

    void prepare();
    // Runs the buffer through the plug-in in blocks of the prepared size.
    void process (juce::AudioBuffer<float>& audio);
    void release();

    void printInfo (std::ostream& out);

private:
    juce::AudioProcessorParameter* findParameter (const juce::String& key);
    juce::MemoryBlock currentState();
    bool namesAValue (juce::AudioProcessorParameter& parameter, const juce::String& text);

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error;
    double sampleRate;
    int blockSize;
    bool prepared = false;
};
} // namespace velmora::host
