#include "processor/VelmoraProcessor.h"

#include "editor/VelmoraEditor.h"
#include "processor/BlockStages.h"
#include "processor/ConsoleRegistry.h"
#include "processor/JuceCompat.h"
#include "processor/NestingScan.h"
#include "processor/Settings.h"
#include "processor/StateRoot.h"
#include "processor/SteppedParameters.h"
#include "VelmoraVersion.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace velmora
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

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
    static const juce::StringArray labels = [] {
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

    layout.add (std::make_unique<SteppedChoiceParameter> (juce::ParameterID { freqId, parameterVersion },
                                                          freqName, freqLabels, defaultIndex));
    layout.add (std::make_unique<SteppedChoiceParameter> (juce::ParameterID { gainId, parameterVersion },
                                                          gainName, gainLabels(), defaultGainIndex));
}

std::unique_ptr<SteppedSwitchParameter> addBoolParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<SteppedSwitchParameter> (juce::ParameterID { id, parameterVersion }, name, false);
}

// The ids of one set of band parameters: the first set's have no suffix, the second's end in "R".
struct BandSetIds
{
    juce::String freq[3], gain[3], lowShelf, highShelf;
};

// Made once, for the layout and for the processor's look-up alike.
const std::array<BandSetIds, 2>& bandSetIds()
{
    static const auto ids = [] {
        std::array<BandSetIds, 2> made;
        for (size_t set = 0; set < made.size(); ++set)
        {
            const juce::String suffix = set == 0 ? "" : "R";
            for (int b = 0; b < 3; ++b)
            {
                made[set].freq[b] = "band" + juce::String (b + 1) + "Freq" + suffix;
                made[set].gain[b] = "band" + juce::String (b + 1) + "Gain" + suffix;
            }
            made[set].lowShelf = "band1Shelf" + suffix;
            made[set].highShelf = "band3Shelf" + suffix;
        }
        return made;
    }();
    return ids;
}

void addModule (Layout& layout, const BandSetIds& ids, const juce::String& name) // name: "" or " R"
{
    addBandParameters (layout, ids.freq[0], "Band 1 Freq" + name + " (Low)", band1Frequencies,
                       ids.gain[0], "Band 1 Gain" + name + " (Low)", 200.0f);
    layout.add (addBoolParameter (ids.lowShelf, "Band 1 Shelf" + name));
    addBandParameters (layout, ids.freq[1], "Band 2 Freq" + name + " (Mid)", band2Frequencies,
                       ids.gain[1], "Band 2 Gain" + name + " (Mid)", 1500.0f);
    addBandParameters (layout, ids.freq[2], "Band 3 Freq" + name + " (High)", band3Frequencies,
                       ids.gain[2], "Band 3 Gain" + name + " (High)", 12500.0f);
    layout.add (addBoolParameter (ids.highShelf, "Band 3 Shelf" + name));
}

