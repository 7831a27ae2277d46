/*
 * Loads a VST3 plug-in through JUCE's hosting and offers the operations the host tool needs: bus
 * layout, state load and save, parameters set from typed text by index or name, bypass, block-wise
 * processing and a text report. The constructor takes the first plug-in found in the bundle and
 * creates an instance, leaving a message in error on failure. Methods that use instance do so
 * without a null check, so callers test error first. prepare must run before process, and release
 * undoes it once.
 */
#include "HostedPlugin.h"

// The SDK's headers are not written for our warning flags.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wsign-conversion")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>
#include <ostream>

namespace velmora::host
{
namespace
{
// JUCE's VST3 hosting on Windows opens the module file itself; a bundle folder is named by
// the user as on the other systems and its 64-bit module is taken from inside it.
juce::File moduleFileOf (const juce::File& bundle)
{
#if JUCE_WINDOWS
    // A folder Foo.vst3 maps to Foo.vst3/Contents/x86_64-win/Foo.vst3; a file path, and any path
    // on other systems, is returned unchanged.
    if (bundle.isDirectory())
        return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
#endif
    return bundle;
}
} // namespace

HostedPlugin::HostedPlugin (const juce::File& bundle, double rate, int block)
    : sampleRate (rate), blockSize (block)
{
    formats.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> found;
    // The one format added above sits at index 0.
    formats.getFormat (0)->findAllTypesForFile (found, moduleFileOf (bundle).getFullPathName());
    if (found.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return;
    }

    // A bundle holding several plug-ins yields the first one found.
    description = *found.getFirst();
    instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
    // createPluginInstance can fail without filling error, so a generic message keeps error
    // non-empty whenever instance is null.
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be created";
}

bool HostedPlugin::setChannels (int channels)
{
    // Any count other than 1 gives stereo; parse admits only 1 or 2.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto layout = instance->getBusesLayout();
    // Only the first input and the first output bus change; a plug-in lacking either cannot take
    // the layout.
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    // Returns false when the plug-in refuses the layout.
    return instance->setBusesLayout (layout);
}

juce::MemoryBlock HostedPlugin::currentState()
{
    juce::MemoryBlock block;
    instance->getStateInformation (block);
    return block;
}

juce::String HostedPlugin::loadState (const juce::File& file)
{
    juce::MemoryBlock block;
    // An empty file counts as unreadable too.
    if (! file.loadFileAsData (block) || block.isEmpty())
        return "cannot read state " + file.getFullPathName();

    // The hosting layer cannot report a refused state, but a refused state leaves the old one.
    const auto before = currentState();
    instance->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // A state equal to the current one is never reported as refused, since applying it cannot
    // change anything. Otherwise, an unchanged state after the call means the plug-in refused the
    // new one.
    if (block != before && currentState() == before)
        return "the plug-in refused the state in " + file.getFullPathName() + " (its state is unchanged)";
    return {};
}

bool HostedPlugin::saveState (const juce::File& file)
{
    juce::MemoryBlock block;
    instance->getStateInformation (block);
    return file.replaceWithData (block.getData(), block.getSize());
}

juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& key)
{
    const auto& parameters = instance->getParameters();
    // A key of digits only is an index, so "3" is the fourth parameter. An index past the end
    // gives null rather than falling back to a name search.
    if (key.containsOnly ("0123456789") && key.isNotEmpty())
    {
        const auto index = key.getIntValue();
        return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index] : nullptr;
    }
    // Otherwise the first parameter whose name matches exactly, case included, is taken.
    for (auto* parameter : parameters)
        if (parameter->getName (1024) == key)
            return parameter;
    return nullptr;
}

namespace
{
float valueOfStep (const juce::AudioProcessorParameter& parameter, int step)
{
    // Spreads the steps evenly over 0 to 1, so with 3 steps, step 1 is 0.5. It is called only
    // where isStepped holds, so the divisor is at least 1.
    return static_cast<float> (step) / static_cast<float> (parameter.getNumSteps() - 1);
}

bool isStepped (const juce::AudioProcessorParameter& parameter)
{
    // Above 1000 steps, or for a continuous parameter, the error message gives the range instead
    // of listing every step.
    return (parameter.isDiscrete() || parameter.isBoolean()) && parameter.getNumSteps() >= 2
           && parameter.getNumSteps() <= 1000;
}
} // namespace

// A VST3 plug-in cannot refuse a text. Velmora answers text that names none of a parameter's
// values with the current value, so a text whose answer follows the parameter from one end of
// its range to the other names nothing; one that names a value gives it from anywhere.
bool HostedPlugin::namesAValue (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    // The value is moved to both ends and then put back, so the parameter ends where it started. A
    // text naming nothing answers 0 at the start and 1 at the end (difference 1), while "on" for a
    // switch answers 1 both times (difference 0).
    const auto current = parameter.getValue();
    parameter.setValue (0.0f);
    const auto atStart = parameter.getValueForText (text);
    parameter.setValue (1.0f);
    const auto atEnd = parameter.getValueForText (text);
    parameter.setValue (current);
    // Half the range separates the two outcomes.
    return std::abs (atEnd - atStart) < 0.5f;
}

