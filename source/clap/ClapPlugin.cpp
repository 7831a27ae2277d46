/*
 * One CLAP instance wraps the JUCE processor. The constructor fills the C function table, whose
 * captureless lambdas reach the instance through plugin_data, and the static extension tables do
 * the same. Init must come first: it starts JUCE and creates the run loop, the processor and the
 * parameter bridge. Activate sizes buffers and prepares the processor; process binds the host's
 * buffers and runs the processor between parameter events. Main-thread work such as a values
 * rescan after a state load or a dirty mark is flagged atomically and run from on_main_thread.
 */
#include "clap/ClapPlugin.h"
#include "clap/ClapModule.h"
#include "processor/StateRoot.h"
#include "VelmoraVersion.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The processor factory, called once per instance from init.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace velmora::clap
{
namespace
{
// The list ends in null, as CLAP feature lists must.
const char* const features[] = { "audio-effect", "equalizer", nullptr };

// loadState reads the host's stream in pieces of this many bytes.
constexpr uint32_t stateReadChunk = 4096;

void copyName (char* destination, std::size_t capacity, const char* name)
{
    // strncpy may leave the copy unterminated, so the last byte is set by hand; callers pass fixed
    // array sizes, never zero.
    std::strncpy (destination, name, capacity - 1);
    destination[capacity - 1] = '\0';
}

const char* portTypeFor (int channelCount)
{
    // Only mono and stereo have a port type; other counts report none.
    if (channelCount == 1)
        return CLAP_PORT_MONO;
    if (channelCount == 2)
        return CLAP_PORT_STEREO;
    return nullptr;
}
} // namespace

// Field order follows clap_plugin_descriptor_t; the three empty strings are the URL fields.
const clap_plugin_descriptor_t ClapPlugin::descriptor {
    CLAP_VERSION_INIT,
    "com.tarnwick.velmora",
    "Velmora",
    "Tarnwick",
    "",
    "",
    "",
    VELMORA_VERSION_STRING,
    "Three-band stepped program equalizer",
    features,
};

//==============================================================================
// Creation and the core plug-in table

const clap_plugin_t* ClapPlugin::create (const clap_host_t* host)
{
    try
    {
        // The instance owns itself from here until the host calls destroy. An exception during
        // construction returns null to the factory.
        return &(new ClapPlugin (*host))->plugin;
    }
    catch (...)
    {
        return nullptr;
    }
}

// Only the table is filled here; nothing from JUCE is made until init.
ClapPlugin::ClapPlugin (const clap_host_t& hostToUse) : host (hostToUse)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return from (p)->init(); };
    plugin.destroy = [] (const clap_plugin_t* p) { delete from (p); };
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFramesCount) {
        return from (p)->activate (rate, minFrames, maxFramesCount);
    };
    plugin.deactivate = [] (const clap_plugin_t* p) { from (p)->deactivate(); };
    // Processing can start only while active; stopping needs no work.
    plugin.start_processing = [] (const clap_plugin_t* p) { return from (p)->active.load(); };
    plugin.stop_processing = [] (const clap_plugin_t*) {};
    plugin.reset = [] (const clap_plugin_t* p) { from (p)->reset(); };
    // A null process block is an error rather than a crash.
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) -> clap_process_status {
        return process != nullptr ? from (p)->process (*process) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p)->getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin_t* p) { from (p)->onMainThread(); };
}

ClapPlugin::~ClapPlugin()
{
    // A host may destroy an active instance; end it in the order a careful host would.
    if (active.load())
        deactivate();
    // The editor goes before the processor it shows. The listener is removed before the parameter
    // bridge, which listens to the same processor and is destroyed before it. The run loop goes
    // last.
    editor.reset();
    if (processor != nullptr)
        processor->removeListener (this);
    parameters.reset();
    processor.reset();
    runLoop.reset();
}

ClapPlugin* ClapPlugin::from (const clap_plugin_t* p) noexcept
{
    return static_cast<ClapPlugin*> (p->plugin_data);
}

