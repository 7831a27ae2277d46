// The editor embedded in a host window on X11. Needs an X server (DISPLAY); the CI runs
// these tests under Xvfb.
#include "ClapTestModules.h"
#include "support/KeyboardCases.h"
#include "support/ProjectChangeCases.h"
#include "support/x11/DawWindow.h"
#include "support/x11/WindowManagerStandIn.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
// After gtest: Xlib defines macros (None, Bool) that clash with its templates.
#include "ClapX11Host.h"

using namespace velmora::test;

namespace
{
// What the plug-in told its host, less the run-loop plumbing (extension look-ups, timers and
// descriptors): every other call is news to a host, and most read as a change to save.
std::vector<std::string> newsTo (TestHost& host)
{
    std::vector<std::string> news;
    for (auto& call : host.takeCalls())
        if (call.rfind ("get_extension ", 0) != 0 && call.rfind ("timer_support.", 0) != 0
            && call.rfind ("posix_fd_support.", 0) != 0)
            news.push_back (call);
    return news;
}

// Creates the editor in the host's window, or in `slot` when one is given, shows it and runs the
// message loop a while.
void openEditor (TestHost& host, const PluginInstance& instance, const HostWindow& window, unsigned long slot = 0)
{
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
    const auto parent = slot != 0 ? HostWindow::parentOf (slot) : window.asParent();
    ASSERT_TRUE (gui->set_parent (instance.plugin, &parent));
    ASSERT_TRUE (gui->show (instance.plugin));
    if (slot == 0)
    {
        EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return window.childCount() == 1; }));
    }
    host.pump (instance.plugin, std::chrono::milliseconds (slot == 0 ? 200 : 600));
}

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

        const auto parent = window.asParent();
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

    const auto parent = window.asParent();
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

// A host grows the editor and sends nothing more. The toolkit reads the window's expose events
// into Xlib's queue while it answers the resize; they must be handled all the same.
TEST (ClapGui, QueuedInputTheEditorGrownByTheHostIsPaintedWhole)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    HostWindow window;
    ASSERT_NE (window.display, nullptr);
    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    openEditor (host, instance, window);
    host.pump (instance.plugin, std::chrono::milliseconds (300));

    for (const uint32_t wider : { 440u, 500u, 560u })
    {
        // Dragged wider by a side edge: the height follows.
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
        width = wider;
        ASSERT_TRUE (gui->adjust_size (instance.plugin, &width, &height));
        SCOPED_TRACE (std::to_string (width) + " x " + std::to_string (height));
        XResizeWindow (window.display, window.window, width, height);
        XSync (window.display, False);
        ASSERT_TRUE (gui->set_size (instance.plugin, width, height));
        // Painted, the editor shows no pixel of pure black; the window's new parts are that until
        // painted. A few ticks of the editor's 16 ms timer, with room for a slow sanitizer build.
        Picture picture;
        const auto blackPixels = [&] {
            picture = window.editorPicture();
            return static_cast<std::size_t> (std::count (picture.pixels.begin(), picture.pixels.end(), 0ul));
        };
        EXPECT_TRUE (host.pumpUntil (
            instance.plugin, [&] { return blackPixels() == 0; }, std::chrono::milliseconds (2000)))
            << blackPixels() << " of " << picture.pixels.size() << " pixels left unpainted";
        EXPECT_EQ (picture.width, static_cast<int> (width));
        EXPECT_EQ (picture.height, static_cast<int> (height));
    }
    gui->destroy (instance.plugin);
}

