/*
 * Opens a plug-in's editor in a desktop window, lets it settle and saves a PNG of the window's
 * pixels. EditorWindow owns the editor and a Frame component that holds it and resizes itself
 * whenever the editor does. pump runs the message loop so the plug-in can lay out and paint.
 * saveEditorPicture sets the order of steps: construct, optionally resize the editor, settle,
 * grab, then write the file. grabWindow reads pixels through X11 or GDI, and on other systems
 * returns an invalid image, which the caller reports as an error.
 */
#include "EditorPicture.h"

#include <thread>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#elif JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

namespace juce
{
// Defined by JUCE's message loop of each system; not declared in a public header.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::host
{
namespace
{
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
    // The handler is process-wide: it replaces the default for every X connection, including the
    // plug-in's and the one grabWindow opens.
    XSetErrorHandler (ignoreXError);
}

// What the X server shows of the window, children (the plug-in's own window) included.
juce::Image grabWindow (juce::ComponentPeer& peer)
{
    // The peer's native handle carries the X window id in a pointer, hence the round trip through
    // uintptr_t.
    const auto handle = static_cast<::Window> (reinterpret_cast<uintptr_t> (peer.getNativeHandle()));
    // A separate connection of its own, closed before returning; when no X server can be reached,
    // the result is an invalid image.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    juce::Image picture;
    XWindowAttributes attributes {};
    // A failed query or a window with an empty side leaves picture invalid.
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
            // The XImage is freed once its pixels are copied, since picture holds its own pixels.
            XDestroyImage (image);
        }
    }
    XCloseDisplay (display);
    return picture;
}
#elif JUCE_WINDOWS
// Windows needs no error handler; the function exists so the constructor can call it on every
// system.
void installXErrorHandler()
{}

// The window's client area as the system holds it: a copy from the window's device context,
// taken without clipping out the children, so the plug-in's own window comes along.
juce::Image grabWindow (juce::ComponentPeer& peer)
{
    auto* window = static_cast<HWND> (peer.getNativeHandle());
    RECT client {};
    if (GetClientRect (window, &client) == 0 || client.right <= 0 || client.bottom <= 0)
        return {};
    const int width = client.right, height = client.bottom;

    juce::Image picture;
    // DCX_CACHE takes a common device context rather than a private one; ReleaseDC below gives it
    // back.
    auto* source = GetDCEx (window, nullptr, DCX_CACHE);
    auto* memory = CreateCompatibleDC (source);
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof (format.bmiHeader);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height; // top row first
    format.bmiHeader.biPlanes = 1;
    // At 32 bits per pixel every row is exactly 4 * width bytes with no padding, which the row
    // stepping below relies on.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    if (auto* bitmap = CreateDIBSection (memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0))
    {
        // The previous object is kept so it can be selected back before the bitmap is deleted, as
        // GDI does not delete a bitmap still selected into a DC.
        auto* previous = SelectObject (memory, bitmap);
        if (BitBlt (memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0)
        {
            // GDI may batch its drawing; flushing makes sure the copy has reached bits before the
            // loop reads them.
            GdiFlush();
            picture = juce::Image (juce::Image::RGB, width, height, false);
            const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
            const auto* row = static_cast<const juce::uint8*> (bits);
            // Bytes come in blue, green, red, unused order, so red sits at 4 * x + 2; for x = 3
            // that is byte 14 of the row.
            for (int y = 0; y < height; ++y, row += 4 * width)
                for (int x = 0; x < width; ++x)
                    pixels.setPixelColour (x, y, juce::Colour (row[4 * x + 2], row[4 * x + 1], row[4 * x]));
        }
        SelectObject (memory, previous);
        DeleteObject (bitmap);
    }
    DeleteDC (memory);
    ReleaseDC (window, source);
    return picture;
}
#else
void installXErrorHandler()
{}

juce::Image grabWindow (juce::ComponentPeer&)
{
    // Without a capture on this system, grab yields an invalid picture and saveEditorPicture
    // reports that the pixels cannot be read.
    return {};
}
#endif
} // namespace