bool ClapPlugin::init()
{
    // A second init is a no-op that reports success.
    if (processor != nullptr)
        return true;
    try
    {
        // JUCE is running before the run loop and processor are made.
        ClapModule::ensureJuceStarted();
        if (host.get_extension != nullptr)
        {
            // Each host extension may come back null; every later use checks for it.
            hostLatency = static_cast<const clap_host_latency_t*> (host.get_extension (&host, CLAP_EXT_LATENCY));
            hostParams = static_cast<const clap_host_params_t*> (host.get_extension (&host, CLAP_EXT_PARAMS));
            hostState = static_cast<const clap_host_state_t*> (host.get_extension (&host, CLAP_EXT_STATE));
        }
        runLoop = std::make_unique<ClapRunLoop> (host);
        processor.reset (createPluginFilter());
        if (processor == nullptr)
            return false;
        processor->enableAllBuses();
        // Until activate supplies the host's figures, the processor gets the default rate and 512
        // frames.
        processor->setRateAndBufferSizeDetails (sampleRate, 512);
        // The flush request captures this; the bridge is destroyed before the plug-in, so the
        // capture never outlives it.
        parameters = std::make_unique<ClapParameters> (*processor, [this] {
            if (hostParams != nullptr && hostParams->request_flush != nullptr)
                hostParams->request_flush (&host);
        });
        processor->addListener (this);
        return true;
    }
    catch (...)
    {
        // On an exception the processor and bridge are dropped, so a later init starts afresh; the
        // run loop is kept.
        parameters.reset();
        processor.reset();
        return false;
    }
}

bool ClapPlugin::activate (double rate, uint32_t minFrames, uint32_t maxFramesCount)
{
    // Refuses a second activation, a non-finite or non-positive rate, zero frames, min above max,
    // and frame counts beyond int, since JUCE takes sizes as int.
    if (processor == nullptr || active.load() || ! std::isfinite (rate) || rate <= 0.0 || maxFramesCount == 0
        || minFrames > maxFramesCount || maxFramesCount > static_cast<uint32_t> (std::numeric_limits<int>::max()))
        return false;

    // While set, audioProcessorChanged leaves latency changes from prepareToPlay to this method
    // instead of requesting a restart.
    const juce::ScopedValueSetter<bool> duringActivation (activating, true);
    bool prepared = false;
    try
    {
        const auto frames = static_cast<int> (maxFramesCount);
        // Channels are capped at maxChannels, the size of the channel pointer array bindBuffers
        // fills.
        numChannels = std::min (processor->getMainBusNumOutputChannels(), maxChannels);
        // Both buffers hold maxChannels at the full frame count, so any block up to maxFrames
        // fits.
        inputCopy.setSize (maxChannels, frames, false, true, false);
        spareOutput.setSize (maxChannels, frames, false, true, false);
        processor->setRateAndBufferSizeDetails (rate, frames);
        processor->prepareToPlay (rate, frames);
        // A processor that refuses the preparation suspends itself.
        prepared = ! processor->isSuspended();
    }
    catch (...)
    {
    }
    // On failure the buffers are released and the instance stays inactive.
    if (! prepared)
    {
        inputCopy.setSize (0, 0);
        spareOutput.setSize (0, 0);
        return false;
    }

    sampleRate = rate;
    maxFrames = maxFramesCount;
    // The host reads the latency after every activation; only a figure that differs from one
    // it has read before is news to it.
    const auto latencyNow = processor->getLatencySamples();
    // A negative reportedLatency means the host has read none yet, so the first figure is stored
    // silently. A later change, say 0 to 64, calls the host's changed.
    if (latencyNow != reportedLatency)
    {
        const bool hostHadOne = reportedLatency >= 0;
        reportedLatency = latencyNow;
        if (hostHadOne && hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (&host);
    }
    // Active is set last, so process never runs on a half-prepared instance.
    active.store (true);
    return true;
}

void ClapPlugin::deactivate()
{
    // The exchange makes a repeated deactivate a no-op.
    if (! active.exchange (false))
        return;
    processor->releaseResources();
}

// Audio thread.
void ClapPlugin::reset()
{
    // A reset before activation does nothing.
    if (active.load())
        processor->reset();
}

const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;
    // The extension tables are static and shared by all instances. Each function reaches its
    // instance through from(p).
    const std::pair<const char*, const void*> extensions[] = {
        { CLAP_EXT_AUDIO_PORTS, &audioPortsExtension },
        { CLAP_EXT_AUDIO_PORTS_CONFIG, &audioPortsConfigExtension },
        { CLAP_EXT_PARAMS, &paramsExtension },
        { CLAP_EXT_STATE, &stateExtension },
        { CLAP_EXT_LATENCY, &latencyExtension },
        { CLAP_EXT_TAIL, &tailExtension },
        { CLAP_EXT_RENDER, &renderExtension },
        { CLAP_EXT_GUI, &guiExtension },
#if JUCE_LINUX || JUCE_BSD
        { CLAP_EXT_TIMER_SUPPORT, &timerExtension },
        { CLAP_EXT_POSIX_FD_SUPPORT, &fdExtension },
#endif
    };
    // A linear search by name; unknown ids get null.
    for (const auto& [name, table] : extensions)
        if (std::strcmp (id, name) == 0)
            return table;
    return nullptr;
}

