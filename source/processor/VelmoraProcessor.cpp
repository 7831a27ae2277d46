#include "processor/VelmoraProcessor.h"

#include "editor/VelmoraEditor.h"
#include "processor/ConsoleRegistry.h"
#include "processor/JuceCompat.h"
#include <array>

namespace velmora
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

const juce::String stateType { "PARAMETERS" };
constexpr int parameterVersion = 1;

constexpr std::array<float, 11> gainStepsDb { -12.0f, -9.0f, -6.0f, -4.0f, -2.0f, 0.0f, 2.0f, 4.0f, 6.0f, 9.0f, 12.0f };
constexpr int defaultGainIndex = 5;
using BandFrequencies = std::array<float, 7>;
constexpr BandFrequencies band1Frequencies { 30.0f, 40.0f, 50.0f, 100.0f, 200.0f, 300.0f, 400.0f };
constexpr BandFrequencies band2Frequencies { 200.0f, 400.0f, 600.0f, 800.0f, 1500.0f, 3000.0f, 5000.0f };
constexpr BandFrequencies band3Frequencies { 2500.0f, 5000.0f, 7000.0f, 10000.0f, 12500.0f, 15000.0f, 20000.0f };

juce::String gainLabel (float db)
{
    return (db > 0.0f ? "+" : "") + juce::String (juce::roundToInt (db)) + " dB";
}

juce::String frequencyLabel (float hz)
{
    if (hz < 1000.0f)
        return juce::String (static_cast<int> (hz)) + " Hz";

    const auto khz = hz / 1000.0f;
    const bool whole = khz == std::floor (khz);
    return (whole ? juce::String (static_cast<int> (khz)) : juce::String (khz, 1)) + " kHz";
}

const juce::StringArray& gainLabels()
{
    static const juce::StringArray labels = []
    {
        juce::StringArray made;
        for (auto db : gainStepsDb)
            made.add (gainLabel (db));
        return made;
    }();
    return labels;
}

void addBandParameters (Layout& layout,
                        const juce::String& freqId, const juce::String& freqName,
                        const BandFrequencies& frequencies,
                        const juce::String& gainId, const juce::String& gainName,
                        float defaultFrequency)
{
    juce::StringArray freqLabels;
    int defaultIndex = 0;
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        freqLabels.add (frequencyLabel (frequencies[i]));
        if (frequencies[i] == defaultFrequency)
            defaultIndex = static_cast<int> (i);
    }

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { freqId, parameterVersion },
                                                              freqName, freqLabels, defaultIndex));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { gainId, parameterVersion },
                                                              gainName, gainLabels(), defaultGainIndex));
}

std::unique_ptr<juce::AudioParameterBool> addBoolParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, parameterVersion }, name, false);
}

struct BandSet
{
    const char* suffixId;   // "" or "R"
    const char* suffixName; // "" or " R"
};

void addModule (Layout& layout, const BandSet& set)
{
    const juce::String id (set.suffixId), name (set.suffixName);
    addBandParameters (layout, "band1Freq" + id, "Band 1 Freq" + name + " (Low)", band1Frequencies,
                       "band1Gain" + id, "Band 1 Gain" + name + " (Low)", 200.0f);
    layout.add (addBoolParameter ("band1Shelf" + id, "Band 1 Shelf" + name));
    addBandParameters (layout, "band2Freq" + id, "Band 2 Freq" + name + " (Mid)", band2Frequencies,
                       "band2Gain" + id, "Band 2 Gain" + name + " (Mid)", 1500.0f);
    addBandParameters (layout, "band3Freq" + id, "Band 3 Freq" + name + " (High)", band3Frequencies,
                       "band3Gain" + id, "Band 3 Gain" + name + " (High)", 12500.0f);
    layout.add (addBoolParameter ("band3Shelf" + id, "Band 3 Shelf" + name));
}

std::unique_ptr<juce::AudioParameterFloat> makeGainParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, parameterVersion }, name,
                                                        juce::NormalisableRange<float> (-18.0f, 18.0f, 0.1f, 1.0f),
                                                        0.0f,
                                                        juce::AudioParameterFloatAttributes().withLabel ("dB"));
}