// A host reopening a project loads each instance's state, activates it, runs it and may open its
// editor. None of that is an edit: the plug-in must not answer with anything a host takes for one
// (a value rescan, value or gesture events, a latency change it did not ask about, a dirty mark),
// or the project opens marked modified. An edit the user makes in the editor must still arrive.
TEST (ClapGui, AReopenedProjectHearsOfNothingButTheUsersEdit)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    HostWindow window;
    ASSERT_NE (window.display, nullptr);

    // The project's state: every parameter away from its default.
    std::vector<uint8_t> saved;
    {
        TestHost firstHost;
        PluginInstance first (velmoraLibrary(), firstHost);
        const auto* params = first.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        EventQueues values;
        for (uint32_t i = 0; i < params->count (first.plugin); ++i)
        {
            clap_param_info_t info {};
            ASSERT_TRUE (params->get_info (first.plugin, i, &info));
            values.addValue (info.id, info.default_value > info.min_value ? info.min_value : info.max_value);
        }
        params->flush (first.plugin, &values.in, &values.out);
        MemoryOutStream out;
        ASSERT_TRUE (first.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->save (first.plugin, &out.stream));
        saved = out.bytes;
    }

    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    const auto* state = instance.extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    const auto* params = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    newsTo (host);

    EventQueues events;
    const auto runBlocks = [&] (int count) {
        for (int i = 0; i < count; ++i)
        {
            AudioBlock block (2, 256, true);
            block.process.in_events = &events.in;
            block.process.out_events = &events.out;
            ASSERT_EQ (instance.plugin->process (instance.plugin, &block.process), CLAP_PROCESS_CONTINUE);
            host.pump (instance.plugin, std::chrono::milliseconds (2));
        }
        params->flush (instance.plugin, &events.in, &events.out);
    };
    const auto expectSilence = [&] (const char* phase) {
        EXPECT_EQ (newsTo (host), std::vector<std::string> {}) << phase;
        EXPECT_TRUE (events.outEvents.empty()) << phase;
        events.outEvents.clear();
    };

    // The load changed every value: the host's cache hears of them once the load is over, from
    // the main-thread call the plug-in asked for, and of nothing else.
    MemoryInStream load (saved);
    ASSERT_TRUE (state->load (instance.plugin, &load.stream));
    EXPECT_EQ (newsTo (host), std::vector<std::string> { "request_callback" }) << "state loading";
    host.pump (instance.plugin, std::chrono::milliseconds (50));
    EXPECT_EQ (newsTo (host), std::vector<std::string> { "params.rescan 1" }) << "state loaded";
    expectSilence ("state loaded");

    ASSERT_TRUE (instance.activate (48000.0, 1, 256));
    EXPECT_GT (instance.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY)->get (instance.plugin), 0u);
    expectSilence ("activated");
    ASSERT_TRUE (instance.plugin->start_processing (instance.plugin));
    runBlocks (20);
    expectSilence ("first blocks");

    openEditor (host, instance, window);
    runBlocks (20);
    expectSilence ("editor opened");

    // The host loads the state again with the editor open, as an undo of the host's does.
    MemoryInStream reload (saved);
    ASSERT_TRUE (state->load (instance.plugin, &reload.stream));
    host.pump (instance.plugin, std::chrono::milliseconds (200));
    runBlocks (20);
    expectSilence ("state reloaded under the editor");

    ASSERT_TRUE (gui->hide (instance.plugin));
    gui->destroy (instance.plugin);
    EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return window.childCount() == 0; }));
    runBlocks (20);
    expectSilence ("editor closed");

    // The user clicks the left module's low shelf switch (design point 295, 3988.3 of the
    // 4500-unit module area under the 38 px header of the 359 x 660 editor).
    openEditor (host, instance, window);
    newsTo (host);
    const auto shelf = parameterIdNamed (instance, "Band 1 Shelf");
    double before = -1;
    ASSERT_TRUE (params->get_value (instance.plugin, shelf, &before));
    const auto scale = (660.0 - 38.0) / 4500.0;
    window.click (static_cast<int> (295.0 * scale), static_cast<int> (38.0 + 3988.3 * scale));
    EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return host.flushRequests.load() > 0; }));
    const auto news = newsTo (host);
    EXPECT_FALSE (news.empty());
    for (const auto& call : news)
        EXPECT_EQ (call, "params.request_flush");
    params->flush (instance.plugin, &events.in, &events.out);
    EXPECT_EQ (events.outSummary(), EventQueues::oneEdit (shelf, 1.0 - before));
    gui->destroy (instance.plugin);
}

namespace
{
// Mono instances of the module in one host process, each with a host of its own so that each
// instance's dirty marks count apart; the editor opens in one window of the host's, which
// outlives them: a plain window, or one made as DAWs make theirs.
class ClapProjectHost : public ProjectChangeHost
{
public:
    ClapProjectHost() = default;
    // In a window made as DAWs make theirs, in the group of the host's main window when one is given.
    explicit ClapProjectHost (DawWindow::Focus focus, unsigned long mainWindow = 0)
        : daw (std::make_unique<DawWindow> (900, 800, focus, mainWindow))
    {
        userInput.setReference (daw->slot());
    }

