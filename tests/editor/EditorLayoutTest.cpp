// The editor window's layout, its size rule and the overlays' temporary enlargement.
#include "EditorTestSupport.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// Builds count processors, each set to channels; the returned vector owns them, so they exist only
// while the caller keeps it. A count of 0 gives an empty vector, which is why the table passes
// max(consoleInstances, 0).
std::vector<std::unique_ptr<VelmoraProcessor>> makeInstances (int count, int channels)
{
    std::vector<std::unique_ptr<VelmoraProcessor>> instances;
    for (int i = 0; i < count; ++i)
    {
        instances.push_back (std::make_unique<VelmoraProcessor>());
        setChannels (*instances.back(), channels);
    }
    return instances;
}

// Yields the bounds of a visible component and an empty rectangle for a hidden one, so a hidden
// control with leftover bounds still matches a {} entry in the table.
juce::Rectangle<int> shown (juce::Component& c)
{
    return c.isVisible() ? c.getBounds() : juce::Rectangle<int>();
}
} // namespace

TEST (EditorLayout, Table)
{
    // One window configuration per row; each expected rectangle is (x, y, width, height) in the
    // editor's coordinates, and {} means the control must be hidden.
    struct Case
    {
        const char* name;
        int channels;
        int consoleInstances;      // mono instances besides the editor's own, in the console view; -1: no console
        juce::Point<int> hostSize; // forced by the host; 0: the window-size rule's own size
        juce::Point<int> size;
        juce::Rectangle<int> settings, preset, console, stereoBox, consolePresets;
        // Expected number of module components; for example, "console of eight" has 8: its own
        // mono module plus the seven other mono instances.
        int modules;
        char bindingSide; // 'w': the width sets the scale, 'h': the height, '-': either (rounding)
    };
    // In "tiny" the forced 12x30 window keeps every header control at x 8 but shrinks its width to
    // 0, and the settings button's height to 18.
    const Case cases[] = {
        { "mono", 1, -1, {}, { 178, 660 }, { 142, 6, 28, 26 }, { 80, 6, 58, 26 }, { 8, 6, 68, 26 }, {}, {}, 1, 'h' },
        { "stereo", 2, -1, {}, { 359, 660 }, { 323, 6, 28, 26 }, { 229, 6, 90, 26 }, { 8, 6, 68, 26 }, { 80, 6, 140, 26 }, {}, 2, '-' },
        { "console of eight", 1, 7, {}, { 1447, 682 }, { 1411, 6, 28, 26 }, { 1317, 6, 90, 26 }, { 8, 6, 68, 26 }, {}, { 1229, 6, 84, 26 }, 8, '-' },
        { "tiny", 1, -1, { 12, 30 }, { 12, 30 }, { 8, 6, 0, 18 }, { 8, 6, 0, 26 }, { 8, 6, 0, 26 }, {}, {}, 1, '-' },
        { "tall", 2, -1, { 300, 1500 }, { 300, 1500 }, { 264, 6, 28, 26 }, { 180, 6, 80, 26 }, { 8, 6, 68, 26 }, { 80, 6, 96, 26 }, {}, 2, 'w' },
        { "wide", 1, -1, { 1000, 500 }, { 1000, 500 }, { 964, 6, 28, 26 }, { 870, 6, 90, 26 }, { 8, 6, 68, 26 }, {}, {}, 1, 'h' },
    };

    for (const auto& c : cases)
    {
        // All rows share one body, so the trace names the row in each failure message.
        SCOPED_TRACE (c.name);
        VelmoraProcessor processor;
        setChannels (processor, c.channels);
        // Held until the end of the iteration so the other instances exist when the window is
        // built.
        auto others = makeInstances (std::max (c.consoleInstances, 0), 1);
        // Set before the EditorWindow exists so its first layout is already the console view; a
        // row of -1 stores false.
        processor.parameters.state.setProperty ("console", c.consoleInstances >= 0, nullptr);
        EditorWindow window (processor);
        auto& editor = *window;
        // A zero hostSize leaves the size the rule chose; otherwise setSize after construction
        // stands in for a host forcing its own size.
        if (c.hostSize.x > 0)
            editor.setSize (c.hostSize.x, c.hostSize.y);

        EXPECT_EQ (editor.getWidth(), c.size.x);
        EXPECT_EQ (editor.getHeight(), c.size.y);
        EXPECT_EQ (Access::modules (editor).size(), static_cast<size_t> (c.modules));
        EXPECT_EQ (shown (Access::settingsButton (editor)), c.settings);
        EXPECT_EQ (shown (Access::presetButton (editor)), c.preset);
        EXPECT_EQ (shown (Access::consoleButton (editor)), c.console);
        EXPECT_EQ (shown (Access::stereoModeBox (editor)), c.stereoBox);
        EXPECT_EQ (shown (Access::consolePresetsButton (editor)), c.consolePresets);
        EXPECT_EQ (Access::consoleButton (editor).getToggleState(), c.consoleInstances >= 0);

        // The strip: one positive scale, centred in the module area.
        const auto header = std::min (c.size.y, 38);
        // The name row exists only in the console view, capped at 22 and at what the header
        // leaves. For "console of eight": header 38, nameRow 22, areaH 682-38-22 = 622, the same
        // area as mono's 660-38.
        const auto nameRow = c.consoleInstances >= 0 ? std::min (c.size.y - header, 22) : 0;
        const auto areaH = static_cast<float> (c.size.y - header - nameRow);
        const auto s = Access::moduleScale (editor);
        const auto stripWidth = s * Access::contentWidth (editor);
        const auto stripHeight = s * Access::backgroundHeight (editor);
        EXPECT_GT (s, 0.0f);
        EXPECT_TRUE (std::isfinite (s));
        // The scale is the smaller of the width fit and the height fit, so the strip fits both
        // ways. In "tiny" the 30-high window gives header 30 and areaH 0, and max(areaH, 1) keeps
        // the scale positive and finite.
        EXPECT_FLOAT_EQ (s, std::min (static_cast<float> (c.size.x) / Access::contentWidth (editor),
                                      std::max (areaH, 1.0f) / Access::backgroundHeight (editor)));
        // Rows marked '-' have both fits within rounding of each other, so neither side is
        // asserted for them.
        if (c.bindingSide == 'w')
        {
            EXPECT_NEAR (stripWidth, static_cast<float> (c.size.x), 0.01f);
        }
        if (c.bindingSide == 'h')
        {
            EXPECT_NEAR (stripHeight, areaH, 0.01f);
        }
        // The expected centre uses integer division: for width 359 it is 179, not 179.5.
        EXPECT_NEAR (Access::moduleOffsetX (editor) + stripWidth / 2.0f, static_cast<float> (c.size.x / 2), 0.01f);
        EXPECT_NEAR (Access::moduleOffsetY (editor) + stripHeight / 2.0f, static_cast<float> (header) + areaH / 2.0f, 0.01f);
        // Even "tiny", forced to 30 pixels high, must report at least 420, so this is the rule's
        // stored height, not the visible area.
        EXPECT_GE (Access::moduleAreaHeight (editor), 420);
        EXPECT_LE (Access::moduleAreaHeight (editor), 2200);

        // Every control sits at its design centre.
        const auto& last = *Access::modules (editor).back();
        // The last module's control is checked against design coordinates offset by that module's
        // x, scaled by s and shifted by the strip's offsets, within 1.5 pixels for rounding.
        const auto& knob = last.gain[1];
        EXPECT_NEAR (static_cast<float> (knob.getBounds().getCentreX()),
                     Access::moduleOffsetX (editor) + s * (last.x + 642.5f), 1.5f);
        EXPECT_NEAR (static_cast<float> (knob.getBounds().getCentreY()), Access::moduleOffsetY (editor) + s * 1900.0f, 1.5f);
        // 610 and 150 are doubled, scaled and rounded to give the widths in pixels.
        EXPECT_EQ (knob.getWidth(), juce::roundToInt (2.0f * s * 610.0f));
        // The gain knob and frequency ring of a band occupy one rectangle.
        EXPECT_EQ (knob.getBounds(), last.freq[1].getBounds());
        EXPECT_EQ (last.bandpass.getWidth(), juce::roundToInt (2.0f * s * 150.0f));
        // In the console view each module's name tab fills the bottom nameRow pixels of the
        // window.
        if (c.consoleInstances >= 0)
        {
            EXPECT_TRUE (last.nameTab.isVisible());
            EXPECT_EQ (last.nameTab.getY(), c.size.y - nameRow);
            EXPECT_EQ (last.nameTab.getHeight(), nameRow);
        }
        // The settings panel is laid out over the whole editor even while hidden.
        EXPECT_EQ (Access::settingsPanel (editor).getBounds(), editor.getLocalBounds());
        // The picture's name comes from the row name with spaces turned into dashes, for example
        // "layout-console-of-eight".
        savePicture (editor, juce::String ("layout-") + juce::String (c.name).replace (" ", "-"));
    }
}

