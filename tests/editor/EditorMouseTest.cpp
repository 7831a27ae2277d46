// The module controls under real mouse events sent through the editor's window.
#include "EditorTestSupport.h"

#include <cmath>
#include <malloc.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Wraps a control's callback with a counter, keeping what it did.
void count (std::function<void()>& callback, int& counter)
{
    // The original is captured by value and counter by reference, so counter must outlive the
    // wrapped callback. An empty original is skipped, so counting also works on unset callbacks;
    // wrapping twice counts twice.
    callback = [original = callback, &counter] {
        ++counter;
        if (original)
            original();
    };
}
} // namespace

TEST (EditorMouse, DraggingAKnobStepsItsParameterInOneGesture)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    setPlain (processor, "stereoMode", 0.0f);
    EditorWindow window (processor);
    Mouse mouse (window.host);
    auto& module = Access::module (*window, 0);
    auto& gain = module.gain[1];
    // 5 is also where the double-click below resets it, so it is the parameter's default.
    ASSERT_EQ (plainValue (processor, "band2Gain"), 5.0f);

    GestureCounter gestures (processor);
    std::vector<float> seen;
    int userChanges = 0;
    count (gain.onUserChange, userChanges);
    const auto start = onKnob (mouse, gain, 240.0f, 0.0f); // the knob, inside its jump radius
    mouse.press (start);
    EXPECT_EQ (plainValue (processor, "band2Gain"), 5.0f) << "no jump inside the jump radius";
    // Drags up one pixel at a time and records each distinct value. The values stop at 10, the top
    // of the range, well before 90 pixels.
    for (int dy = 1; dy <= 90; ++dy)
    {
        mouse.drag (start - juce::Point<float> (0.0f, static_cast<float> (dy)));
        if (seen.empty() || seen.back() != plainValue (processor, "band2Gain"))
            seen.push_back (plainValue (processor, "band2Gain"));
        if (dy == 6)
        {
            EXPECT_EQ (plainValue (processor, "band2Gain"), 6.0f);
        }
    }
    // Going 7 pixels below the press point lands at 4, one step under the start, even after
    // clamping at 10. So the value follows the total distance from the press point, not the
    // clamped value.
    mouse.drag (start + juce::Point<float> (0.0f, 7.0f));
    EXPECT_EQ (plainValue (processor, "band2Gain"), 4.0f);
    mouse.release (start);

    EXPECT_EQ (seen, (std::vector<float> { 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f }));
    // Five steps up and one down: the callback fires once per value change, not once per drag
    // event.
    EXPECT_EQ (userChanges, 6);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_TRUE (gestures.balanced());
    EXPECT_EQ (gestures.deepest, 1);
    EXPECT_EQ (gain.getTooltip(), "Mid gain: -2 dB");

    // The ring takes the centre and runs the other way; a press on a detent jumps to it.
    const auto freqBefore = plainValue (processor, "band2Freq");
    // The same centre point reaches the frequency ring instead of the gain knob. Dragging 12
    // pixels up lowers it by one step, where the knob rose.
    const auto centre = onKnob (mouse, module.freq[1], 0.0f, 0.0f);
    mouse.press (centre);
    mouse.drag (centre - juce::Point<float> (0.0f, 12.0f));
    mouse.release (centre);
    EXPECT_EQ (plainValue (processor, "band2Freq"), freqBefore - 1.0f);
    // Presses at these points jump the ring to 5 and the knob to 8, each without disturbing the
    // other.
    mouse.click (onKnob (mouse, module.freq[1], 540.0f, 150.0f));
    EXPECT_EQ (plainValue (processor, "band2Freq"), 5.0f);
    mouse.click (onKnob (mouse, gain, 360.0f, 90.0f));
    EXPECT_EQ (plainValue (processor, "band2Gain"), 8.0f);
    EXPECT_EQ (plainValue (processor, "band2Freq"), 5.0f);
    EXPECT_TRUE (gestures.balanced());
    EXPECT_EQ (gestures.deepest, 1);

    // A double-click resets to the default inside the gesture its second press opened.
    const auto p = onKnob (mouse, gain, 240.0f, 0.0f);
    // Raw press, release, press, release at one point make up the double-click.
    mouse.send (p, juce::ModifierKeys::leftButtonModifier);
    mouse.send (p, {});
    mouse.send (p, juce::ModifierKeys::leftButtonModifier);
    mouse.send (p, {});
    EXPECT_EQ (plainValue (processor, "band2Gain"), 5.0f);
    EXPECT_TRUE (gestures.balanced());
    EXPECT_EQ (gestures.deepest, 1);
}

