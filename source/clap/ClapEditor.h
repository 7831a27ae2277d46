#pragma once

#include "clap/ClapAbi.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace velmora::clap
{
// The processor's editor embedded in a window of the host (X11 on Linux, Win32 on
// Windows). Main thread only. Sizes toward the host are in the window's pixels: the
// editor's own size times the scale it is drawn at.
class ClapEditor : private juce::ComponentListener
{
public:
    // The editor the processor makes, or nothing when it has none.
    static std::unique_ptr<ClapEditor> create (juce::AudioProcessor& processor, const clap_host_t& host);
    ~ClapEditor() override;

    static const char* windowApi() noexcept;
    static bool isApiSupported (const char* api, bool isFloating) noexcept;

    // The scale the host draws its own windows at; false for one no screen has.
    bool setScale (double scale);
    bool getSize (uint32_t& width, uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap_gui_resize_hints_t& hints) const;
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window_t& window);
    bool show();
    bool hide();

private:
    class Frame;

    ClapEditor (std::unique_ptr<juce::AudioProcessorEditor> editor, const clap_host_t& host);

    juce::Rectangle<int> constrain (int width, int height) const;
    void fitFrame();
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    std::unique_ptr<Frame> frame;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui = nullptr;
    double scale = 1.0; // the host's; 1 where it sets none
    bool resizingForHost = false;
};
} // namespace velmora::clap