TEST (EditorLayout, ConsoleHeaderShowsClearAndBanksOnlyWithRoom)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    // Nine stereo instances in all, including this one. The label "1-4 of 9" shows four instances
    // per bank, which is why 8 modules are built.
    auto others = makeInstances (8, 2); // 18 strips: three banks
    processor.parameters.state.setProperty ("console", true, nullptr);
    EditorWindow window (processor);
    auto& editor = *window;
    EXPECT_EQ (Access::modules (editor).size(), 8u);
    EXPECT_TRUE (Access::previousBankButton (editor).isVisible());
    EXPECT_EQ (Access::bankLabel (editor).getText(), "1-4 of 9");
    // Nothing is selected yet, so CLEAR stays hidden.
    EXPECT_FALSE (Access::clearButton (editor).isVisible());

    Access::selection (editor).insert (&processor);
    // Called by hand so the header is laid out again for the new selection.
    editor.resized();
    EXPECT_TRUE (Access::clearButton (editor).isVisible());
    // CLEAR starts where CONSOLE ends plus a 4-pixel gap (8 + 68 + 4 = 80); the bank button
    // follows at 80 + 76 + 4 = 160.
    EXPECT_EQ (Access::clearButton (editor).getBounds(), juce::Rectangle<int> (80, 6, 76, 26));
    EXPECT_EQ (Access::previousBankButton (editor).getBounds(), juce::Rectangle<int> (160, 6, 24, 26));

    // Narrow: after CONSOLE and CLEAR too little is left for the bank controls.
    editor.setSize (300, 682);
    EXPECT_TRUE (Access::clearButton (editor).isVisible());
    EXPECT_FALSE (Access::previousBankButton (editor).isVisible());
    EXPECT_FALSE (Access::consolePresetsButton (editor).isVisible());
}

