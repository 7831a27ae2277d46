#include "EditorPicture.h"

#include <chrono>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

namespace juce
{
// Defined by JUCE's Linux message loop; not declared in a public header.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::host
{
namespace
{
// The host's window: it follows the size the plug-in's editor asks for.
class HostWindow : public juce::Component, private juce::ComponentListener
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        editor.addComponentListener (this);
        setSize (editor.getWidth(), editor.getHeight());
    }
    // The editor leaves the window while the window is still on screen, as a DAW closes it.
    ~HostWindow() override
    {
        editor.removeComponentListener (this);
        removeChildComponent (&editor);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            setSize (editor.getWidth(), editor.getHeight());
    }

    juce::AudioProcessorEditor& editor;
};

// Runs the message loop (and with it the plug-in's own timers and painting) for a while.
void pump (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

#if JUCE_LINUX || JUCE_BSD
// Hosts install their own X error handler (JUCE leaves it to them inside a plug-in); Xlib's
// default one ends the process on the first error, e.g. an event sent to a window that the
// plug-in has just destroyed.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

void installXErrorHandler()
{
    XSetErrorHandler (ignoreXError);
}

// What the X server shows of the window, children (the plug-in's own window) included.
juce::Image grabWindow (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return {};
    const auto handle = static_cast<::Window> (reinterpret_cast<uintptr_t> (peer->getNativeHandle()));
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    juce::Image picture;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, handle, &attributes) != 0 && attributes.width > 0 && attributes.height > 0)
    {
        if (auto* image = XGetImage (display, handle, 0, 0, static_cast<unsigned int> (attributes.width),
                                     static_cast<unsigned int> (attributes.height), AllPlanes, ZPixmap))
        {
            picture = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
            const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                {
                    const auto p = XGetPixel (image, x, y);
                    const auto red = static_cast<juce::uint8> ((p & image->red_mask) >> 16);
                    const auto green = static_cast<juce::uint8> ((p & image->green_mask) >> 8);
                    const auto blue = static_cast<juce::uint8> (p & image->blue_mask);
                    pixels.setPixelColour (x, y, juce::Colour (red, green, blue));
                }
            XDestroyImage (image);
        }
    }
    XCloseDisplay (display);
    return picture;
}
#else
void installXErrorHandler()
{}

juce::Image grabWindow (juce::Component&)
{
    return {};
}
#endif
} // namespace

juce::String saveEditorPicture (juce::AudioPluginInstance& instance, int requestedWidth, int requestedHeight,
                                const juce::File& png, int& width, int& height)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return "no display to open the editor on";
    installXErrorHandler();
    if (! instance.hasEditor())
        return "the plug-in has no editor";
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return "the plug-in did not create its editor";

    juce::String error;
    {
        HostWindow window (*editor);
        window.setTopLeftPosition (40, 40);
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        pump (std::chrono::milliseconds (300));
        if (requestedWidth > 0 && requestedHeight > 0)
            editor->setSize (requestedWidth, requestedHeight);

        // Settled: the same size for a while, and painted since.
        auto lastSize = window.getBounds().withZeroOrigin();
        for (int quiet = 0, rounds = 0; quiet < 4 && rounds < 50; ++rounds)
        {
            pump (std::chrono::milliseconds (100));
            const auto size = window.getBounds().withZeroOrigin();
            quiet = size == lastSize ? quiet + 1 : 0;
            lastSize = size;
        }

        const auto picture = grabWindow (window);
        if (! picture.isValid())
            error = "could not read the window's pixels";
        else
        {
            width = picture.getWidth();
            height = picture.getHeight();
            png.deleteFile();
            juce::FileOutputStream out (png);
            juce::PNGImageFormat format;
            if (! out.openedOk() || ! format.writeImageToStream (picture, out))
                error = "cannot write " + png.getFullPathName();
        }
    }
    editor.reset();
    pump (std::chrono::milliseconds (50));
    return error;
}
} // namespace velmora::host