std::unique_ptr<LevelParameter> makeGainParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<LevelParameter> (juce::ParameterID { id, parameterVersion }, name,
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
    addModule (layout, bandSetIds()[0], "");
    layout.add (std::make_unique<SteppedSwitchParameter> (juce::ParameterID { "bandpassIn", parameterVersion },
                                                          "Bandpass Filter", false));
    layout.add (std::make_unique<SteppedSwitchParameter> (juce::ParameterID { "eqIn", parameterVersion },
                                                          "EQ In", true));
    addModule (layout, bandSetIds()[1], " R");
    layout.add (std::make_unique<SteppedChoiceParameter> (juce::ParameterID { "stereoMode", parameterVersion },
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
      parameters (*this, nullptr, juce::Identifier (stateRootTag), createParameterLayout()),
      updateChecker ("velmora", VELMORA_VERSION_STRING)
{
    setLatencySamples (0);
    settingsState(); // the first instance in the process reads the settings file
    settingsWatcher.startTimer (1000);
    inputGainParameter = parameters.getRawParameterValue ("inputGain");
    outputGainParameter = parameters.getRawParameterValue ("outputGain");
    eqInParameter = parameters.getRawParameterValue ("eqIn");
    bandpassInParameter = parameters.getRawParameterValue ("bandpassIn");
    stereoModeParameter = parameters.getRawParameterValue ("stereoMode");
    for (size_t set = 0; set < bandSetIds().size(); ++set)
    {
        const auto& ids = bandSetIds()[set];
        auto& band = bandParameters[set];
        for (int b = 0; b < 3; ++b)
        {
            band.freq[b] = parameters.getRawParameterValue (ids.freq[b]);
            band.gain[b] = parameters.getRawParameterValue (ids.gain[b]);
        }
        band.lowShelf = parameters.getRawParameterValue (ids.lowShelf);
        band.highShelf = parameters.getRawParameterValue (ids.highShelf);
    }
    ConsoleRegistry::registerProcessor (*this);
}

VelmoraProcessor::~VelmoraProcessor()
{
    ConsoleRegistry::unregisterProcessor (*this);
}

void VelmoraProcessor::SettingsWatcher::timerCallback()
{
    reloadSettingsIfChanged();
}

namespace
{
constexpr int smallestBlock = 16;
// Longer host blocks are cut into pieces of the prepared size anyway; a larger size would only
// make the model-rate buffers huge.
constexpr int largestBlock = 65536;
// Far beyond the rates of audio interfaces at both ends. Below, the buffers of the 48 kHz model
// stage grow without bound; above, its converters do.
constexpr double lowestSampleRate = 1000.0;
constexpr double highestSampleRate = 10.0e6;
constexpr double bypassFadeSeconds = 0.01;

bool switchIsOn (const std::atomic<float>* raw) noexcept { return raw->load (std::memory_order_relaxed) >= 0.5f; }

// Choices round to the nearest step, halves away from zero.
int choiceIndex (const std::atomic<float>* raw) noexcept
{
    const float value = raw->load (std::memory_order_relaxed);
    return std::isfinite (value) ? (int) std::lround (value) : 0;
}
} // namespace

void VelmoraProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    postToMessageThread ([] { ConsoleRegistry::notifyInstancesChanged(); });

    // A host that sends a rate no audio runs at, or whose buffers cannot be had, gets silence
    // until its next prepare rather than an exception or a path sized for something else. The
    // plug-in wrappers silence a suspended processor themselves; the CLAP one also refuses to activate.
    preparedBlockSize = 0;
    suspendProcessing (true);
    // Written so that a rate that is not a number fails the test too.
    if (! (newSampleRate >= lowestSampleRate && newSampleRate <= highestSampleRate))
        return;
    const int maxBlock = std::clamp (maximumExpectedSamplesPerBlock, smallestBlock, largestBlock);
    try
    {
        rebuildSignalPath (newSampleRate, maxBlock);
    }
    catch (...)
    {
        return;
    }
    sampleRate = newSampleRate;
    preparedBlockSize = maxBlock;
    suspendProcessing (false);
}

void VelmoraProcessor::rebuildSignalPath (double newSampleRate, int maxBlock)
{
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();

    // The physics stage: channel states, resamplers and neural models, built anew.
    physicsModel.prepare (newSampleRate, maxBlock, numInputs, namHybridEnabled().load());

    eqLeft.prepare (newSampleRate);
    eqRight.prepare (newSampleRate);
    midBuffer.assign ((size_t) maxBlock, 0.0f);
    sideBuffer.assign ((size_t) maxBlock, 0.0f);

    const int latency = physicsModel.getLatencySamples() + MeasuredEq::kernelDelay;
    reportLatency (latency);

    currentInputGain = gainFromDecibels (inputGainParameter->load());
    currentOutputGain = gainFromDecibels (outputGainParameter->load());

    dryDelay.prepare (std::max (1, numOutputs), latency);
    dryBuffer.setSize (std::max (1, numOutputs), maxBlock, false, false, false);
    bypassMix = 0.0f;

    // Freshly prepared engines design these first settings at once.
    const bool eqOn = switchIsOn (eqInParameter);
    EqDesignParams params;
    makeEqDesignParams (params, 0, eqOn);
    eqLeft.setParameters (params);
    makeEqDesignParams (params, choiceIndex (stereoModeParameter) == 1 ? 0 : 1, eqOn);
    eqRight.setParameters (params);
}

void VelmoraProcessor::reportLatency (int latency)
{
    if (latency == reportedLatency)
        return;
    reportedLatency = latency;
    setLatencySamples (latency);
}

void VelmoraProcessor::makeEqDesignParams (EqDesignParams& out, int parameterSet, bool eqIn) const
{
    const auto& band = bandParameters[parameterSet == 0 ? 0 : 1];
    out.eqIn = eqIn;
    for (int b = 0; b < 3; ++b)
    {
        out.freqIndex[b] = choiceIndex (band.freq[b]);
        out.gainIndex[b] = choiceIndex (band.gain[b]);
    }
    out.lowShelf = switchIsOn (band.lowShelf);
    out.highShelf = switchIsOn (band.highShelf);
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

// Audio thread.
void VelmoraProcessor::processBlockInChunks (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    // Before the first prepare nothing is sized and no latency is reported: the audio passes as
    // it is. After a refused prepare the host still allows for the latency reported before: silence.
    const int pieceSize = preparedBlockSize;
    const int numSamples = buffer.getNumSamples();
    if (pieceSize <= 0)
    {
        if (isSuspended())
            buffer.clear();
        return;
    }
    if (buffer.getNumChannels() == 0 || numSamples <= 0)
        return;

    if (numSamples <= pieceSize)
    {
        processSubBlock (buffer, bypassed);
        return;
    }

    for (int offset = 0; offset < numSamples; offset += pieceSize)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                       std::min (numSamples - offset, pieceSize));
        processSubBlock (view, bypassed);
    }
}

// Audio thread.
void VelmoraProcessor::processSubBlock (juce::AudioBuffer<float>& block, bool bypassed)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numChannels = block.getNumChannels();
    const int n = block.getNumSamples();
    auto* const* channels = block.getArrayOfWritePointers();

    for (int c = 0; c < numChannels; ++c)
        sanitiseSamples (channels[c], n);

    const int numDry = std::min (dryBuffer.getNumChannels(), numChannels);
    for (int c = 0; c < numDry; ++c)
    {
        auto* dry = dryBuffer.getWritePointer (c);
        std::copy (channels[c], channels[c] + n, dry);
        dryDelay.process (c, dry, n);
    }

    applyGainRamp (channels, numChannels, n, currentInputGain, gainFromDecibels (inputGainParameter->load()));

    const bool eqOn = switchIsOn (eqInParameter);
    const int mode = choiceIndex (stereoModeParameter);

    const bool realtime = ! isNonRealtime();
    eqLeft.setUseDesignThread (realtime);
    eqRight.setUseDesignThread (realtime);

    EqDesignParams params;
    makeEqDesignParams (params, 0, eqOn);
    eqLeft.setParameters (params);
    makeEqDesignParams (params, mode == 1 ? 0 : 1, eqOn);
    eqRight.setParameters (params);
    MeasuredEq::switchBanks (eqLeft, eqRight);

    const int slot = eqOn ? (switchIsOn (bandpassInParameter) ? 2 : 1) : 0;

    if (numChannels >= 2 && mode == 2)
    {
        auto* left = channels[0];
        auto* right = channels[1];
        const int pieceLength = (int) midBuffer.size();
        for (int start = 0; start < n; start += pieceLength)
        {
            const int count = std::min (pieceLength, n - start);
            encodeMidSide (left + start, right + start, midBuffer.data(), sideBuffer.data(), count);
            eqLeft.process (midBuffer.data(), count);
            eqRight.process (sideBuffer.data(), count);
            decodeMidSide (midBuffer.data(), sideBuffer.data(), left + start, right + start, count);
        }
    }
    else
    {
        eqLeft.process (channels[0], n);
        if (numChannels >= 2)
            eqRight.process (channels[1], n);
    }

    physicsModel.hybridOn = namHybridEnabled().load (std::memory_order_relaxed);
    physicsModel.processChannel (0, slot, channels[0], n);
    if (numChannels >= 2)
        physicsModel.processChannel (1, slot, channels[1], n);

    applyGainRamp (channels, numChannels, n, currentOutputGain, gainFromDecibels (outputGainParameter->load()));

    const float step = (float) (1.0 / (sampleRate * bypassFadeSeconds));
    applyBypassCrossfade (channels, dryBuffer.getArrayOfReadPointers(), numDry, n, bypassMix, bypassed ? 1.0f : 0.0f, step);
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
    if (const auto xml = readStateXml (data, sizeInBytes))
    {
        if (isStateRoot (*xml))
            replaceStateKeepingMissingParameters (juce::ValueTree::fromXml (*xml));
    }

    postToMessageThread ([] {
        ConsoleRegistry::notifyInstancesChanged();
        ConsoleRegistry::notifyTrackNamesChanged();
    });
}

