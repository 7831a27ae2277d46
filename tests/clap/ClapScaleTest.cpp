// The editor at the scale a host sets on X11, where sizes toward the host are the window's pixels.
// Needs an X server; the CI runs these tests under Xvfb.
#include "ClapTestModules.h"
#include "support/KeyboardCases.h"
#include "support/x11/DawWindow.h"
#include "support/x11/UserInput.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>
// After gtest: Xlib defines macros (None, Bool) that clash with its templates.
#include "ClapX11Host.h"

using namespace velmora::test;

// Named apart from the other test files' helpers, which a unity build compiles with these; the
// tests inside, so that their names find these first.
namespace scaled
{
Size times (Size size, double scale)
{
    return { static_cast<uint32_t> (std::lround (size.first * scale)), static_cast<uint32_t> (std::lround (size.second * scale)) };
}

Size sizeOf (const clap_plugin_gui_t& gui, const clap_plugin_t* plugin)
{
    Size size {};
    EXPECT_TRUE (gui.get_size (plugin, &size.first, &size.second));
    return size;
}

int channel (unsigned long pixel, int shift)
{
    return static_cast<int> ((pixel >> shift) & 0xff);
}

// The mean difference per colour channel (0 to 255) between a picture at twice the scale, each
// 2 x 2 block of it averaged into one pixel, and the picture at 100 %.
double differenceFromEnlarged (const Picture& twice, const Picture& once)
{
    if (once.width == 0 || twice.width != 2 * once.width || twice.height != 2 * once.height)
        return 255.0;
    double sum = 0.0;
    for (int y = 0; y < once.height; ++y)
        for (int x = 0; x < once.width; ++x)
            for (const int shift : { 0, 8, 16 })
            {
                const auto block = channel (twice.at (2 * x, 2 * y), shift) + channel (twice.at (2 * x + 1, 2 * y), shift)
                                   + channel (twice.at (2 * x, 2 * y + 1), shift) + channel (twice.at (2 * x + 1, 2 * y + 1), shift);
                sum += std::abs (block / 4.0 - channel (once.at (x, y), shift));
            }
    return sum / (3.0 * once.width * once.height);
}

// The share of 2 x 2 blocks across which a colour channel changes by more than half its range. A
// picture drawn at 100 % and enlarged has hardly any: interpolated, a block holds at most half the
// change between two neighbours; doubled, none. Sharp text and edges at 200 % leave about 1 %.
double sharpBlocks (const Picture& twice)
{
    int sharp = 0;
    for (int y = 0; y + 1 < twice.height; y += 2)
        for (int x = 0; x + 1 < twice.width; x += 2)
        {
            bool edge = false;
            for (const int shift : { 0, 8, 16 })
            {
                const int values[] = { channel (twice.at (x, y), shift), channel (twice.at (x + 1, y), shift),
                                       channel (twice.at (x, y + 1), shift), channel (twice.at (x + 1, y + 1), shift) };
                edge = edge || *std::max_element (values, values + 4) - *std::min_element (values, values + 4) > 128;
            }
            sharp += edge ? 1 : 0;
        }
    return twice.width < 2 ? 0.0 : sharp / ((twice.width / 2) * (twice.height / 2.0));
}

double valueOf (const PluginInstance& instance, clap_id id)
{
    double value = -1.0;
    instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->get_value (instance.plugin, id, &value);
    return value;
}

// Where a stereo editor of `size` (at 100 %) draws a point of its left module's artwork: two
// modules of 1285 x 4500 design units, 1312.4 apart, scaled into the area under the 38-pixel
// header and centred.
std::pair<double, double> designPoint (Size size, double x, double y)
{
    const auto area = static_cast<double> (size.second) - 38.0;
    const auto scale = std::min (static_cast<double> (size.first) / 2597.4, area / 4500.0);
    return { static_cast<double> (size.first / 2) - 2597.4 * scale / 2.0 + x * scale, 38.0 + (area - 4500.0 * scale) / 2.0 + y * scale };
}

TEST (ClapScale, SizesAreTheEditorsTimesTheHostsScaleAndNonsenseIsRefused)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    const auto& gui = *instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_TRUE (gui.create (instance.plugin, CLAP_WINDOW_API_X11, false));
    const auto atHundred = sizeOf (gui, instance.plugin);

    EXPECT_TRUE (gui.set_scale (instance.plugin, 2.0));
    EXPECT_EQ (sizeOf (gui, instance.plugin), times (atHundred, 2.0));

