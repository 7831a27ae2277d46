#pragma once

// The X11 side of the test host for the editor cases: a plain window of the host's that holds the
// plug-in's editor, what the X server shows of it, and the small helpers the editor cases share.
// Include after gtest: Xlib defines macros (None, Bool) that clash with its templates.

#include "ClapTestModules.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::test
{
// Hosts install their own X error handler (JUCE leaves it to them inside a plug-in);
// Xlib's default one ends the process on the first error, e.g. a window-manager atom
// that a bare X server without a window manager does not know.
inline int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// Whether the plug-in would find an X server: JUCE tries ":0.0" when DISPLAY is unset.
inline bool xServerReachable()
{
    const char* name = std::getenv ("DISPLAY");
    auto* display = XOpenDisplay (name != nullptr && *name != 0 ? name : ":0.0");
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

// Width and height in pixels, as the CLAP GUI calls give them.
using Size = std::pair<uint32_t, uint32_t>;

// What the X server shows of a window's top-left area, as 0xRRGGBB.
struct Picture
{
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;

    unsigned long at (int x, int y) const { return pixels[static_cast<std::size_t> (y * width + x)]; }
    bool operator== (const Picture& other) const { return width == other.width && pixels == other.pixels; }
};

inline Picture pictureOf (Display* display, Window window, Size size)
{
    Picture picture;
    auto* image = XGetImage (display, window, 0, 0, size.first, size.second, AllPlanes, ZPixmap);
    if (image == nullptr)
        return picture;
    picture.width = image->width;
    picture.height = image->height;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            picture.pixels.push_back (XGetPixel (image, x, y) & 0xffffff);
    XDestroyImage (image);
    return picture;
}

// The host's window, into which the plug-in puts its editor.
struct HostWindow
{
    explicit HostWindow (unsigned int width = 1200, unsigned int height = 900)
    {
        XSetErrorHandler (ignoreXError);
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }
    ~HostWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }
    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    unsigned int childCount() const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XSync (display, False);
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        return count;
    }

    // The plug-in's window in ours, or 0.
    Window editor() const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XSync (display, False);
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        const auto found = count == 1 ? children[0] : 0;
        if (children != nullptr)
            XFree (children);
        return found;
    }

    Size editorSize() const
    {
        XWindowAttributes attributes {};
        const auto child = editor();
        if (child == 0 || XGetWindowAttributes (display, child, &attributes) == 0)
            return {};
        return { static_cast<uint32_t> (attributes.width), static_cast<uint32_t> (attributes.height) };
    }

    // The whole of the editor's window.
    Picture editorPicture() const { return pictureOf (display, editor(), editorSize()); }
    // The top-left area of ours.
    Picture picture (Size size) const { return pictureOf (display, window, size); }

    // The window as the plug-in's parent.
    clap_window_t asParent() const { return parentOf (window); }

    static clap_window_t parentOf (unsigned long x11Window)
    {
        clap_window_t parent {};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = x11Window;
        return parent;
    }

    // A left click at a point of the embedded editor, as the X server delivers one.
    void click (int x, int y)
    {
        const auto editorWindow = editor();
        ASSERT_NE (editorWindow, 0u);
        const auto root = DefaultRootWindow (display);
        for (const auto type : { ButtonPress, ButtonRelease })
        {
            XEvent event {};
            event.xbutton.type = type;
            event.xbutton.display = display;
            event.xbutton.window = editorWindow;
            event.xbutton.root = root;
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            XSendEvent (display, editorWindow, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XSync (display, False);
    }

    Display* display = nullptr;
    Window window = 0;
};

inline clap_id parameterIdNamed (const PluginInstance& instance, const char* name)
{
    const auto* params = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    for (uint32_t i = 0; i < params->count (instance.plugin); ++i)
    {
        clap_param_info_t info {};
        if (params->get_info (instance.plugin, i, &info) && std::string (info.name) == name)
            return info.id;
    }
    return CLAP_INVALID_ID;
}

// A folder of its own for what a test saves (presets), removed at the end.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-clap-XXXXXX").string();
        if (mkdtemp (pattern.data()) != nullptr)
            path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    std::filesystem::path path;
};
} // namespace velmora::test