TEST (EditorSize, FollowsTheChannelLayoutAndKeepsTheUsersHeight)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    EditorWindow window (processor);
    auto& editor = *window;
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), juce::Rectangle<int> (359, 660));
    EXPECT_EQ (editor.getConstrainer(), &Access::constrainer (editor));
    // The minimum width is the stereo content width over the background height, times the smallest
    // module area: 2597.4 / 4500 * 420 ≈ 242.4, rounded to 242.
    EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), juce::roundToInt (2597.4 / 4500.0 * 420));
    // 2238 is the largest module area, 2200, plus the 38-pixel header.
    EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 2238);

    // The host switches the track to mono: the timer rebuilds, the height stays.
    setChannels (processor, 1);
    // The rebuild arrives from a timer, so the test pumps messages until the module count changes.
    ASSERT_TRUE (pumpUntil ([&] { return Access::modules (editor).size() == 1; }));
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), juce::Rectangle<int> (178, 660));
    EXPECT_FALSE (Access::stereoModeBox (editor).isVisible());

    // The user drags the corner; the next rebuild keeps the new module-area height.
    editor.getConstrainer()->setBoundsForComponent (&editor, editor.getBounds().withHeight (838), false, false, true, true);
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), juce::Rectangle<int> (228, 838));
    EXPECT_EQ (Access::moduleAreaHeight (editor), 800);
    setChannels (processor, 2);
    ASSERT_TRUE (pumpUntil ([&] { return Access::modules (editor).size() == 2; }));
    // The stereo rebuild keeps 838 and widens to 462 for two modules.
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), juce::Rectangle<int> (462, 838));
    EXPECT_TRUE (Access::stereoModeBox (editor).isVisible());

    // A host that forces a collapsed window leaves a height the rule can still use.
    editor.setSize (5, 10);
    Access::rebuildModules (editor);
    // 458 is the minimum module area, 420, plus the 38-pixel header.
    EXPECT_EQ (editor.getHeight(), 458);
    EXPECT_GT (editor.getWidth(), 0);
}