//==============================================================================
// Process

// Audio thread: points `channels` at the host's output (or a spare where the host gave
// none) and fills it with the input, copied through `inputCopy` so that in-place,
// out-of-place and crossed buffers all read the input before anything is written.
bool ClapPlugin::bindBuffers (const clap_process_t& process, uint32_t frames)
{
    // Either direction may be absent.
    const clap_audio_buffer_t* out = process.audio_outputs_count > 0 ? process.audio_outputs : nullptr;
    const clap_audio_buffer_t* in = process.audio_inputs_count > 0 ? process.audio_inputs : nullptr;
    // An output that claims channels but has no 32-bit data is refused.
    if (out != nullptr && out->channel_count > 0 && out->data32 == nullptr)
        return false;

    const auto byteCount = sizeof (float) * frames;
    // All input is read into inputCopy before any output is written. If the host crossed buffers,
    // out[0] being in[1], writing channel 0 directly would destroy channel 1's input.
    for (int c = 0; c < numChannels; ++c)
    {
        const auto index = static_cast<uint32_t> (c);
        float* destination = out != nullptr && index < out->channel_count ? out->data32[c] : nullptr;
        // Where the host gave no output channel, the processor writes into the spare and that
        // result is discarded.
        channels[static_cast<std::size_t> (c)] = destination != nullptr ? destination : spareOutput.getWritePointer (c);

        // A missing input channel is processed as silence.
        const float* source = in != nullptr && in->data32 != nullptr && index < in->channel_count ? in->data32[c] : nullptr;
        if (source != nullptr)
            std::memcpy (inputCopy.getWritePointer (c), source, byteCount);
        else
            std::memset (inputCopy.getWritePointer (c), 0, byteCount);
    }
    // Only now do the outputs receive the input, which the processor then transforms in place.
    for (int c = 0; c < numChannels; ++c)
        std::memcpy (channels[static_cast<std::size_t> (c)], inputCopy.getReadPointer (c), byteCount);

    // Output channels beyond the processor's layout stay silent.
    if (out != nullptr)
        for (uint32_t c = static_cast<uint32_t> (numChannels); c < out->channel_count; ++c)
            if (out->data32[c] != nullptr)
                std::memset (out->data32[c], 0, byteCount);
    return true;
}

// Audio thread.
void ClapPlugin::runProcessor (uint32_t start, uint32_t length)
{
    if (length == 0)
        return;
    // The view wraps the channel pointers from start for length samples without copying.
    juce::AudioBuffer<float> view (channels.data(), numChannels, static_cast<int> (start), static_cast<int> (length));
    // A suspended processor yields silence instead of stale or input audio.
    if (processor->isSuspended())
        view.clear();
    else
        processor->processBlock (view, midi);
}