TEST (EditorMouse, RightAndShiftClicksGoToTheirCallbacksAndAreSwallowed)
{
    VelmoraProcessor processor;
    setChannels (processor, 1);
    EditorWindow window (processor);
    Mouse mouse (window.host);
    auto& module = Access::module (*window, 0);
    GestureCounter gestures (processor);

    struct Target
    {
        const char* name;
        juce::Component* control;
        std::function<void()>* onRight;
        std::function<void()>* onShift;
        juce::Point<float> point;
    };
    // The gain knob and the frequency ring are both pressed on their own rings, and the shelf
    // button at its centre.
    const Target targets[] = {
        { "gain knob", &module.gain[0], &module.gain[0].onRightClick, &module.gain[0].onShiftClick,
          onKnob (mouse, module.gain[0], 400.0f, 90.0f) },
        { "frequency ring", &module.freq[0], &module.freq[0].onRightClick, &module.freq[0].onShiftClick,
          onKnob (mouse, module.freq[0], 540.0f, 150.0f) },
        { "shelf button", &module.lowShelf, &module.lowShelf.onRightClick, &module.lowShelf.onShiftClick,
          centreOf (mouse, module.lowShelf) },
    };
    const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    for (const auto& t : targets)
    {
        SCOPED_TRACE (t.name);
        // Checked before wrapping, so the module's own handlers are the ones being counted.
        ASSERT_TRUE (*t.onRight) << "installed by the module";
        ASSERT_TRUE (*t.onShift);
        int rights = 0, shifts = 0;
        count (*t.onRight, rights);
        count (*t.onShift, shifts);
        // A snapshot for showing that no parameter changed.
        const auto values = gestures.values;

        // Each press is dragged 40 pixels to show that a right or shift press neither adjusts the
        // value nor opens a gesture.
        mouse.press (t.point, rightButton);
        mouse.drag (t.point - juce::Point<float> (0.0f, 40.0f));
        mouse.release (t.point);
        mouse.press (t.point, shift);
        mouse.drag (t.point - juce::Point<float> (0.0f, 40.0f));
        mouse.release (t.point);

        EXPECT_EQ (rights, 1);
        EXPECT_EQ (shifts, 1);
        EXPECT_EQ (gestures.values, values) << "nothing moved";
        EXPECT_EQ (gestures.begins, 0);
    }
    EXPECT_EQ (plainValue (processor, "band1Shelf"), 0.0f);
}

TEST (EditorMouse, ButtonsToggleOnClicksAndFollowTheHostWithoutClicking)
{
    VelmoraProcessor processor;
    setChannels (processor, 1);
    EditorWindow window (processor);
    Mouse mouse (window.host);
    auto& module = Access::module (*window, 0);

    struct Case
    {
        const char* id;
        HitButton* button;
    };
    // clang-format off
    const Case cases[] = { { "band1Shelf", &module.lowShelf }, { "band3Shelf", &module.highShelf },
                           { "eqIn", &module.eqIn }, { "bandpassIn", &module.bandpass } };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        int clicks = 0;
        count (c.button->onClicked, clicks);
        // Each button parameter is 0 or 1, so a click must give 1 - before.
        const auto before = plainValue (processor, c.id);
        mouse.click (centreOf (mouse, *c.button));
        EXPECT_EQ (plainValue (processor, c.id), 1.0f - before);
        EXPECT_EQ (c.button->getToggleState(), before < 0.5f);
        EXPECT_EQ (clicks, 1);

        // The host (or a preset) sets it back: the button follows, but no click is reported.
        setPlain (processor, c.id, before);
        EXPECT_EQ (c.button->getToggleState(), before > 0.5f);
        setPlain (processor, c.id, 1.0f - before);
        setPlain (processor, c.id, before);
        EXPECT_EQ (clicks, 1);
    }

    // The corner of its bounds: the round push button ignores it, the lever takes it.
    const auto shelf = plainValue (processor, "band1Shelf");
    const auto lever = plainValue (processor, "bandpassIn");
    mouse.click (mouse.at (module.lowShelf, { 1.0f, 1.0f }));
    mouse.click (mouse.at (module.bandpass, { 1.0f, 1.0f }));
    EXPECT_EQ (plainValue (processor, "band1Shelf"), shelf);
    EXPECT_EQ (plainValue (processor, "bandpassIn"), 1.0f - lever);

    // A host move of a knob moves the control and its tooltip, with no user callback.
    int userChanges = 0;
    // Counted before the host change, so any user notification would show up.
    count (module.gain[2].onUserChange, userChanges);
    setPlain (processor, "band3Gain", 9.0f);
    EXPECT_EQ (module.gain[2].getValue(), 9.0);
    EXPECT_EQ (module.gain[2].getTooltip(), "High gain: +9 dB");
    EXPECT_EQ (userChanges, 0);
}