    // The size rule of a stereo editor at 100 % (see ClapGui's resize cases), all in pixels at 200 %.
    struct Case
    {
        Size ask, adjusted;
    };
    const Case cases[] = {
        { { 718, 1600 }, { 880, 1600 } },     // taller: the width follows
        { { 1000, 1320 }, { 1000, 1808 } },   // only wider: the height follows
        { { 20, 20 }, { 484, 916 } },         // below the limits
        { { 10000, 10000 }, { 2540, 4476 } }, // above them
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.ask.first) + " x " + std::to_string (c.ask.second));
        auto size = c.ask;
        EXPECT_TRUE (gui.adjust_size (instance.plugin, &size.first, &size.second));
        EXPECT_EQ (size, c.adjusted);
    }
    EXPECT_TRUE (gui.set_size (instance.plugin, 880, 1600));
    EXPECT_EQ (sizeOf (gui, instance.plugin), Size (880, 1600));

    // Hosts have passed 100 for 100 %.
    const auto set = sizeOf (gui, instance.plugin);
    const auto infinity = std::numeric_limits<double>::infinity();
    for (const double nonsense : { 0.0, -2.0, std::nan (""), infinity, -infinity, 100.0 })
    {
        SCOPED_TRACE (nonsense);
        EXPECT_FALSE (gui.set_scale (instance.plugin, nonsense));
        EXPECT_EQ (sizeOf (gui, instance.plugin), set) << "a refused scale changed the size";
    }

    for (const double scale : { 1.5, 4.0, 1.0 })
    {
        SCOPED_TRACE (scale);
        EXPECT_TRUE (gui.set_scale (instance.plugin, scale));
        EXPECT_EQ (sizeOf (gui, instance.plugin), times ({ 440, 800 }, scale));
    }
    gui.destroy (instance.plugin);
}

// The same steps at 100 % and at 200 %, every point of the second twice the first's: the picture
// is the first one enlarged, and clicks land where the controls are drawn.
TEST (ClapScale, AtTwiceTheScaleTheEditorIsDrawnAndClickedAtTwiceTheSize)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    HostWindow window (1000, 1000);
    ASSERT_NE (window.display, nullptr);
    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    const auto& gui = *instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    const auto* params = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    const auto shelf = parameterIdNamed (instance, "Band 1 Shelf");
    UserInput input (window.window, [&] (int ms) { host.pump (instance.plugin, std::chrono::milliseconds (ms)); });
    ASSERT_TRUE (input.isAvailable());

    struct Round
    {
        double scale;
        Size size, consoleRequest;
        Picture picture;
    };
    Round rounds[] = { { 1.0, {}, {}, {} }, { 2.0, {}, {}, {} } };
    for (auto& round : rounds)
    {
        const auto s = round.scale;
        SCOPED_TRACE ("at " + std::to_string (s));
        ASSERT_TRUE (gui.create (instance.plugin, CLAP_WINDOW_API_X11, false));
        const auto opened = sizeOf (gui, instance.plugin);
        EXPECT_TRUE (gui.set_scale (instance.plugin, s));
        EXPECT_EQ (sizeOf (gui, instance.plugin), times (opened, s));

        // The smallest size: the editor at 200 % then fits on the test's screen.
        Size smallest { 1, 1 };
        EXPECT_TRUE (gui.adjust_size (instance.plugin, &smallest.first, &smallest.second));
        round.size = s == 1.0 ? smallest : times (rounds[0].size, s);
        EXPECT_EQ (smallest, round.size);
        EXPECT_TRUE (gui.set_size (instance.plugin, smallest.first, smallest.second));
        const auto parent = window.asParent();
        ASSERT_TRUE (gui.set_parent (instance.plugin, &parent));
        ASSERT_TRUE (gui.show (instance.plugin));
        EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return window.editorSize() == round.size; }))
            << "the X window is " << window.editorSize().first << " x " << window.editorSize().second;
        EXPECT_EQ (sizeOf (gui, instance.plugin), round.size) << "not the size asked for before the parent";

        // The picture once nothing moves, with the pointer away from every control.
        input.hover (static_cast<int> (round.size.first) + 40, 10);
        round.picture = window.picture (round.size);
        for (int waited = 0; waited < 3000; waited += 200)
        {
            host.pump (instance.plugin, std::chrono::milliseconds (200));
            auto now = window.picture (round.size);
            if (now == round.picture)
                break;
            round.picture = std::move (now);
        }

        // The low band's shelf switch, and CONSOLE at the header's left.
        const auto [shelfX, shelfY] = designPoint (rounds[0].size, 295.0, 3988.3);
        const auto before = valueOf (instance, shelf);
        input.click (static_cast<int> (shelfX * s), static_cast<int> (shelfY * s));
        EXPECT_EQ (valueOf (instance, shelf), 1.0 - before) << "the click missed the shelf switch";
        EventQueues reset;
        reset.addValue (shelf, before);
        params->flush (instance.plugin, &reset.in, &reset.out);

        host.takeCalls();
        input.click (static_cast<int> (42 * s), static_cast<int> (19 * s));
        for (const auto& call : host.takeCalls())
            if (call.rfind ("gui.request_resize ", 0) == 0)
                std::sscanf (call.c_str(), "gui.request_resize %ux%u", &round.consoleRequest.first, &round.consoleRequest.second);
        EXPECT_NE (round.consoleRequest, Size {}) << "the console view asked for no size";
        EXPECT_EQ (sizeOf (gui, instance.plugin), round.consoleRequest);
        EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return window.editorSize() == round.consoleRequest; }));
        input.click (static_cast<int> (42 * s), static_cast<int> (19 * s));
        gui.destroy (instance.plugin);
        EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return window.editor() == 0; }));
    }

    const auto& [once, twice] = rounds;
    EXPECT_EQ (twice.consoleRequest, times (once.consoleRequest, 2.0));
    // Averaged back, the picture at 200 % is close to the one at 100 % (2.2 here; one at 100 % in
    // the corner of the window, black around it, is 36 off) and sharper than an enlargement.
    EXPECT_LT (differenceFromEnlarged (twice.picture, once.picture), 5.0);
    EXPECT_GT (sharpBlocks (twice.picture), 0.003) << "an enlarged picture at 100 %";
}