// Audio thread: the block is cut at every parameter event so that each value takes
// effect at its own sample offset.
clap_process_status ClapPlugin::process (const clap_process_t& process)
{
    // Blocks longer than the activated maximum would overrun the buffers, so they are refused.
    if (! active.load() || process.frames_count > maxFrames)
        return CLAP_PROCESS_ERROR;
    const auto frames = process.frames_count;
    if (! bindBuffers (process, frames))
        return CLAP_PROCESS_ERROR;

    // With the audio thread marked, edits made during process are queued without a flush request.
    parameters->setAudioThread (std::this_thread::get_id());
    const auto* events = process.in_events;
    // A list with missing functions counts as empty.
    const uint32_t eventCount = events != nullptr && events->size != nullptr && events->get != nullptr ? events->size (events) : 0;
    uint32_t next = 0;
    uint32_t position = 0;
    // For 256 frames with events at 0 and 100, the first pass applies the event at 0 and runs
    // 0..100, and the second applies the one at 100 and runs 100..256. An event at 300 only ends
    // the last slice at 256. Zero frames make one pass of length zero.
    do
    {
        uint32_t end = frames;
        for (; next < eventCount; ++next)
        {
            const auto* event = events->get (events, next);
            if (event == nullptr)
                continue;
            // Events stamped earlier than the current position are applied at once, not skipped.
            if (event->time > position)
            {
                end = std::min (event->time, frames);
                break;
            }
            parameters->applyEvent (*event);
        }
        runProcessor (position, end - position);
        position = end;
    } while (position < frames);

    // Events stamped at or past the block's end still count, after the audio.
    for (; next < eventCount; ++next)
        if (const auto* event = events->get (events, next))
            parameters->applyEvent (*event);

    // Queued edits go out after the audio, then the mark is cleared so later main-thread edits
    // request a flush again.
    parameters->pushPendingChanges (process.out_events);
    parameters->setAudioThread ({});
    return CLAP_PROCESS_CONTINUE;
}

void ClapPlugin::flush (const clap_input_events_t* in, const clap_output_events_t* out)
{
    // Before init there is no bridge, so a flush does nothing.
    if (parameters == nullptr)
        return;
    // Without process, every event applies at once, then queued edits are pushed.
    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const auto count = in->size (in);
        for (uint32_t i = 0; i < count; ++i)
            if (const auto* event = in->get (in, i))
                parameters->applyEvent (*event);
    }
    parameters->pushPendingChanges (out);
}

//==============================================================================
// Audio ports

uint32_t ClapPlugin::audioPortCount (bool isInput) const
{
    if (processor == nullptr)
        return 0;
    // One main port per direction, and none where the main bus has no channels.
    return isInput ? (processor->getMainBusNumInputChannels() > 0 ? 1u : 0u)
                   : (processor->getMainBusNumOutputChannels() > 0 ? 1u : 0u);
}

bool ClapPlugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (index >= audioPortCount (isInput))
        return false;
    // The bus exists, since audioPortCount reported a port only for a main bus with channels.
    const auto* bus = processor->getBus (isInput, 0);
    const auto channelCount = bus->getNumberOfChannels();
    std::memset (&info, 0, sizeof (info));
    info.id = 0;
    copyName (info.name, sizeof (info.name), bus->getName().toRawUTF8());
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = static_cast<uint32_t> (channelCount);
    info.port_type = portTypeFor (channelCount);
    // Both ports have id 0, so this pairs input and output for in-place use; bindBuffers handles
    // shared buffers either way.
    info.in_place_pair = 0;
    return true;
}

std::vector<ClapPlugin::PortConfig> ClapPlugin::supportedConfigs() const
{
    std::vector<PortConfig> result;
    if (processor == nullptr)
        return result;
    // Ids are fixed per layout, whatever the processor accepts. If only mono is supported, index 0
    // carries id 1, and selection matches by id.
    const PortConfig candidates[] = {
        { 0, "Stereo", juce::AudioChannelSet::stereo() },
        { 1, "Mono", juce::AudioChannelSet::mono() },
    };
    for (const auto& candidate : candidates)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (candidate.set);
        layout.outputBuses.add (candidate.set);
        if (processor->checkBusesLayoutSupported (layout))
            result.push_back (candidate);
    }
    return result;
}