TEST (EditorMouse, TouchingALinkedRightModuleUnlinksItWithoutNestedGestures)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    setPlain (processor, "stereoMode", 1.0f);
    setPlain (processor, "band2Gain", 8.0f);
    setPlain (processor, "band2GainR", 3.0f);
    setPlain (processor, "band1Shelf", 1.0f);
    EditorWindow window (processor);
    Mouse mouse (window.host);
    auto& right = Access::module (*window, 1);
    // The module at index 1 is the right module of the stereo pair.
    ASSERT_TRUE (right.isRight);
    EXPECT_TRUE (right.linked);

    GestureCounter gestures (processor);
    const auto start = onKnob (mouse, right.gain[1], 240.0f, 0.0f);
    // The press alone unlinks, and it copies the left module's gain and shelf into the right
    // module before any movement.
    mouse.press (start);
    EXPECT_EQ (plainValue (processor, "stereoMode"), 0.0f);
    EXPECT_EQ (plainValue (processor, "band2GainR"), 8.0f) << "starts from what it followed";
    EXPECT_EQ (plainValue (processor, "band1ShelfR"), 1.0f);
    mouse.drag (start - juce::Point<float> (0.0f, 12.0f));
    mouse.release (start);
    // The drag starts from the copied 8; the left gain stays at 8.
    EXPECT_EQ (plainValue (processor, "band2GainR"), 9.0f);
    EXPECT_EQ (plainValue (processor, "band2Gain"), 8.0f);
    EXPECT_TRUE (gestures.balanced());
    // The unlink's own writes to band2GainR must not open a second gesture while the drag's
    // gesture is open.
    EXPECT_EQ (gestures.deepest, 1) << "no gesture inside another on one parameter";
    EXPECT_FALSE (right.linked);

    // Linked again: the shelf button unlinks too, and only the user's click is reported.
    setPlain (processor, "stereoMode", 1.0f);
    // Set to 0 so the click first copies the left module's 1 and then toggles it back to 0; only
    // that toggle counts as a click.
    setPlain (processor, "band1ShelfR", 0.0f);
    int clicks = 0;
    count (right.lowShelf.onClicked, clicks);
    mouse.click (centreOf (mouse, right.lowShelf));
    EXPECT_EQ (plainValue (processor, "stereoMode"), 0.0f);
    EXPECT_EQ (plainValue (processor, "band1ShelfR"), 0.0f) << "copied on, then clicked off";
    EXPECT_EQ (clicks, 1);

    // EQ IN of a right module does not unlink.
    setPlain (processor, "stereoMode", 1.0f);
    // eqIn of the right module is a click that keeps stereoMode at 1.
    mouse.click (centreOf (mouse, right.eqIn));
    EXPECT_EQ (plainValue (processor, "stereoMode"), 1.0f);
    EXPECT_TRUE (gestures.balanced());
    EXPECT_EQ (gestures.deepest, 1);
}

TEST (EditorMouse, ARebuildOrTheEditorsEndDuringADragClosesItsGesture)
{
    VelmoraProcessor processor;
    setChannels (processor, 1);
    // Declared outside the block so it can count the gestures closed when the window is destroyed.
    GestureCounter gestures (processor);
    {
        EditorWindow window (processor);
        Mouse mouse (window.host);
        auto& gain = Access::module (*window, 0).gain[0];
        const auto start = onKnob (mouse, gain, 240.0f, 0.0f);
        mouse.press (start);
        mouse.drag (start - juce::Point<float> (0.0f, 30.0f));
        EXPECT_EQ (gestures.begins - gestures.ends, 1);

        // The rebuild replaces the dragged control, and its open gesture must close with it.
        Access::rebuildModules (*window);
        EXPECT_TRUE (gestures.balanced());
        // Later drag and release events for the replaced control must not open or close anything.
        mouse.drag (start - juce::Point<float> (0.0f, 60.0f));
        mouse.release (start);
        EXPECT_TRUE (gestures.balanced());

        // Fetched again because the reference from before the rebuild no longer names a live
        // module.
        auto& newGain = Access::module (*window, 0).gain[0];
        mouse.press (onKnob (mouse, newGain, 240.0f, 0.0f));
        mouse.drag (start - juce::Point<float> (0.0f, 30.0f));
        EXPECT_EQ (gestures.begins - gestures.ends, 1);
        // The editor is destroyed with a gesture still open; the check after the block shows it
        // was closed.
        window.editor.reset();
    }
    EXPECT_TRUE (gestures.balanced());
    EXPECT_EQ (gestures.deepest, 1);
}

