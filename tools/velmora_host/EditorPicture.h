#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <chrono>
#include <memory>

namespace velmora::host
{
// The plug-in's editor in a window of its own on the desktop, as a DAW opens it. Needs a display
// (on Linux an X display with a window manager). Message thread only.
class EditorWindow
{
public:
    // Opens and shows the editor; check getError() afterwards.
    explicit EditorWindow (juce::AudioPluginInstance& instance);
    // The editor leaves the window and goes while the window is still on screen, as a DAW closes it.
    ~EditorWindow();
    EditorWindow (const EditorWindow&) = delete;
    EditorWindow& operator= (const EditorWindow&) = delete;

    const juce::String& getError() const noexcept { return error; }
    juce::AudioProcessorEditor& getEditor() { return *editor; }

    // Pumps until the window has kept its size for a while, painted since.
    void settle();
    // What the screen shows of the window, the plug-in's own window included; invalid when the
    // pixels cannot be read.
    juce::Image grab();

    // Runs the message loop (and with it the plug-in's timers and painting) for a while.
    static void pump (std::chrono::milliseconds duration);

private:
    class Frame;

    juce::String error;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<Frame> frame;
};

// Opens the plug-in's editor, lets it settle (at the requested size, when both sides are given)
// and writes a PNG of what the window shows. Returns an error text, or "" with the size of the
// picture in `width` and `height`.
juce::String saveEditorPicture (juce::AudioPluginInstance& instance, int requestedWidth, int requestedHeight,
                                const juce::File& png, int& width, int& height);
} // namespace velmora::host