uint32_t ClapPlugin::portConfigCount() const
{
    // The list is rebuilt on each call by asking the processor, so it tracks the processor's
    // answers.
    return static_cast<uint32_t> (supportedConfigs().size());
}

bool ClapPlugin::portConfigInfo (uint32_t index, clap_audio_ports_config_t& config) const
{
    const auto configs = supportedConfigs();
    if (index >= configs.size())
        return false;
    const auto& chosen = configs[index];
    const auto channelCount = static_cast<uint32_t> (chosen.set.size());
    std::memset (&config, 0, sizeof (config));
    config.id = chosen.id;
    copyName (config.name, sizeof (config.name), chosen.name);
    config.input_port_count = 1;
    config.output_port_count = 1;
    config.has_main_input = true;
    config.main_input_channel_count = channelCount;
    config.main_input_port_type = portTypeFor (chosen.set.size());
    config.has_main_output = true;
    config.main_output_channel_count = channelCount;
    config.main_output_port_type = portTypeFor (chosen.set.size());
    return true;
}

bool ClapPlugin::selectPortConfig (clap_id configId)
{
    // The layout can't change while active, since buffers and channel count were fixed by
    // activate.
    if (active.load())
        return false;
    for (const auto& config : supportedConfigs())
    {
        if (config.id != configId)
            continue;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (config.set);
        layout.outputBuses.add (config.set);
        // The result is the processor's own acceptance of the layout; an unknown id gives false.
        return processor->setBusesLayout (layout);
    }
    return false;
}

//==============================================================================
// State

bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    if (processor == nullptr || stream.write == nullptr)
        return false;
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    auto* data = static_cast<const char*> (block.getData());
    uint64_t remaining = block.getSize();
    // Writes repeat until all bytes are taken. A write of zero or less, or a claim of more than
    // was offered, fails the save.
    while (remaining > 0)
    {
        const auto written = stream.write (&stream, data, remaining);
        if (written <= 0 || static_cast<uint64_t> (written) > remaining)
            return false;
        data += written;
        remaining -= static_cast<uint64_t> (written);
    }
    return true;
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    if (processor == nullptr || stream.read == nullptr)
        return false;
    juce::MemoryBlock block;
    char chunk[stateReadChunk];
    for (;;)
    {
        const auto got = stream.read (&stream, chunk, sizeof (chunk));
        // A negative result or more bytes than the chunk holds fails the load; zero marks the end.
        if (got < 0 || got > static_cast<int64_t> (sizeof (chunk)))
            return false;
        if (got == 0)
            break;
        block.append (chunk, static_cast<std::size_t> (got));
        // The size must fit int, which getXmlFromBinary and setStateInformation take.
        if (block.getSize() > static_cast<std::size_t> (std::numeric_limits<int>::max()))
            return false;
    }

    // Refuse what the processor would ignore, so that the host learns the load failed.
    const auto size = static_cast<int> (block.getSize());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), size);
    // Only XML the processor recognises as its state root is applied.
    if (xml == nullptr || ! isStateRoot (*xml))
        return false;

    // No echo of the values: the host hands them over itself, and echoes read as edits.
    const auto before = parameterValues();
    // Inside runWithoutEcho the listener callbacks the load triggers are not queued as edits.
    parameters->runWithoutEcho ([&] { processor->setStateInformation (block.getData(), size); });

    // Values the load changed must reach the host's cache all the same, but by a rescan after
    // the load has finished: a host that applies its own stored values after a project's state
    // block compares at the moment of the rescan, and one from inside the load marked every
    // reopened project modified.
    if (parameterValues() != before && ! valuesRescanPending.exchange (true))
        requestMainThreadCall();
    return true;
}

std::vector<float> ClapPlugin::parameterValues() const
{
    // Normalised values in processor order, used only to detect whether a load changed anything.
    std::vector<float> values;
    for (const auto* parameter : processor->getParameters())
        values.push_back (parameter->getValue());
    return values;
}

