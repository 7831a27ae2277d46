// The editor embedded in a host window on X11. Needs an X server (DISPLAY); the CI runs
// these tests under Xvfb.
#include "ClapTestModules.h"
#include <gtest/gtest.h>
#include <cstdlib>
// After gtest: Xlib defines macros (None, Bool) that clash with its templates.
#include <X11/Xlib.h>

using namespace velmora::test;

namespace
{
// Hosts install their own X error handler (JUCE leaves it to them inside a plug-in);
// Xlib's default one ends the process on the first error, e.g. a window-manager atom
// that a bare X server without a window manager does not know.
int xErrors = 0;
int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

// Whether the plug-in would find an X server: JUCE tries ":0.0" when DISPLAY is unset.
bool xServerReachable()
{
    const char* name = std::getenv ("DISPLAY");
    auto* display = XOpenDisplay (name != nullptr && *name != 0 ? name : ":0.0");
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

// The host's window, into which the plug-in puts its editor.
struct HostWindow
{
    HostWindow()
    {
        XSetErrorHandler (countXError);
        display = XOpenDisplay (nullptr);
        if (display != nullptr)
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 900, 0, 0, 0);
        if (display != nullptr)
        {
            XMapWindow (display, window);
            XSync (display, False);
        }
    }
    ~HostWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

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

    Display* display = nullptr;
    Window window = 0;
};
} // namespace

TEST (ClapGui, ApiQueries)
{
    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    EXPECT_TRUE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (instance.plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);
    EXPECT_FALSE (gui->create (instance.plugin, CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, true));
    uint32_t width = 0, height = 0;
    EXPECT_FALSE (gui->get_size (instance.plugin, &width, &height)) << "no editor yet";
}

TEST (ClapGui, NoScreenRefusesTheEditorCleanly)
{
    if (xServerReachable())
        GTEST_SKIP() << "an X server is there";
    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    EXPECT_FALSE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
    uint32_t width = 0, height = 0;
    EXPECT_FALSE (gui->get_size (instance.plugin, &width, &height));
    EXPECT_FALSE (gui->show (instance.plugin));
    gui->destroy (instance.plugin);
}

TEST (ClapGui, EditorEmbedsShowsHidesAndGoes)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    HostWindow window;
    ASSERT_NE (window.display, nullptr);

    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    EXPECT_FALSE (host.timers.empty()) << "the message loop needs the host's timer";
    EXPECT_FALSE (host.fds.empty()) << "and the message queue's descriptor";
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false)) << "one editor at a time";
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
        EXPECT_GT (width, 100u);
        EXPECT_GT (height, 100u);

        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE (gui->get_resize_hints (instance.plugin, &hints));
        EXPECT_EQ (hints.can_resize_horizontally, gui->can_resize (instance.plugin));
        if (! gui->can_resize (instance.plugin))
        {
            EXPECT_FALSE (gui->set_size (instance.plugin, width + 50, height + 50));
            EXPECT_TRUE (gui->set_size (instance.plugin, width, height));
        }

        clap_window_t parent {};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = window.window;
        ASSERT_TRUE (gui->set_parent (instance.plugin, &parent));
        ASSERT_TRUE (gui->show (instance.plugin));
        EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return window.childCount() == 1; }));
        EXPECT_GE (host.fds.size(), 2u) << "the X connection joins the host's descriptors";
        host.pump (instance.plugin, std::chrono::milliseconds (100));
        EXPECT_TRUE (gui->hide (instance.plugin));
        gui->destroy (instance.plugin);
        EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return window.childCount() == 0; }));
    }
}

TEST (ClapGui, HostResizesFollowTheEditorsSizeRule)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    HostWindow window;
    ASSERT_NE (window.display, nullptr);
    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));

    // A stereo instance: two modules under a 38 px header, 2597.4 x 4500 design units.
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
    EXPECT_EQ (width, 359u);
    EXPECT_EQ (height, 660u);
    EXPECT_TRUE (gui->can_resize (instance.plugin));
    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (instance.plugin, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally);
    EXPECT_TRUE (hints.can_resize_vertically);
    EXPECT_FALSE (hints.preserve_aspect_ratio) << "the fixed header is no plain ratio";

    struct Case
    {
        uint32_t askWidth, askHeight, width, height;
    };
    const Case cases[] = {
        { 359, 800, 440, 800 },    // taller: the width follows
        { 500, 660, 500, 904 },    // only wider: the height follows
        { 10, 10, 242, 458 },      // below the limits
        { 5000, 5000, 1270, 2238 } // above them
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.askWidth) + " x " + std::to_string (c.askHeight));
        width = c.askWidth;
        height = c.askHeight;
        ASSERT_TRUE (gui->adjust_size (instance.plugin, &width, &height));
        EXPECT_EQ (width, c.width);
        EXPECT_EQ (height, c.height);
    }

    clap_window_t parent {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window.window;
    ASSERT_TRUE (gui->set_parent (instance.plugin, &parent));
    ASSERT_TRUE (gui->show (instance.plugin));
    const int requestsBefore = host.resizeRequests.load();
    ASSERT_TRUE (gui->set_size (instance.plugin, 440, 800));
    host.pump (instance.plugin, std::chrono::milliseconds (100));
    ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
    EXPECT_EQ (width, 440u);
    EXPECT_EQ (height, 800u);
    EXPECT_EQ (host.resizeRequests.load(), requestsBefore) << "a size the host set is not asked back";
    gui->destroy (instance.plugin);
}
