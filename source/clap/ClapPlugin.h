#pragma once

#include "clap/ClapAbi.h"
#include "clap/ClapEditor.h"
#include "clap/ClapParameters.h"
#include "clap/ClapRunLoop.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <memory>

namespace velmora::clap
{
// One CLAP plug-in instance around one processor from createPluginFilter(), driven only
// through juce::AudioProcessor. Thread rules are CLAP's: everything on the host's main
// thread except process, start/stop_processing, reset and (while active) flush, which
// run on its audio thread.
class ClapPlugin : private juce::AudioProcessorListener
{
public:
    static const clap_plugin_descriptor_t descriptor;

    // Makes the instance the factory hands out; nothing of JUCE is touched before init.
    static const clap_plugin_t* create (const clap_host_t* host);

private:
    explicit ClapPlugin (const clap_host_t& host);
    ~ClapPlugin() override;

    static ClapPlugin* from (const clap_plugin_t* plugin) noexcept;

    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    void reset();
    clap_process_status process (const clap_process_t& process);
    const void* getExtension (const char* id) const;

    // Extension operations.
    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const;
    uint32_t portConfigCount() const;
    bool portConfigInfo (uint32_t index, clap_audio_ports_config_t& config) const;
    bool selectPortConfig (clap_id configId);
    void flush (const clap_input_events_t* in, const clap_output_events_t* out);
    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);
    std::vector<float> parameterValues() const;
    // Main thread, when the host runs what requestMainThreadCall asked for.
    void onMainThread();
    void requestMainThreadCall();
    void markProjectChanged();
    uint32_t latency() const;
    uint32_t tail() const;
    bool setRenderMode (clap_plugin_render_mode mode);
    bool createGui (const char* api, bool isFloating);
    void destroyGui();

    // Audio-thread helpers.
    bool bindBuffers (const clap_process_t& process, uint32_t frames);
    void runProcessor (uint32_t start, uint32_t length);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    static constexpr int maxChannels = 2;

    struct PortConfig
    {
        clap_id id;
        const char* name;
        juce::AudioChannelSet set;
    };
    std::vector<PortConfig> supportedConfigs() const;

    // The C function tables; each entry forwards to the instance found in plugin_data.
    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_audio_ports_config_t audioPortsConfigExtension;
    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_tail_t tailExtension;
    static const clap_plugin_render_t renderExtension;
    static const clap_plugin_gui_t guiExtension;
    static const clap_plugin_timer_support_t timerExtension;
    static const clap_plugin_posix_fd_support_t fdExtension;

    const clap_host_t& host;
    clap_plugin_t plugin {};
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_state_t* hostState = nullptr;

    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapRunLoop> runLoop;
    std::unique_ptr<ClapParameters> parameters;
    std::unique_ptr<ClapEditor> editor;

    std::atomic<bool> active { false };
    bool activating = false;
    double sampleRate = 44100.0;
    uint32_t maxFrames = 0;
    int reportedLatency = -1; // none before the first activation

    // What waits for the host's main-thread call: a values rescan after a state load that
    // changed values, and a change of the project that reached us off the main thread.
    std::atomic<bool> valuesRescanPending { false };
    std::atomic<bool> projectChangePending { false };

    // Sized at activation: input copies for out-of-place and aliased buffers, and
    // stand-ins for channels the host did not provide.
    juce::AudioBuffer<float> inputCopy;
    juce::AudioBuffer<float> spareOutput;
    std::array<float*, maxChannels> channels {};
    int numChannels = 0;
    juce::MidiBuffer midi;
};
} // namespace velmora::clap