    std::size_t instanceCount() const override { return slots.size(); }

    void addInstance() override
    {
        auto slot = std::make_unique<Slot>();
        if (! stereo)
        {
            const auto* configs = slot->instance.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
            EXPECT_TRUE (configs->select (slot->instance.plugin, 1)) << "mono";
        }
        slots.push_back (std::move (slot));
    }

    const PluginInstance& instance (std::size_t index) const { return slots[index]->instance; }

    void removeLastInstance() override { slots.pop_back(); }

    void loadState (std::size_t instance, const std::vector<uint8_t>& block) override
    {
        auto& slot = *slots[instance];
        MemoryInStream in (block);
        EXPECT_TRUE (slot.instance.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->load (slot.instance.plugin, &in.stream));
    }

    void activate (std::size_t instance) override
    {
        auto& slot = *slots[instance];
        slot.instance.deactivate();
        EXPECT_TRUE (slot.instance.activate (48000.0, 1, 256));
    }

    // The module reads no track names from a CLAP host.
    bool reportTrackName (std::size_t, const std::string&) override { return false; }

    void openEditor (std::size_t instance) override
    {
        editorSlot = slots[instance].get();
        ::openEditor (editorSlot->host, editorSlot->instance, window, daw != nullptr ? daw->slot() : 0);
    }

    void closeEditor() override
    {
        if (editorSlot == nullptr)
            return;
        editorSlot->instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI)->destroy (editorSlot->instance.plugin);
        if (daw == nullptr)
        {
            EXPECT_TRUE (editorSlot->host.pumpUntil (editorSlot->instance.plugin, [&] { return window.childCount() == 0; }));
        }
        editorSlot = nullptr;
    }

    std::pair<int, int> editorSize() override
    {
        uint32_t width = 0, height = 0;
        if (editorSlot != nullptr)
            editorSlot->instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI)->get_size (editorSlot->instance.plugin, &width, &height);
        return { static_cast<int> (width), static_cast<int> (height) };
    }

    UserInput& input() override { return userInput; }

    // One host's loop runs the module's messages, in short turns with the DAW window's own
    // events; every host answers its plug-in's call.
    void pump (int milliseconds) override
    {
        auto& loop = *slots.front();
        for (int pumped = 0; pumped < milliseconds; pumped += 10)
        {
            if (daw != nullptr)
                daw->processEvents();
            loop.host.pump (loop.instance.plugin, std::chrono::milliseconds (std::min (10, milliseconds - pumped)));
            if (daw != nullptr)
                daw->processEvents();
            if (eachTurn)
                eachTurn();
        }
        for (auto& slot : slots)
            slot->host.runMainThreadCall (slot->instance.plugin);
    }

    std::vector<int> takeNotices() override
    {
        std::vector<int> notices;
        for (auto& slot : slots)
            notices.push_back (slot->host.dirtyMarks.exchange (0));
        return notices;
    }

    std::vector<uint8_t> savedState (std::size_t instance) override
    {
        auto& slot = *slots[instance];
        MemoryOutStream out;
        EXPECT_TRUE (slot.instance.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->save (slot.instance.plugin, &out.stream));
        return out.bytes;
    }

    HostWindow window;
    std::unique_ptr<DawWindow> daw;
    // What else the host's loop serves (other windows of the host's) at each turn.
    std::function<void()> eachTurn;
    // Instances added from now on are stereo.
    bool stereo = false;

private:
    struct Slot
    {
        TestHost host;
        PluginInstance instance { velmoraLibrary(), host };
    };
    std::vector<std::unique_ptr<Slot>> slots;
    Slot* editorSlot = nullptr;
    UserInput userInput { window.window, [this] (int ms) { pump (ms); } };
};
} // namespace

TEST (ClapGui, ProjectChangedReachesTheHostOfEveryInstanceAnEditChangedAndOfNoOther)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    ClapProjectHost host;
    ASSERT_NE (host.window.display, nullptr);
    runProjectChangeCases (host);
}

