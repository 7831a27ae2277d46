#pragma once

// The built VST3 module in JUCE's own VST3 hosting, as a host of the editor tests' tables: mono
// instances, the editor of one in a window of its own on the desktop, the user's input through the
// X server, and what the hosting layer reports of the plug-in's IComponentHandler2::setDirty (a
// change of state that is no parameter). Needs an X display with a window manager.

#include "support/ProjectChangeCases.h"
#include "velmora_host/EditorPicture.h"
#include "velmora_host/HostedPlugin.h"

#include <gtest/gtest.h>
#include <memory>

namespace velmora::test
{
// Counts what the hosting layer reports of the plug-in's setDirty.
class DirtyCounter : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++notices;
    }

    int notices = 0;
};

class Vst3ProjectHost : public ProjectChangeHost
{
public:
    std::size_t instanceCount() const override { return slots.size(); }

    void addInstance() override
    {
        auto slot = std::make_unique<Slot>();
        EXPECT_EQ (slot->plugin.getError(), "");
        EXPECT_TRUE (slot->plugin.setChannels (1));
        slot->plugin.getInstance().addListener (&slot->counter);
        slots.push_back (std::move (slot));
    }

    void removeLastInstance() override
    {
        auto& slot = *slots.back();
        slot.plugin.getInstance().removeListener (&slot.counter);
        slot.plugin.release();
        slots.pop_back();
    }

    // JUCE's hosting keeps a VST3 state as the component's and the controller's blocks; the
    // plug-in's own block is the component's.
    void loadState (std::size_t instance, const std::vector<uint8_t>& block) override
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (block.data(), block.size()).toBase64Encoding());
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (state, data);
        slots[instance]->plugin.getInstance().setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    }

    void activate (std::size_t instance) override
    {
        slots[instance]->plugin.release();
        slots[instance]->plugin.prepare();
    }

    bool reportTrackName (std::size_t instance, const std::string& name) override
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = name;
        slots[instance]->plugin.getInstance().updateTrackProperties (properties);
        return true;
    }

    void openEditor (std::size_t instance) override
    {
        window = std::make_unique<host::EditorWindow> (slots[instance]->plugin.getInstance());
        ASSERT_EQ (window->getError(), "");
        window->settle();
        // The host's window: the plug-in's own window lies in it at the editor's place.
        auto* peer = window->getEditor().getPeer();
        ASSERT_NE (peer, nullptr);
        userInput.setReference (static_cast<unsigned long> (reinterpret_cast<uintptr_t> (peer->getNativeHandle())));
    }

    void closeEditor() override { window.reset(); }

    std::pair<int, int> editorSize() override
    {
        if (window == nullptr)
            return { 0, 0 };
        return { window->getEditor().getWidth(), window->getEditor().getHeight() };
    }

    UserInput& input() override { return userInput; }
    void pump (int milliseconds) override { pumpFor (milliseconds); }

    std::vector<int> takeNotices() override
    {
        std::vector<int> notices;
        for (auto& slot : slots)
            notices.push_back (std::exchange (slot->counter.notices, 0));
        return notices;
    }

    std::vector<uint8_t> savedState (std::size_t instance) override
    {
        juce::MemoryBlock data;
        slots[instance]->plugin.getInstance().getStateInformation (data);
        juce::MemoryBlock block;
        if (const auto state = juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (data.getSize())))
            if (const auto* component = state->getChildByName ("IComponent"))
                block.fromBase64Encoding (component->getAllSubText());
        const auto* bytes = static_cast<const uint8_t*> (block.getData());
        return { bytes, bytes + block.getSize() };
    }

private:
    static void pumpFor (int milliseconds) { host::EditorWindow::pump (std::chrono::milliseconds (milliseconds)); }

    // The counter outlives the instance that reports to it, and every instance the editor's window.
    struct Slot
    {
        DirtyCounter counter;
        host::HostedPlugin plugin { juce::File (VELMORA_VST3_PATH), 48000.0, 512 };
    };
    std::vector<std::unique_ptr<Slot>> slots;
    std::unique_ptr<host::EditorWindow> window;
    UserInput userInput { 0, pumpFor };
};
} // namespace velmora::test