// The host's window: it follows the size the plug-in's editor asks for.
class EditorWindow::Frame : public juce::Component, private juce::ComponentListener
{
public:
    explicit Frame (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
    {
        // Being opaque means paint must cover every pixel, which the black fill behind the editor
        // does.
        setOpaque (true);
        addAndMakeVisible (editor);
        // Listening to the editor is how the frame follows a size the editor sets on itself, for
        // example after saveEditorPicture calls setSize.
        editor.addComponentListener (this);
        setSize (editor.getWidth(), editor.getHeight());
    }
    ~Frame() override
    {
        // The editor outlives the Frame in EditorWindow's destructor, so the listener and the
        // child link are undone here first.
        editor.removeComponentListener (this);
        removeChildComponent (&editor);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // Moves are ignored; only a new size is copied, which keeps the frame the same size as the
        // editor.
        if (wasResized)
            setSize (editor.getWidth(), editor.getHeight());
    }

    juce::AudioProcessorEditor& editor;
};

EditorWindow::EditorWindow (juce::AudioPluginInstance& instance)
{
    // This is checked before the X error handler is installed or any editor is made, so without a
    // display nothing is created.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        error = "no display to open the editor on";
        return;
    }
    installXErrorHandler();
    if (! instance.hasEditor())
    {
        error = "the plug-in has no editor";
        return;
    }
    // The window takes ownership of the editor it asked for, and the unique_ptr deletes it in the
    // destructor.
    editor.reset (instance.createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = "the plug-in did not create its editor";
        return;
    }

    frame = std::make_unique<Frame> (*editor);
    frame->setTopLeftPosition (40, 40);
    // Adding the frame to the desktop creates the native peer that grab later reads from.
    frame->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    frame->setVisible (true);
    // The first 300 ms let the window appear and the editor paint before the caller goes on.
    pump (std::chrono::milliseconds (300));
}

EditorWindow::~EditorWindow()
{
    // The frame goes first, its destructor detaching the editor as the native window closes, and
    // only then is the editor itself deleted.
    frame.reset();
    // On the error paths no editor was made, so there is nothing to delete or flush.
    if (editor == nullptr)
        return;
    editor.reset();
    // A short pump dispatches messages queued while the editor closed before the destructor
    // returns.
    pump (std::chrono::milliseconds (50));
}

void EditorWindow::settle()
{
    // This requires a constructor that succeeded, because frame is used without a check.
    auto lastSize = frame->getBounds().withZeroOrigin();
    // The loop stops after four unchanged 100 ms rounds in a row, or after at most 50 rounds
    // (about 5 s). For example, if the size changes only in round 1, quiet goes 1, 0, 1, 2, 3, 4
    // and the loop ends after six rounds.
    for (int quiet = 0, rounds = 0; quiet < 4 && rounds < 50; ++rounds)
    {
        pump (std::chrono::milliseconds (100));
        const auto size = frame->getBounds().withZeroOrigin();
        quiet = size == lastSize ? quiet + 1 : 0;
        lastSize = size;
    }
}

juce::Image EditorWindow::grab()
{
    // With no frame (the constructor failed) or no peer, the result is an invalid image.
    auto* peer = frame != nullptr ? frame->getPeer() : nullptr;
    return peer != nullptr ? grabWindow (*peer) : juce::Image();
}

void EditorWindow::pump (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    // Messages are dispatched one at a time until the deadline, with a 2 ms sleep whenever the
    // queue is empty instead of spinning; a long message can run past the deadline.
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

juce::String saveEditorPicture (juce::AudioPluginInstance& instance, int requestedWidth, int requestedHeight,
                                const juce::File& png, int& width, int& height)
{
    EditorWindow window (instance);
    if (window.getError().isNotEmpty())
        return window.getError();
    // A side of 0 keeps the editor's own size; the Frame picks up the new size through its
    // listener before settle measures it.
    if (requestedWidth > 0 && requestedHeight > 0)
        window.getEditor().setSize (requestedWidth, requestedHeight);
    window.settle();

    const auto picture = window.grab();
    if (! picture.isValid())
        return "could not read the window's pixels";
    // The size is taken from the picture, so it reports what was captured even when the editor
    // chose a size other than the one requested.
    width = picture.getWidth();
    height = picture.getHeight();
    // JUCE's FileOutputStream appends to an existing file, so any old picture is removed first.
    png.deleteFile();
    juce::FileOutputStream out (png);
    juce::PNGImageFormat format;
    if (! out.openedOk() || ! format.writeImageToStream (picture, out))
        return "cannot write " + png.getFullPathName();
    return {};
}
} // namespace velmora::host