namespace
{

// In a host window made as DAWs make theirs, under a window manager that gives the focus on every
// press: the keys go to the host after a click anywhere but into a text field, and an open field
// takes them at once.
void runInADawWindow (DawWindow::Focus focus)
{
    const TemporaryFolder folder;
    ASSERT_FALSE (folder.path.empty());
    const ScopedHome home (folder.path);
    ClapProjectHost host (focus);
    ASSERT_TRUE (host.daw->isOpen());
    openConsoleOfThree (host);
    auto& input = host.input();
    ASSERT_TRUE (input.isAvailable());
    const KeyboardGeometry console (host.editorSize(), 3);
    auto& daw = *host.daw;

    const auto hostGets = [&] (std::vector<std::string> keys) {
        daw.takeKeys();
        for (const auto& key : keys)
            input.pressKey (key.c_str());
        host.pump (300);
        return daw.takeKeys() == keys;
    };

    {
        SCOPED_TRACE ("Space and Return after a click on CONSOLE, twice, and on a knob");
        for (const auto control : { KeyboardControl::consoleButton, KeyboardControl::consoleButton, KeyboardControl::knob })
        {
            const auto [x, y] = console.at (control);
            input.click (x, y);
            host.pump (300);
            host.takeNotices();
            const auto before = savedStates (host);
            EXPECT_TRUE (hostGets ({ "space", "Return" })) << "the host did not get the keys";
            EXPECT_TRUE (savedStates (host) == before) << "a key changed what the project keeps";
        }
    }
    {
        SCOPED_TRACE ("a name tab renamed: the field takes the keys, then the host has them again");
        const auto [x, y] = console.nameTab (1);
        daw.takeKeys();
        input.doubleClick (x, y);
        input.typeLine ("Bass");
        host.pump (300);
        EXPECT_TRUE (daw.takeKeys().empty()) << "the host got keys typed into the field";
        const auto block = host.savedState (1);
        EXPECT_NE (std::string (block.begin(), block.end()).find ("trackName=\"Bass\""), std::string::npos);
        EXPECT_TRUE (hostGets ({ "space" }));
    }
    {
        SCOPED_TRACE ("a preset saved under a typed name");
        const auto [x, y] = console.at (KeyboardControl::presetButton);
        input.click (x, y);
        ASSERT_TRUE (input.clickMenuItem (true));
        daw.takeKeys();
        input.typeText ("Vox One");
        input.pressKey ("Return");
        EXPECT_EQ (input.popupCount(), 0) << "Return reached a control behind the dialog";
        const auto [sx, sy] = console.nameDialogSave();
        input.click (sx, sy);
        host.pump (300);
        EXPECT_TRUE (daw.takeKeys().empty()) << "the host got keys typed into the field";
        EXPECT_TRUE (fileHolds (ScopedHome::presets (folder.path, "Presets") / "Vox One.preset", "band1Gain"));
        EXPECT_TRUE (hostGets ({ "space" }));
    }
    host.closeEditor();
}
} // namespace

TEST (ClapGui, KeyboardAfterAClickPressesNothingAndOpenFieldsTakeWhatIsTyped)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    const TemporaryFolder folder;
    ASSERT_FALSE (folder.path.empty());
    ClapProjectHost host;
    runKeyboardCases (host, folder.path);
}

TEST (ClapGui, KeyboardInADawWindowStaysWithTheHostButForOpenFields)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    for (const auto focus : { DawWindow::Focus::proxy, DawWindow::Focus::topLevel })
    {
        SCOPED_TRACE (focus == DawWindow::Focus::proxy ? "the host keeps the focus on a window of its own"
                                                       : "the host keeps the focus on its top-level window");
        runInADawWindow (focus);
    }
}

namespace
{
// The host's main window, clear of the plug-in's, with the plug-in's window in its group, the
// window manager's stand-in, and three mono instances with the console view open in the first
// one's editor.
struct BesideTheHostsMainWindow
{
    void open()
    {
        ASSERT_FALSE (folder.path.empty());
        home.emplace (folder.path);
        mainWindow = std::make_unique<DawWindow> (300, 200, DawWindow::Focus::proxy);
        ASSERT_TRUE (mainWindow->isOpen());
        // Clear of the plug-in's window, which the window manager puts in the middle of the screen.
        mainWindow->moveTo (1500, 900);
        host = std::make_unique<ClapProjectHost> (DawWindow::Focus::proxy, mainWindow->window());
        ASSERT_TRUE (host->daw->isOpen());
        windowManager = std::make_unique<WindowManagerStandIn> (host->daw->slot(), mainWindow->window());
        ASSERT_TRUE (windowManager->isAvailable());
        host->eachTurn = [this] {
            windowManager->processEvents();
            mainWindow->processEvents();
        };
        openConsoleOfThree (*host);
        ASSERT_TRUE (host->input().isAvailable());
        console.emplace (host->editorSize(), 3);
        // The console view laid out and painted before the first click, also on a busy machine.
        host->pump (500);
    }