juce::String HostedPlugin::setParameterText (const juce::String& key, const juce::String& text)
{
    auto* parameter = findParameter (key);
    if (parameter == nullptr)
        return "no parameter " + key;

    // On refusal nothing is changed, and the message lists what the parameter accepts.
    if (! namesAValue (*parameter, text))
    {
        const auto prefix = "\"" + text + "\" is not a value of " + parameter->getName (1024) + "; it takes ";
        if (! isStepped (*parameter))
            return prefix + "a number from " + parameter->getText (0.0f, 1024) + " to " + parameter->getText (1.0f, 1024)
                   + (parameter->getLabel().isNotEmpty() ? " " + parameter->getLabel() : juce::String());
        juce::StringArray texts;
        // Each step's text is quoted in turn; for a two-step switch these are the texts of 0 and
        // 1.
        for (int step = 0; step < parameter->getNumSteps(); ++step)
            texts.add ("\"" + parameter->getText (valueOfStep (*parameter, step), 1024) + "\"");
        return prefix + texts.joinIntoString (", ");
    }
    // The value goes through the notifying path, the same one a host's own edit takes.
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    return {};
}

void HostedPlugin::setBypass (bool bypassed)
{
    // A plug-in with no bypass parameter is left as it is.
    if (auto* bypass = instance->getBypassParameter())
        bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
}

void HostedPlugin::prepare()
{
    // The rate and block size are handed to the instance before preparing, so its stored settings
    // match what prepareToPlay receives.
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    // JUCE's VST3 hosting reads the latency just before the plug-in activates, so a second
    // activation with the same settings reads the figure the first computed, however late
    // the plug-in's own report arrives through the message loop.
    instance->releaseResources();
    instance->prepareToPlay (sampleRate, blockSize);
    // This records the prepared state, so release calls releaseResources only once.
    prepared = true;
}

void HostedPlugin::process (juce::AudioBuffer<float>& audio)
{
    // The work buffer has as many channels as the wider side, so a plug-in with more outputs than
    // inputs still has room to write.
    const auto channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    // Audio is processed in chunks of blockSize with a shorter last one; 1200 samples at 512 gives
    // 512, 512 and 176.
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto count = std::min (blockSize, audio.getNumSamples() - start);
        // Resizing with avoidReallocating keeps the first block's memory, and the clear zeroes any
        // channel the audio does not fill.
        block.setSize (channels, count, false, false, true);
        block.clear();
        for (int ch = 0; ch < std::min (channels, audio.getNumChannels()); ++ch)
            block.copyFrom (ch, 0, audio, ch, start, count);

        instance->processBlock (block, midi);
        // The MIDI buffer is cleared after each call, dropping anything the plug-in wrote into it.
        midi.clear();

        // Audio channels beyond the plug-in's own copy its last channel, so a stereo file through
        // a mono plug-in gets the same output on both sides.
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.copyFrom (ch, start, block, std::min (ch, channels - 1), 0, count);
    }
}

void HostedPlugin::release()
{
    // Does nothing unless prepare ran since the last release.
    if (prepared)
        instance->releaseResources();
    prepared = false;
}

namespace
{
// The program names as a VST3 validator reads them, through the module's unit information (JUCE's
// own hosting shows programs only when there is more than one).
void printProgramNames (juce::AudioPluginInstance& plugin, std::ostream& out)
{
    // Only VST3 instances reach visitVST3Client, so for other kinds nothing is printed.
    struct Visitor : juce::ExtensionsVisitor
    {
        explicit Visitor (std::ostream& stream) : output (stream) {}

        void visitVST3Client (const VST3Client& client) override
        {
            auto* component = client.getIComponentPtr();
            Steinberg::Vst::IUnitInfo* units = nullptr;
            // A successful queryInterface adds a reference, released at the end; a plug-in without
            // unit information prints no programs.
            if (component == nullptr
                || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
                || units == nullptr)
                return;

            for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
            {
                Steinberg::Vst::ProgramListInfo info {};
                if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
                    continue;
                for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                {
                    Steinberg::Vst::String128 name {};
                    // A name that cannot be read prints as empty, which keeps the program numbers
                    // continuous.
                    if (units->getProgramName (info.id, program, name) != Steinberg::kResultOk)
                        name[0] = 0;
                    // String128 holds UTF-16 text, which is read through JUCE's UTF-16 pointer.
                    output << "program " << program << ": "
                           << juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)))
                           << "\n";
                }
            }
            units->release();
        }

        std::ostream& output;
    } visitor (out);
    plugin.getExtensions (visitor);
}
} // namespace

void HostedPlugin::printInfo (std::ostream& out)
{
    // The description fields come from the scan in the constructor, while the lines after them are
    // read from the running instance.
    out << "plug-in: " << description.name << " by " << description.manufacturerName
        << ", version " << description.version << " (" << description.category << ")\n";
    out << "channels: " << instance->getTotalNumInputChannels() << " in, "
        << instance->getTotalNumOutputChannels() << " out\n";
    out << "latency: " << instance->getLatencySamples() << " samples\n";
    out << "tail: " << instance->getTailLengthSeconds() << " s\n";
    printProgramNames (*instance, out);

    const auto& parameters = instance->getParameters();
    out << "parameters: " << parameters.size() << "\n";
    for (auto* parameter : parameters)
    {
        // The bypass parameter appears in the list like any other and is only marked here.
        const bool isBypass = parameter == instance->getBypassParameter();
        // One tab-separated line per parameter gives the index, name, default and current value as
        // text, then the label and the bypass mark when present.
        out << parameter->getParameterIndex() << "\t" << parameter->getName (1024)
            << "\tdefault " << parameter->getText (parameter->getDefaultValue(), 1024)
            << "\tvalue " << parameter->getCurrentValueAsText()
            << (parameter->getLabel().isNotEmpty() ? "\tlabel " + parameter->getLabel() : juce::String())
            << (isBypass ? "\t(bypass)" : "") << "\n";
    }
}
} // namespace velmora::host
