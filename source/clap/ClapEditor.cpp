#include "clap/ClapEditor.h"
#include <cmath>
#include <cstring>

namespace velmora::clap
{
// What sits in the host's window: the editor, drawn at the host's scale through its own
// transform as JUCE's VST3 client draws it, so that it is sharp and takes clicks where it
// draws. JUCE gives a plug-in's windows no scale of their own, on X11 or on Windows, so the
// transform is the whole of it.
class ClapEditor::Frame : public juce::Component
{
public:
    Frame() { setOpaque (true); }
    // Only a rounded edge pixel shows beside the editor.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

std::unique_ptr<ClapEditor> ClapEditor::create (juce::AudioProcessor& processor, const clap_host_t& host)
{
    if (! processor.hasEditor())
        return nullptr;
    // No screen to show it on (no X server): refuse rather than build a window nowhere.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return nullptr;
    return std::unique_ptr<ClapEditor> (new ClapEditor (std::move (editor), host));
}

ClapEditor::ClapEditor (std::unique_ptr<juce::AudioProcessorEditor> editorToOwn, const clap_host_t& hostToUse)
    : frame (std::make_unique<Frame>()), editor (std::move (editorToOwn)), host (hostToUse)
{
    if (host.get_extension != nullptr)
        hostGui = static_cast<const clap_host_gui_t*> (host.get_extension (&host, CLAP_EXT_GUI));
    editor->setTopLeftPosition (0, 0);
    frame->addAndMakeVisible (*editor);
    fitFrame();
    editor->addComponentListener (this);
}

ClapEditor::~ClapEditor()
{
    editor->removeComponentListener (this);
    frame->setVisible (false);
    if (frame->isOnDesktop())
        frame->removeFromDesktop();
    editor.reset();
    frame.reset();
}

const char* ClapEditor::windowApi() noexcept
{
#if JUCE_WINDOWS
    return CLAP_WINDOW_API_WIN32;
#elif JUCE_LINUX || JUCE_BSD
    return CLAP_WINDOW_API_X11;
#else
    return nullptr;
#endif
}

bool ClapEditor::isApiSupported (const char* api, bool isFloating) noexcept
{
    return api != nullptr && windowApi() != nullptr && ! isFloating && std::strcmp (api, windowApi()) == 0;
}

bool ClapEditor::setScale (double newScale)
{
    // Hosts have been seen passing 100 for 100 %.
    if (! (newScale >= 1.0 && newScale <= 4.0))
        return false;
    // No resize request: the host asks for the new size itself.
    scale = newScale;
    editor->setScaleFactor (static_cast<float> (newScale));
    fitFrame();
    return true;
}

void ClapEditor::fitFrame()
{
    frame->setSize (static_cast<int> (std::lround (editor->getWidth() * scale)),
                    static_cast<int> (std::lround (editor->getHeight() * scale)));
}

bool ClapEditor::getSize (uint32_t& width, uint32_t& height) const
{
    width = static_cast<uint32_t> (frame->getWidth());
    height = static_cast<uint32_t> (frame->getHeight());
    return true;
}

bool ClapEditor::canResize() const
{
    return editor->isResizable();
}

bool ClapEditor::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    const bool resizable = editor->isResizable();
    hints.can_resize_horizontally = resizable;
    hints.can_resize_vertically = resizable;
    hints.preserve_aspect_ratio = false;
    hints.aspect_ratio_width = 1;
    hints.aspect_ratio_height = 1;
    if (auto* constrainer = editor->getConstrainer(); constrainer != nullptr && constrainer->getFixedAspectRatio() > 0.0)
    {
        // The ratio as a fraction with a fixed denominator: exact enough for any window.
        hints.preserve_aspect_ratio = true;
        hints.aspect_ratio_width = static_cast<uint32_t> (std::lround (constrainer->getFixedAspectRatio() * 10000.0));
        hints.aspect_ratio_height = 10000;
    }
    return true;
}

juce::Rectangle<int> ClapEditor::constrain (int width, int height) const
{
    juce::Rectangle<int> bounds (editor->getX(), editor->getY(), width, height);
    if (auto* constrainer = editor->getConstrainer())
    {
        const auto limits = juce::Rectangle<int> (0, 0, 1 << 16, 1 << 16);
        // A host that changes only the width is dragging a side edge: the height follows it.
        const bool sideOnly = height == editor->getHeight() && width != editor->getWidth();
        constrainer->checkBounds (bounds, editor->getBounds(), limits, false, false, ! sideOnly, true);
    }
    return bounds;
}

bool ClapEditor::adjustSize (uint32_t& width, uint32_t& height) const
{
    if (! editor->isResizable())
        return false;
    const auto bounds = constrain (static_cast<int> (width / scale), static_cast<int> (height / scale));
    width = static_cast<uint32_t> (std::lround (bounds.getWidth() * scale));
    height = static_cast<uint32_t> (std::lround (bounds.getHeight() * scale));
    return true;
}

bool ClapEditor::setSize (uint32_t width, uint32_t height)
{
    const auto w = static_cast<int> (std::lround (width / scale));
    const auto h = static_cast<int> (std::lround (height / scale));
    if (! editor->isResizable())
        return w == editor->getWidth() && h == editor->getHeight();
    const auto bounds = constrain (w, h);
    const juce::ScopedValueSetter<bool> setter (resizingForHost, true);
    editor->setSize (bounds.getWidth(), bounds.getHeight());
    return true;
}

bool ClapEditor::setParent (const clap_window_t& window)
{
    if (! isApiSupported (window.api, false))
        return false;
#if JUCE_WINDOWS
    void* native = window.win32;
#else
    void* native = reinterpret_cast<void*> (static_cast<uintptr_t> (window.x11));
#endif
    if (native == nullptr)
        return false;
    frame->addToDesktop (0, native);
    return frame->isOnDesktop();
}

bool ClapEditor::show()
{
    frame->setVisible (true);
    return true;
}

bool ClapEditor::hide()
{
    frame->setVisible (false);
    return true;
}

void ClapEditor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized)
        return;
    fitFrame();
    if (resizingForHost || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;
    uint32_t width = 0, height = 0;
    getSize (width, height);
    hostGui->request_resize (&host, width, height);
}
} // namespace velmora::clap