TEST (EditorMouse, OpeningAndClosingTheEditorFiftyTimesLeaksNothing)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    auto cycle = [&processor] {
        EditorWindow window (processor);
        Mouse mouse (window.host);
        mouse.click (centreOf (mouse, Access::module (*window, 1).eqIn));
    };
    // Five warm-up cycles come first, so allocations that happen once and are kept are not
    // measured as a leak.
    for (int i = 0; i < 5; ++i)
        cycle();
    // Pumping runs pending messages, so deferred work is done before each measurement.
    pumpMessages (std::chrono::milliseconds (100));
    // mallinfo2().uordblks is glibc's count of heap bytes in use.
    const auto before = mallinfo2().uordblks;
    for (int i = 0; i < 50; ++i)
        cycle();
    pumpMessages (std::chrono::milliseconds (100));
    const auto after = mallinfo2().uordblks;
    // One editor with its controls takes far more than this; fifty leaked would be megabytes.
    EXPECT_LT (static_cast<double> (after) - static_cast<double> (before), 256.0 * 1024.0);
}

TEST (EditorMouse, BackgroundPressesOutsideTheConsoleViewStartNothing)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    EditorWindow window (processor);
    auto& editor = *window;
    Mouse mouse (window.host);
    // Between the two modules, and on a module's plain background.
    const auto s = Access::moduleScale (editor);
    // Points are in design units: y 2400 on the modules' background, x 1298 between the two
    // modules, and x 100 on the left module's plain background.
    const auto y = Access::moduleOffsetY (editor) + s * 2400.0f;
    const auto gap = juce::Point<float> (Access::moduleOffsetX (editor) + s * 1298.0f, y);
    const auto background = juce::Point<float> (Access::moduleOffsetX (editor) + s * 100.0f, y);
    for (auto p : { gap, background })
    {
        mouse.press (p);
        mouse.drag (p + juce::Point<float> (30.0f, 0.0f));
        // Without the console view, neither a pressed module nor a dragged module is recorded; -1
        // means none.
        EXPECT_EQ (Access::pressedModule (editor), -1);
        EXPECT_EQ (Access::dragModule (editor), -1);
        mouse.release (p);
    }
}