void ClapPlugin::requestMainThreadCall()
{
    if (host.request_callback != nullptr)
        host.request_callback (&host);
}

void ClapPlugin::onMainThread()
{
    // Each flag is taken before its action, so one request runs each action once; a flag set
    // meanwhile asks for a new call.
    if (valuesRescanPending.exchange (false) && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);
    if (projectChangePending.exchange (false))
        markProjectChanged();
}

// Main thread.
void ClapPlugin::markProjectChanged()
{
    if (hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (&host);
}

//==============================================================================
// Latency, tail, render mode

uint32_t ClapPlugin::latency() const
{
    // A negative figure, meaning none read yet, reports as 0.
    return static_cast<uint32_t> (std::max (0, reportedLatency));
}

uint32_t ClapPlugin::tail() const
{
    const auto seconds = processor != nullptr ? processor->getTailLengthSeconds() : 0.0;
    const auto samples = seconds * sampleRate;
    // NaN, infinite and oversized tails clamp to the largest int32, negatives to 0. A 2.5 s tail
    // at 48000 Hz gives 120000. Before activation the init default rate is used.
    if (! (samples < static_cast<double> (std::numeric_limits<int32_t>::max())))
        return static_cast<uint32_t> (std::numeric_limits<int32_t>::max());
    return static_cast<uint32_t> (std::lround (std::max (0.0, samples)));
}

bool ClapPlugin::setRenderMode (clap_plugin_render_mode mode)
{
    // Only the two defined modes are accepted.
    if (processor == nullptr || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
        return false;
    processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
    return true;
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // The user's edits come from the editor, on the main thread; anything else waits for it.
    if (details.nonParameterStateChanged)
    {
        // Off the main thread the mark is deferred through the flag and one callback request, as
        // with the values rescan.
        if (juce::MessageManager::existsAndIsCurrentThread())
            markProjectChanged();
        else if (! projectChangePending.exchange (true))
            requestMainThreadCall();
    }

    // Outside activation a new latency reaches the host only through a restart.
    if (details.latencyChanged && ! activating && processor->getLatencySamples() != reportedLatency)
        if (active.load() && host.request_restart != nullptr)
            host.request_restart (&host);
}

//==============================================================================
// GUI

bool ClapPlugin::createGui (const char* api, bool isFloating)
{
    // One editor at a time, and only for the platform's embedded window API.
    if (processor == nullptr || editor != nullptr || ! ClapEditor::isApiSupported (api, isFloating))
        return false;
    try
    {
        // Create returns null when the processor has no editor or no display exists, which reports
        // failure to the host.
        editor = ClapEditor::create (*processor, host);
    }
    catch (...)
    {
        editor.reset();
    }
    return editor != nullptr;
}

void ClapPlugin::destroyGui()
{
    // Destroying with no editor is a no-op.
    editor.reset();
}

//==============================================================================
// Extension tables

const clap_plugin_audio_ports_t ClapPlugin::audioPortsExtension {
    [] (const clap_plugin_t* p, bool isInput) { return from (p)->audioPortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
        return info != nullptr && from (p)->audioPortInfo (index, isInput, *info);
    },
};

const clap_plugin_audio_ports_config_t ClapPlugin::audioPortsConfigExtension {
    [] (const clap_plugin_t* p) { return from (p)->portConfigCount(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config) {
        return config != nullptr && from (p)->portConfigInfo (index, *config);
    },
    [] (const clap_plugin_t* p, clap_id configId) { return from (p)->selectPortConfig (configId); },
};

// Each function checks for a null out-pointer and a missing bridge before init. Exceptions from
// text conversion become false instead of crossing into the host's C code.
const clap_plugin_params_t ClapPlugin::paramsExtension {
    [] (const clap_plugin_t* p) { return from (p)->parameters != nullptr ? from (p)->parameters->count() : 0u; },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
        return info != nullptr && from (p)->parameters != nullptr && from (p)->parameters->getInfo (index, *info);
    },
    [] (const clap_plugin_t* p, clap_id id, double* value) {
        return value != nullptr && from (p)->parameters != nullptr && from (p)->parameters->getValue (id, *value);
    },
    [] (const clap_plugin_t* p, clap_id id, double value, char* buffer, uint32_t capacity) {
        try
        {
            return from (p)->parameters != nullptr && from (p)->parameters->valueToText (id, value, buffer, capacity);
        }
        catch (...)
        {
            return false;
        }
    },
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value) {
        try
        {
            return value != nullptr && from (p)->parameters != nullptr && from (p)->parameters->textToValue (id, text, *value);
        }
        catch (...)
        {
            return false;
        }
    },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { from (p)->flush (in, out); },
};

// A null stream or any exception during save or load reports failure.
const clap_plugin_state_t ClapPlugin::stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) {
        try
        {
            return stream != nullptr && from (p)->saveState (*stream);
        }
        catch (...)
        {
            return false;
        }
    },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) {
        try
        {
            return stream != nullptr && from (p)->loadState (*stream);
        }
        catch (...)
        {
            return false;
        }
    },
};