TEST (EditorSize, OverlaysEnlargeASmallWindowAndGiveTheSizeBack)
{
    VelmoraProcessor processor;
    setChannels (processor, 1);
    EditorWindow window (processor);
    auto& editor = *window;
    Mouse mouse (window.host);
    auto& settings = Access::settingsPanel (editor);
    auto& manual = Access::manualPanel (editor);
    const auto position = editor.getPosition();

    // The mono window is narrower than the settings panel needs, so opening it enlarges the
    // window, suspends the constrainer and saves the old bounds.
    mouse.click (mouse.at (Access::settingsButton (editor), { 10.0f, 10.0f }));
    EXPECT_TRUE (settings.isVisible());
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), juce::Rectangle<int> (420, 660));
    EXPECT_TRUE (Access::constrainer (editor).suspended);
    EXPECT_EQ (Access::savedBounds (editor).withZeroOrigin(), juce::Rectangle<int> (178, 660));
    EXPECT_EQ (settings.getBounds(), editor.getLocalBounds());
    // 660 - 38 = 622; the module area does not follow the enlargement.
    EXPECT_EQ (Access::moduleAreaHeight (editor), 622);

    // Freely resizable while enlarged; the module-area height stays frozen.
    editor.getConstrainer()->setBoundsForComponent (&editor, editor.getBounds().withSize (500, 900), false, false, true, true);
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), juce::Rectangle<int> (500, 900));
    EXPECT_EQ (Access::moduleAreaHeight (editor), 622);

    // The manual outlives the settings: the size comes back only when it closes too.
    mouse.click (mouse.at (settings.helpButton, { 5.0f, 5.0f }));
    EXPECT_TRUE (manual.isVisible());
    settings.onClose(); // its Close button lies under the manual now
    EXPECT_FALSE (settings.isVisible());
    EXPECT_EQ (editor.getWidth(), 500);
    // Even after a repeated showManual, closing the manual must restore the first saved bounds,
    // not the enlarged ones.
    Access::showManual (editor);
    manual.onClose();
    // The whole rectangle is compared, so the restore must also keep the window's position.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (position.x, position.y, 178, 660));
    EXPECT_FALSE (Access::constrainer (editor).suspended);
    EXPECT_TRUE (Access::savedBounds (editor).isEmpty());
    EXPECT_EQ (Access::moduleAreaHeight (editor), 622);

    // Closing the game while the settings are open changes nothing.
    mouse.click (mouse.at (Access::settingsButton (editor), { 10.0f, 10.0f }));
    // The game opened over the settings does not take over the saved size; closing it leaves 420
    // until the settings close.
    Access::showGame (editor);
    Access::game (editor).onClose();
    EXPECT_EQ (editor.getWidth(), 420);
    settings.onClose();
    EXPECT_EQ (editor.getWidth(), 178);
}

TEST (EditorSize, AnOverlayInALargeWindowKeepsTheRuleAndRestoresTheSize)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    EditorWindow window (processor);
    auto& editor = *window;
    // A height of 1200 gives a width of 671, already wider than the settings panel needs, so
    // opening it must not enlarge the window.
    editor.getConstrainer()->setBoundsForComponent (&editor, editor.getBounds().withHeight (1200), false, false, true, true);
    const auto large = editor.getBounds().withZeroOrigin();
    EXPECT_EQ (large, juce::Rectangle<int> (671, 1200));

    // triggerClick is delivered asynchronously, so messages are pumped before checking the panel.
    Access::settingsButton (editor).triggerClick();
    pumpMessages (std::chrono::milliseconds (20));
    EXPECT_TRUE (Access::settingsPanel (editor).isVisible());
    EXPECT_FALSE (Access::constrainer (editor).suspended);
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), large);

    editor.getConstrainer()->setBoundsForComponent (&editor, editor.getBounds().withHeight (1000), false, false, true, true);
    EXPECT_EQ (editor.getHeight(), 1000);
    // The module area stays at the 1200 - 38 = 1162 from before the panel opened, even though the
    // window is now 1000 high.
    EXPECT_EQ (Access::moduleAreaHeight (editor), 1162);
    Access::settingsPanel (editor).onClose();
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), large);
}

TEST (EditorRegistry, RebuildsOnlyWhenTheChangeMatters)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    EditorWindow window (processor);
    auto& editor = *window;
    const auto* first = Access::modules (editor).front().get();
    // The pointer comparison shows the module object was not replaced.
    ConsoleRegistry::notifyInstancesChanged();
    EXPECT_EQ (Access::modules (editor).front().get(), first) << "own view, same channels: no rebuild";

    // Another thread's notice (a processor dying there) is dropped.
    processor.parameters.state.setProperty ("console", true, nullptr);
    // This notice arrives after console was switched on, and it is still ignored because it comes
    // from another thread.
    std::thread ([] { ConsoleRegistry::notifyInstancesChanged(); }).join();
    EXPECT_EQ (Access::modules (editor).front().get(), first);

    // The console view follows every change on the message thread: a new instance joins it.
    Access::rebuildModules (editor);
    EXPECT_EQ (Access::modules (editor).size(), 2u);
    {
        VelmoraProcessor other;
        setChannels (other, 1);
        ConsoleRegistry::notifyInstancesChanged();
        EXPECT_EQ (Access::modules (editor).size(), 3u);
        // (2 * 1312.4 + 1285) / 4500 * 622 ≈ 540.4, rounded to 540.
        EXPECT_EQ (editor.getWidth(), juce::roundToInt ((2.0 * 1312.4 + 1285.0) / 4500.0 * 622));

        other.parameters.state.setProperty ("trackName", "Bass", nullptr);
        ConsoleRegistry::notifyTrackNamesChanged();
        // Module 2 belongs to the other instance, so its tab takes the new track name.
        EXPECT_EQ (Access::module (editor, 2).nameTab.getText(), "Bass");
    }
    // other is destroyed at the closing brace, and its notice drops its module.
    EXPECT_EQ (Access::modules (editor).size(), 2u) << "the destructor's notice on this thread";
}