TEST (EditorMouse, BackgroundDragInTheConsoleViewStartsAfterSevenPixels)
{
    VelmoraProcessor processor;
    setChannels (processor, 2);
    VelmoraProcessor other;
    setChannels (other, 1);
    processor.parameters.state.setProperty ("console", true, nullptr);
    EditorWindow window (processor);
    auto& editor = *window;
    Mouse mouse (window.host);
    // Three modules: the stereo pair of this instance plus the other instance's mono module.
    ASSERT_EQ (Access::modules (editor).size(), 3u);

    // The right module's plain background: the press belongs to the instance's left module.
    const auto s = Access::moduleScale (editor);
    const auto y = Access::moduleOffsetY (editor) + s * 2400.0f;
    // The point lies in the second module, the right half of this instance, yet the press is
    // recorded on index 0, the instance's left module.
    const juce::Point<float> p (Access::moduleOffsetX (editor) + s * (1312.4f + 100.0f), y);
    mouse.press (p);
    EXPECT_EQ (Access::pressedModule (editor), 0);
    // 6 pixels does not start a drag; 7 does, and releasing clears both indices.
    mouse.drag (p + juce::Point<float> (6.0f, 0.0f));
    EXPECT_EQ (Access::dragModule (editor), -1);
    mouse.drag (p + juce::Point<float> (7.0f, 0.0f));
    EXPECT_EQ (Access::dragModule (editor), 0);
    mouse.release (p + juce::Point<float> (7.0f, 0.0f));
    EXPECT_EQ (Access::pressedModule (editor), -1);
    EXPECT_EQ (Access::dragModule (editor), -1);

    // Shift-click selects; a rebuild during a drag leaves no index past the new list.
    mouse.click (p, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (Access::selection (editor).count (&processor), 1u);
    EXPECT_TRUE (Access::clearButton (editor).isVisible());
    // 2 * 1312.4 + 100 lies in the third module, the other instance's.
    const juce::Point<float> third (Access::moduleOffsetX (editor) + s * (2.0f * 1312.4f + 100.0f), y);
    mouse.press (third);
    mouse.drag (third + juce::Point<float> (20.0f, 0.0f));
    EXPECT_EQ (Access::dragModule (editor), 2);
    // The rebuild shrinks the list to two modules while index 2 is being dragged. The release must
    // not keep the old index, and the selection is emptied.
    processor.parameters.state.setProperty ("console", false, nullptr);
    Access::rebuildModules (editor);
    mouse.release (third);
    EXPECT_EQ (Access::dragModule (editor), -1);
    EXPECT_TRUE (Access::selection (editor).empty());
}

TEST (EditorMouse, NameTabDragsOnlyPastSixPixelsAndNotWhileEditing)
{
    VelmoraProcessor processor;
    setChannels (processor, 1);
    processor.parameters.state.setProperty ("console", true, nullptr);
    EditorWindow window (processor);
    auto& editor = *window;
    Mouse mouse (window.host);
    auto& tab = Access::module (editor, 0).nameTab;
    ASSERT_TRUE (tab.isVisible());
    std::vector<float> drags, drops;
    // Replaced outright to record the x positions the tab reports.
    tab.onDrag = [&drags] (float x) { drags.push_back (x); };
    tab.onDrop = [&drops] (float x) { drops.push_back (x); };
    int rights = 0;
    count (tab.onRightClick, rights);

    const auto p = centreOf (mouse, tab);
    mouse.press (p);
    // A 6-pixel move stays a click, so neither a drag nor a drop is reported.
    mouse.drag (p + juce::Point<float> (6.0f, 0.0f));
    mouse.release (p + juce::Point<float> (6.0f, 0.0f));
    EXPECT_TRUE (drags.empty());
    EXPECT_TRUE (drops.empty());

    mouse.press (p);
    mouse.drag (p + juce::Point<float> (7.0f, 0.0f));
    mouse.release (p + juce::Point<float> (9.0f, 0.0f));
    ASSERT_EQ (drags.size(), 1u);
    // The reported x is rounded and in the editor's coordinates.
    EXPECT_EQ (drags[0], std::round (p.x + 7.0f)) << "in the editor's coordinates";
    ASSERT_EQ (drops.size(), 1u);
    EXPECT_EQ (drops[0], std::round (p.x + 9.0f));

    // A right press stays with onRightClick even when dragged 30 pixels.
    mouse.press (p, juce::ModifierKeys::rightButtonModifier);
    mouse.drag (p + juce::Point<float> (30.0f, 0.0f));
    mouse.release (p);
    EXPECT_EQ (rights, 1);
    EXPECT_EQ (drags.size(), 1u);

    tab.showEditor();
    ASSERT_TRUE (tab.isBeingEdited());
    // Events reach the open text editor, not the tab; a drag the tab still sees is ignored.
    const auto local = tab.getLocalBounds().toFloat().getCentre();
    const auto now = juce::Time::getCurrentTime();
    // The event is built by hand and sent straight to the tab, because real events would go to the
    // open text editor.
    tab.mouseDrag (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local + juce::Point<float> (30.0f, 0.0f),
                                     {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &tab, &tab, now, local, now, 1, true));
    EXPECT_EQ (drags.size(), 1u);
    // true discards what was typed.
    tab.hideEditor (true);
}

TEST (EditorMouse, EveryWheelStepIsAUserChangeEvenAtTheEndOfTheRange)
{
    VelmoraProcessor processor;
    setChannels (processor, 1);
    setPlain (processor, "band1Gain", 10.0f);
    EditorWindow window (processor);
    Mouse mouse (window.host);
    auto& gain = Access::module (*window, 0).gain[0];
    int before = 0, after = 0;
    count (gain.onBeforeUserChange, before);
    count (gain.onUserChange, after);
    // A deltaY of 0.5 is one wheel step upward.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    // Each step advances the fake clock by 50 ms and goes through the window's peer like a real
    // wheel event.
    for (int i = 0; i < 3; ++i)
        window.host.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                                 onKnob (mouse, gain, 300.0f, 0.0f), mouse.time += 50, wheel);
    // band1Gain is already at its top, 10. Each step still fires both callbacks, although the
    // value stays at 10.
    EXPECT_EQ (before, 3);
    EXPECT_EQ (after, 3);
    EXPECT_EQ (plainValue (processor, "band1Gain"), 10.0f);
}