    ~BesideTheHostsMainWindow()
    {
        if (host == nullptr)
            return;
        host->eachTurn = nullptr;
        host->closeEditor();
    }

    // PRESETS and "Save Preset": the preset name field opens. The loop runs `restMs` after the click
    // on the item (by default long enough that the next click is one of its own).
    bool openPresetName (int restMs = -1)
    {
        const auto [x, y] = console->at (KeyboardControl::presetButton);
        host->input().click (x, y);
        return host->input().clickMenuItem (true, restMs);
    }

    const TemporaryFolder folder;
    std::optional<ScopedHome> home;
    std::unique_ptr<DawWindow> mainWindow;
    std::unique_ptr<ClapProjectHost> host;
    std::unique_ptr<WindowManagerStandIn> windowManager;
    std::optional<KeyboardGeometry> console;
};
} // namespace

// The preset name dialog opens from a menu. The menu's window goes with the click, the focus falls
// to the root window, and the window manager gives it to the host's main window (which hands it to
// a window of its own) just after the dialog's field took it. The field keeps the keys every time.
TEST (ClapGui, FocusFallbackAfterAMenuLeavesTheKeysWithTheFieldThatOpened)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    BesideTheHostsMainWindow session;
    ASSERT_NO_FATAL_FAILURE (session.open());
    auto& host = *session.host;
    auto& input = host.input();
    auto& mainWindow = *session.mainWindow;
    auto& windowManager = *session.windowManager;

    for (int opening = 0; opening < 8; ++opening)
    {
        const std::string name = std::string ("Vox ") + static_cast<char> ('A' + opening);
        SCOPED_TRACE (name);
        const auto before = windowManager.fallbacks();
        ASSERT_TRUE (session.openPresetName()) << "no menu";
        ASSERT_GT (windowManager.fallbacks(), before) << "the window manager did not step in";
        EXPECT_TRUE (windowManager.pluginHasFocus()) << "the field lost the X focus";
        mainWindow.takeKeys();
        host.daw->takeKeys();
        input.typeText (name);
        EXPECT_TRUE (mainWindow.takeKeys().empty()) << "the host's main window got the typed keys";
        // A name typed whole saves under that name; the dialog offers only the last one saved.
        const auto [sx, sy] = session.console->nameDialogSave();
        input.click (sx, sy);
        host.pump (300);
        const auto saved = ScopedHome::presets (session.folder.path, "Presets") / (name + ".preset");
        EXPECT_TRUE (fileHolds (saved, "band1Gain")) << "the field did not get what was typed";
        // With no user preset, "Save Preset" stays the menu's last item.
        std::error_code ignored;
        std::filesystem::remove (saved, ignored);
    }

    // A click on another window of the host's while the field is still new: the keys are the host's.
    ASSERT_TRUE (session.openPresetName()) << "no menu";
    UserInput onMainWindow (mainWindow.window(), [&] (int ms) { host.pump (ms); });
    onMainWindow.click (150, DawWindow::toolbarHeight / 2);
    mainWindow.takeKeys();
    input.pressKey ("x");
    EXPECT_EQ (mainWindow.takeKeys(), std::vector<std::string> { "x" }) << "the field took the keys back from a window clicked on purpose";
}