std::unique_ptr<juce::XmlElement> VelmoraProcessor::readStateXml (const void* data, int sizeInBytes)
{
    // The reader recurses per element: a corrupt project nested thousands deep would take the
    // host down. A saved state is two levels deep and has a couple of dozen elements.
    constexpr int maxNesting = 256;

    if (data == nullptr || sizeInBytes <= 8 || std::memcmp (data, "VC2!", 4) != 0)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return {};

    // Cut like the reader cuts it: at most the bytes present, ending early at a zero byte. The
    // writer only makes valid UTF-8; the XML reader steps past the text's end on a broken sequence.
    const auto textBytes = std::min (sizeInBytes - 8, length);
    if (! juce::CharPointer_UTF8::isValidString (bytes + 8, textBytes))
        return {};
    const auto text = juce::String::fromUTF8 (bytes + 8, textBytes);
    if (tarnwick::xmlMayNestDeeperThan (text, maxNesting))
        return {};
    return juce::parseXML (text);
}

// A parameter that the block does not mention keeps its value: its child, with the current value,
// joins the new state before the tree takes it, so the tree never resets it to its default on
// the way (the host would hear two changes, and a block could run with the default meanwhile).
void VelmoraProcessor::replaceStateKeepingMissingParameters (juce::ValueTree newState)
{
    static const juce::Identifier idKey ("id"), valueKey ("value"), childType ("PARAM");
    std::vector<juce::String> missing;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! newState.getChildWithProperty (idKey, ranged->getParameterID()).isValid())
                missing.push_back (ranged->getParameterID());

    // The order in which the tree itself appends the children it lacks: by id.
    std::sort (missing.begin(), missing.end());
    for (const auto& id : missing)
    {
        juce::ValueTree child (childType);
        child.setProperty (idKey, id, nullptr);
        child.setProperty (valueKey, parameters.getRawParameterValue (id)->load(), nullptr);
        newState.appendChild (child, nullptr);
    }

    parameters.replaceState (newState);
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

void VelmoraProcessor::setUserStateProperty (const juce::Identifier& key, const juce::var& value)
{
    // Compared as the tree compares: a loaded block holds its numbers as text, and "3" is 3.
    // An absent property reads as empty, so an empty name typed on a fresh tab changes nothing.
    auto& tree = parameters.state;
    const bool unchanged = tree.hasProperty (key) ? tree.getProperty (key) == value : value.toString().isEmpty();
    if (unchanged)
        return;
    tree.setProperty (key, value, nullptr);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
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