// In a host window made as DAWs make theirs: after a click the keys go to the host, and a field
// the user opens takes them, found through the scaled editor's window as at 100 %.
TEST (ClapScale, AtTwiceTheScaleTheKeysStayWithTheHostButForAnOpenField)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    const TemporaryFolder folder;
    ASSERT_FALSE (folder.path.empty());
    const ScopedHome home (folder.path);
    DawWindow daw (600, 1000, DawWindow::Focus::proxy);
    ASSERT_TRUE (daw.isOpen());
    TestHost host;
    PluginInstance instance (velmoraLibrary(), host);
    const auto pump = [&] (int milliseconds) {
        for (int pumped = 0; pumped < milliseconds; pumped += 10)
        {
            daw.processEvents();
            host.pump (instance.plugin, std::chrono::milliseconds (std::min (10, milliseconds - pumped)));
            daw.processEvents();
        }
    };
    UserInput input (daw.slot(), pump);
    ASSERT_TRUE (input.isAvailable());

    const auto& gui = *instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_TRUE (gui.create (instance.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE (gui.set_scale (instance.plugin, 2.0));
    // The smallest size at 100 %: 242 x 458.
    EXPECT_TRUE (gui.set_size (instance.plugin, 484, 916));
    const auto parent = HostWindow::parentOf (daw.slot());
    ASSERT_TRUE (gui.set_parent (instance.plugin, &parent));
    ASSERT_TRUE (gui.show (instance.plugin));
    pump (600);

    const auto hostGets = [&] (std::vector<std::string> keys) {
        daw.takeKeys();
        for (const auto& key : keys)
            input.pressKey (key.c_str());
        pump (300);
        return daw.takeKeys() == keys;
    };
    const auto [knobX, knobY] = designPoint ({ 242, 458 }, 642.5, 1900.0);
    input.click (static_cast<int> (2 * knobX), static_cast<int> (2 * knobY));
    EXPECT_TRUE (hostGets ({ "space", "Return" })) << "after a click on a knob";

    // PRESETS (90 px wide, 8 px from the gear of 28 at the right edge), "Save Preset" last in
    // its menu, and the name dialog's Save button (see KeyboardGeometry).
    input.click (2 * (242 - 85), 2 * 19);
    ASSERT_TRUE (input.clickMenuItem (true)) << "no preset menu";
    daw.takeKeys();
    input.typeText ("Vox Two");
    input.click (2 * 169, 2 * (229 + 16));
    pump (300);
    EXPECT_TRUE (daw.takeKeys().empty()) << "the host got keys typed into the field";
    EXPECT_TRUE (fileHolds (ScopedHome::presets (folder.path, "Presets") / "Vox Two.preset", "band1Gain"));
    EXPECT_TRUE (hostGets ({ "space" })) << "after the dialog closed";
    gui.destroy (instance.plugin);
}
} // namespace scaled