// A click in the plug-in makes the window manager offer the focus to the host's window, and the
// host answers before the plug-in takes the focus for the press, or after it with the press's time.
// Either way a menu that the click opened stays open and takes a click on an item, and the keys
// are the host's again once it has closed.
TEST (ClapGui, MenuStaysOpenWhicheverWayTheHostAnswersTheWindowManager)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    const TemporaryFolder folder;
    ASSERT_FALSE (folder.path.empty());
    const ScopedHome home (folder.path);
    for (const auto order : { DawWindow::Answer::beforePlugin, DawWindow::Answer::afterPlugin })
    {
        SCOPED_TRACE (order == DawWindow::Answer::beforePlugin ? "the host answers before the plug-in's request"
                                                               : "the host answers after it, with the press's time");
        ClapProjectHost host (DawWindow::Focus::proxy);
        ASSERT_TRUE (host.daw->isOpen());
        host.daw->answerTakeFocus (order);
        host.stereo = true;
        host.addInstance();
        host.openEditor (0);
        auto& input = host.input();
        ASSERT_TRUE (input.isAvailable());
        auto& daw = *host.daw;
        const auto size = host.editorSize();
        const auto width = size.first, height = size.second;
        const auto stereoMode = parameterIdNamed (host.instance (0), "Stereo Mode");
        const auto stereoModeValue = [&] {
            double value = -1.0;
            host.instance (0).extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->get_value (host.instance (0).plugin, stereoMode, &value);
            return value;
        };
        // A stereo editor outside the console view: two modules under the 38 px header.
        const auto scale = std::min (width / 2597.4, (height - 38) / 4500.0);
        const auto moduleBackground = std::make_pair (static_cast<int> (width / 2 - 2597.4 * scale / 2 + 100 * scale),
                                                      static_cast<int> (38 + ((height - 38) - 4500 * scale) / 2 + 2400 * scale));

        struct MenuCase
        {
            const char* what;
            std::function<void()> open;
            bool lastItem;
            std::function<bool()> picked;
        };
        const auto savedPreset = ScopedHome::presets (folder.path, "Presets") / "Untitled Preset.preset";
        const MenuCase cases[] = {
            { "PRESETS, then \"Save Preset\" and Save", [&] { input.click (width - 85, 19); }, true,
              [&] {
                  const auto [sx, sy] = KeyboardGeometry ({ width, height }, 2).nameDialogSave();
                  input.click (sx, sy);
                  host.pump (300);
                  return fileHolds (savedPreset, "band1Gain");
              } },
            { "the stereo-mode box, then \"Dual Mono\"", [&] { input.click (150, 19); }, false,
              [&] { return stereoModeValue() == 0.0; } },
            { "a module's menu, then \"Mid / Side\"", [&] { input.rightClick (moduleBackground.first, moduleBackground.second); },
              true, [&] { return stereoModeValue() == 2.0; } },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto answers = daw.takeFocusAnswers();
            c.open();
            EXPECT_GT (daw.takeFocusAnswers(), answers) << "the window manager offered the host no focus";
            // The toolkit closes a menu within a few ticks of its process losing the focus.
            host.pump (300);
            if (input.popupCount() == 0)
            {
                ADD_FAILURE() << "the menu closed itself";
                continue;
            }
            ASSERT_TRUE (input.clickMenuItem (c.lastItem));
            EXPECT_TRUE (c.picked()) << "the item was not taken";
            daw.takeKeys();
            input.pressKey ("space");
            EXPECT_EQ (daw.takeKeys(), std::vector<std::string> { "space" }) << "the host did not get the keys back";
        }
        std::error_code ignored;
        std::filesystem::remove (savedPreset, ignored);
        host.closeEditor();
    }
}

// A switch to another window with the keys (Alt+Tab) right after a field opened is the user's, as a
// click on another window is: the field does not take the focus back, and the keys go to the window
// switched to.
TEST (ClapGui, KeyboardSwitchRightAfterAFieldOpenedLeavesTheKeysWithTheWindowSwitchedTo)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    BesideTheHostsMainWindow session;
    ASSERT_NO_FATAL_FAILURE (session.open());
    auto& host = *session.host;
    auto& input = host.input();
    auto& mainWindow = *session.mainWindow;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        // The name field opens, and 0.1 s later the user switches away.
        ASSERT_TRUE (session.openPresetName (100)) << "no menu";
        session.windowManager->switchWithKeys ([&] (int ms) { host.pump (ms); });
        host.pump (300);
        EXPECT_FALSE (session.windowManager->pluginHasFocus()) << "the field took the focus back";
        mainWindow.takeKeys();
        input.pressKey ("x");
        EXPECT_EQ (mainWindow.takeKeys(), std::vector<std::string> { "x" }) << "the window switched to did not get the keys";
        // Cancel, left of Save.
        const auto [sx, sy] = session.console->nameDialogSave();
        input.click (sx - 98, sy);
        host.pump (300);
    }
}