const clap_plugin_latency_t ClapPlugin::latencyExtension {
    [] (const clap_plugin_t* p) { return from (p)->latency(); },
};

const clap_plugin_tail_t ClapPlugin::tailExtension {
    [] (const clap_plugin_t* p) { return from (p)->tail(); },
};

// The plug-in never demands hard real time, and any mode other than realtime or offline is
// refused.
const clap_plugin_render_t ClapPlugin::renderExtension {
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t* p, clap_plugin_render_mode mode) { return from (p)->setRenderMode (mode); },
};

const clap_plugin_gui_t ClapPlugin::guiExtension {
    [] (const clap_plugin_t*, const char* api, bool isFloating) { return ClapEditor::isApiSupported (api, isFloating); },
    [] (const clap_plugin_t*, const char** api, bool* isFloating) {
        // The preferred API is the platform's embedded one, never floating. Without a supported
        // platform API this reports failure.
        if (api == nullptr || isFloating == nullptr || ClapEditor::windowApi() == nullptr)
            return false;
        *api = ClapEditor::windowApi();
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating) { return from (p)->createGui (api, isFloating); },
    [] (const clap_plugin_t* p) { from (p)->destroyGui(); },
    [] (const clap_plugin_t* p, double scale) { return from (p)->editor != nullptr && from (p)->editor->setScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
        auto& e = from (p)->editor;
        return e != nullptr && width != nullptr && height != nullptr && e->getSize (*width, *height);
    },
    [] (const clap_plugin_t* p) { return from (p)->editor != nullptr && from (p)->editor->canResize(); },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints) {
        return from (p)->editor != nullptr && hints != nullptr && from (p)->editor->getResizeHints (*hints);
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
        auto& e = from (p)->editor;
        return e != nullptr && width != nullptr && height != nullptr && e->adjustSize (*width, *height);
    },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) {
        return from (p)->editor != nullptr && from (p)->editor->setSize (width, height);
    },
    [] (const clap_plugin_t* p, const clap_window_t* window) {
        return from (p)->editor != nullptr && window != nullptr && from (p)->editor->setParent (*window);
    },
    // Only embedded windows: nothing floats, so there is no transient parent or title.
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return from (p)->editor != nullptr && from (p)->editor->show(); },
    [] (const clap_plugin_t* p) { return from (p)->editor != nullptr && from (p)->editor->hide(); },
};

// Timers and file descriptors arriving before init, while there is no run loop, are ignored.
const clap_plugin_timer_support_t ClapPlugin::timerExtension {
    [] (const clap_plugin_t* p, clap_id timerId) {
        if (from (p)->runLoop != nullptr)
            from (p)->runLoop->onTimer (timerId);
    },
};

const clap_plugin_posix_fd_support_t ClapPlugin::fdExtension {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) {
        // The descriptor is passed on without its flags.
        if (from (p)->runLoop != nullptr)
            from (p)->runLoop->onFd (fd);
    },
};
} // namespace velmora::clap
