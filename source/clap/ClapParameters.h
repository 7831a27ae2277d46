#pragma once

#include "clap/ClapAbi.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace velmora::clap
{
// The processor's parameters as CLAP parameters: stable ids from the parameter ids,
// plain values, host events applied to the parameters and the plug-in's own edits
// (editor gestures) queued lock-free for the host's next process or flush.
class ClapParameters : private juce::AudioProcessorListener
{
public:
    // Called on a non-audio thread when an edit of the plug-in waits for the host.
    using FlushRequest = std::function<void()>;

    ClapParameters (juce::AudioProcessor& processor, FlushRequest requestFlush);
    ~ClapParameters() override;

    // The CLAP id of a parameter id: 31 bits of its FNV-1a hash, stable across builds.
    static clap_id idFor (const juce::String& parameterId);

    uint32_t count() const noexcept { return static_cast<uint32_t> (entries.size()); }
    bool getInfo (uint32_t index, clap_param_info_t& info) const;
    bool getValue (clap_id id, double& plainValue) const;
    bool valueToText (clap_id id, double plainValue, char* buffer, uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double& plainValue) const;

    // Applies one host event if it is a parameter value; other events are ignored.
    // Real-time safe: runs on the audio thread during process and flush.
    void applyEvent (const clap_event_header_t& event);

    // Hands queued edits of the plug-in to the host. Real-time safe.
    void pushPendingChanges (const clap_output_events_t* out);

    // Runs a host-driven change (a state load) without echoing its parameter edits back.
    void runWithoutEcho (const std::function<void()>& change);

    // Marks the thread that runs process or flush, so that edits made there are not
    // mistaken for the editor's edits.
    void setAudioThread (std::thread::id id) noexcept { audioThread.store (id); }

private:
    struct Entry
    {
        clap_id id = 0;
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr;
    };

    // Editor edits waiting for the host, one slot per parameter.
    struct Pending
    {
        std::atomic<float> normalisedValue { 0.0f };
        std::atomic<uint32_t> flags { 0 };
    };

    enum PendingFlag : uint32_t
    {
        gestureBegin = 1,
        valueChanged = 2,
        gestureEnd = 4,
    };

    const Entry* find (clap_id id) const noexcept;
    double toPlain (const Entry& entry, float normalised) const noexcept;
    float toNormalised (const Entry& entry, double plain) const noexcept;
    bool isHostDrivenThread() const noexcept;
    void queue (int parameterIndex, uint32_t flag, float normalised);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    juce::AudioProcessor& processor;
    FlushRequest requestFlush;
    std::vector<Entry> entries;     // host order
    std::vector<Entry> entriesById; // sorted by id for lookups on the audio thread
    std::unique_ptr<Pending[]> pending;
    std::atomic<std::thread::id> audioThread {};
    // Threads applying host changes right now: one for events (audio thread, or main
    // thread while inactive), one for a state load on the main thread, which may overlap.
    std::atomic<std::thread::id> applyingEventThread {};
    std::atomic<std::thread::id> applyingChangeThread {};
};
} // namespace velmora::clap