void postToMessageThread (std::function<void()> call)
{
    // Dropped by JUCE when no message manager runs; nothing waits for it.
    juce::MessageManager::callAsync (std::move (call));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VelmoraProcessor::createParameterLayout()
{
    Layout layout;
    addModule (layout, { "", "" });
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bandpassIn", parameterVersion },
                                                            "Bandpass Filter", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "eqIn", parameterVersion },
                                                            "EQ In", true));
    addModule (layout, { "R", " R" });
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "stereoMode", parameterVersion },
                                                              "Stereo Mode",
                                                              juce::StringArray { "Dual Mono", "Stereo", "Mid/Side" }, 1));
    layout.add (makeGainParameter ("inputGain", "Input"));
    layout.add (makeGainParameter ("outputGain", "Output"));
    return layout;
}

VelmoraProcessor::VelmoraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (stateType), createParameterLayout())
{
    setLatencySamples (0);
    inputGainParameter = parameters.getRawParameterValue ("inputGain");
    outputGainParameter = parameters.getRawParameterValue ("outputGain");
    ConsoleRegistry::registerProcessor (*this);
}

VelmoraProcessor::~VelmoraProcessor()
{
    ConsoleRegistry::unregisterProcessor (*this);
}

void VelmoraProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    postToMessageThread ([] { ConsoleRegistry::notifyInstancesChanged(); });
    preparedBlockSize = std::max (16, maximumExpectedSamplesPerBlock);
    sampleRate = newSampleRate;
    bypassMix = 0.0f;
}

// Audio thread.
void VelmoraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockInChunks (buffer, false);
}

// Audio thread.
void VelmoraProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockInChunks (buffer, true);
}

// Audio thread. The audio passes through unchanged until the signal path is built.
void VelmoraProcessor::processBlockInChunks (juce::AudioBuffer<float>&, bool)
{
}

juce::AudioProcessorEditor* VelmoraProcessor::createEditor()
{
    // A throwing constructor frees the memory and the exception passes on to the wrapper.
    return new VelmoraEditor (*this);
}

void VelmoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes changed parameter values and copies the tree under the tree's lock.
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        // Compared directly: XmlElement::hasTagName asserts on a case-only match.
        if (xml->getTagName().equalsIgnoreCase (stateType))
            replaceStateKeepingMissingParameters (juce::ValueTree::fromXml (*xml));
    }

    postToMessageThread ([]
    {
        ConsoleRegistry::notifyInstancesChanged();
        ConsoleRegistry::notifyTrackNamesChanged();
    });
}

// The tree resets a parameter that the block lacks to its default and leaves its new child
// without a value; such a parameter keeps its value instead, written into its child so that
// the next saved block carries it.
void VelmoraProcessor::replaceStateKeepingMissingParameters (const juce::ValueTree& newState)
{
    static const juce::Identifier idKey ("id"), valueKey ("value");
    std::vector<std::pair<juce::String, float>> kept;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! newState.getChildWithProperty (idKey, ranged->getParameterID()).isValid())
                kept.emplace_back (ranged->getParameterID(), parameters.getRawParameterValue (ranged->getParameterID())->load());

    parameters.replaceState (newState);

    for (const auto& [id, value] : kept)
        parameters.state.getChildWithProperty (idKey, id).setProperty (valueKey, value, nullptr);
}

void VelmoraProcessor::updateTrackProperties (const TrackProperties& properties)
{
    auto newName = juceCompat::trackNameOf (properties);
    {
        const juce::SpinLock::ScopedLockType lock (hostTrackNameLock);
        if (newName == hostTrackName)
            return;
        std::swap (hostTrackName, newName);
    }
    // newName now holds the old text, released here outside the lock.
    postToMessageThread ([] { ConsoleRegistry::notifyTrackNamesChanged(); });
}

juce::String VelmoraProcessor::getHostTrackName() const
{
    const juce::SpinLock::ScopedLockType lock (hostTrackNameLock);
    return hostTrackName;
}

juce::String VelmoraProcessor::getTrackDisplayName (int index) const
{
    const auto userName = parameters.state.getProperty ("trackName").toString();
    if (userName.isNotEmpty())
        return userName;

    const auto hostName = getHostTrackName();
    if (hostName.isNotEmpty())
        return hostName;

    return "Track " + juce::String (index + 1);
}

bool VelmoraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const bool outputSupported = output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
    return outputSupported && layouts.getMainInputChannelSet() == output;
}
} // namespace velmora

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velmora::VelmoraProcessor();
}
