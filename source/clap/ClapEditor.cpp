#include "clap/ClapEditor.h"
#include <cmath>
#include <cstring>

namespace velmora::clap
{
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
    : editor (std::move (editorToOwn)), host (hostToUse)
{
    if (host.get_extension != nullptr)
        hostGui = static_cast<const clap_host_gui_t*> (host.get_extension (&host, CLAP_EXT_GUI));
    editor->addComponentListener (this);
}

ClapEditor::~ClapEditor()
{
    editor->removeComponentListener (this);
    editor->setVisible (false);
    if (editor->isOnDesktop())
        editor->removeFromDesktop();
    editor.reset();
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

double ClapEditor::scale() const
{
    if (auto* peer = editor->getPeer())
        return peer->getPlatformScaleFactor();
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->scale;
    return 1.0;
}

bool ClapEditor::getSize (uint32_t& width, uint32_t& height) const
{
    const auto s = scale();
    width = static_cast<uint32_t> (std::lround (editor->getWidth() * s));
    height = static_cast<uint32_t> (std::lround (editor->getHeight() * s));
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
    const auto s = scale();
    const auto bounds = constrain (static_cast<int> (width / s), static_cast<int> (height / s));
    width = static_cast<uint32_t> (std::lround (bounds.getWidth() * s));
    height = static_cast<uint32_t> (std::lround (bounds.getHeight() * s));
    return true;
}

bool ClapEditor::setSize (uint32_t width, uint32_t height)
{
    const auto s = scale();
    const auto w = static_cast<int> (std::lround (width / s));
    const auto h = static_cast<int> (std::lround (height / s));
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
    editor->addToDesktop (0, native);
    return editor->isOnDesktop();
}

bool ClapEditor::show()
{
    editor->setVisible (true);
    return true;
}

bool ClapEditor::hide()
{
    editor->setVisible (false);
    return true;
}

void ClapEditor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || resizingForHost || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;
    uint32_t width = 0, height = 0;
    getSize (width, height);
    hostGui->request_resize (&host, width, height);
}
} // namespace velmora::clap
