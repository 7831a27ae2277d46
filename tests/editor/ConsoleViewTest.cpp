// The console view and the stereo-mode control with several instances in one process, driven
// by mouse events through the editors' windows.
#include "EditorTestSupport.h"

#include <cmath>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The eight left-channel ids, in the order of the host's parameter list. Appending "R" gives each
// one's right-channel twin.
const char* const bandIds[8] = { "band1Freq", "band1Gain", "band1Shelf", "band2Freq",
                                 "band2Gain", "band3Freq", "band3Gain", "band3Shelf" };

std::unique_ptr<VelmoraProcessor> makeInstance (int channels)
{
    auto p = std::make_unique<VelmoraProcessor>();
    setChannels (*p, channels);
    return p;
}

void turnConsoleOn (VelmoraProcessor& p)
{
    // Setting the "console" property in an instance's state, with no undo manager, makes its
    // editor open in the console view.
    p.parameters.state.setProperty ("console", true, nullptr);
}

// Instances with the given channel counts, in creation (and so console) order, and a console
// editor on the first, opened after `beforeOpening` has set the instances up.
struct Console
{
    // Instances are created first, so registry order follows the channels list. beforeOpening runs
    // before the console flag is set and before the window opens, so the editor's first layout
    // already sees the state it sets.
    explicit Console (const std::vector<int>& channels,
                      const std::function<void (std::vector<std::unique_ptr<VelmoraProcessor>>&)>& beforeOpening = {})
    {
        for (const auto c : channels)
            instances.push_back (makeInstance (c));
        if (beforeOpening)
            beforeOpening (instances);
        turnConsoleOn (*instances[0]);
        window = std::make_unique<EditorWindow> (*instances[0]);
        // The mouse sends its events through the first window's host component.
        mouse = std::make_unique<Mouse> (window->host);
    }

    VelmoraEditor& editor() { return **window; }
    VelmoraProcessor& operator[] (size_t i) { return *instances.at (i); }

    // Destroying an element here notifies the registry, and on this thread the editor rebuilds at
    // once, as FewerBanksMoveTheCurrentBankToTheLast shows.
    std::vector<std::unique_ptr<VelmoraProcessor>> instances;
    std::unique_ptr<EditorWindow> window;
    std::unique_ptr<Mouse> mouse;
};

// A second console editor on another instance, its window beside the first one: a window under
// another one gets no mouse events.
std::unique_ptr<EditorWindow> openBeside (Console& console, size_t instance)
{
    turnConsoleOn (console[instance]);
    auto second = std::make_unique<EditorWindow> (console[instance]);
    // The two windows are 940 px wide with a 20-px gap between them. The 20-ms pump lets the
    // window system apply the new bounds before any clicks.
    console.window->host.setBounds (0, 0, 940, 1150);
    second->host.setBounds (960, 0, 940, 1150);
    pumpMessages (std::chrono::milliseconds (20));
    return second;
}

// A point on a module's plain background (no control there), in the window's coordinates.
juce::Point<float> onBackground (VelmoraEditor& editor, size_t module)
{
    // The point lies 100 module units right of the module's left edge and 2400 down, scaled by the
    // module scale and shifted by the editor's module offset.
    const auto s = Access::moduleScale (editor);
    const auto& m = Access::module (editor, module);
    return { Access::moduleOffsetX (editor) + s * (m.x + 100.0f), Access::moduleOffsetY (editor) + s * 2400.0f };
}

// The editor-pixel centre of the instance whose left module is `module`.
float instanceCentre (VelmoraEditor& editor, size_t module)
{
    const auto& modules = Access::modules (editor);
    // A left module followed by a right module forms a stereo pair, so its centre is half of
    // pairWidth from its left edge, not half of moduleWidth.
    const auto pair = module + 1 < modules.size() && modules[module + 1]->isRight;
    const auto w = pair ? VelmoraEditor::pairWidth : VelmoraEditor::moduleWidth;
    const auto s = Access::moduleScale (editor);
    return Access::moduleOffsetX (editor) + s * modules[module]->x + s * w * 0.5f;
}

// Drags a module's background from its instance to the drop x (editor pixels) and lets go.
void dragInstance (Mouse& mouse, VelmoraEditor& editor, size_t module, float dropX)
{
    const auto start = onBackground (editor, module);
    mouse.press (start);
    // The 8-px move starts the drag: after it the name-tab case already sees dragModule set. The
    // release is then made at the drop x on the same row.
    mouse.drag (start + juce::Point<float> (8.0f, 0.0f));
    mouse.drag ({ dropX, start.y });
    mouse.release ({ dropX, start.y });
}

std::vector<VelmoraProcessor*> consoleOrder()
{
    return ConsoleRegistry::getOrderedInstances();
}

void rename (Mouse& mouse, NameTab& tab, const juce::String& text)
{
    // The double-click opens the tab's text editor. Return commits the text, and pumpUntil waits
    // for the edit to end. An ASSERT failure here only leaves this helper.
    mouse.doubleClick (centreOf (mouse, tab));
    auto* field = tab.getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    field->setText (text, false);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpUntil ([&tab] { return ! tab.isBeingEdited(); }));
}
} // namespace

//==============================================================================
TEST (ConsoleBanks, PartitionAndLabelTable)
{
    struct Case
    {
        // The channel count of each instance, in creation order.
        std::vector<int> channels;
        // Each bank's range of instance indices, first included and last excluded.
        std::vector<std::pair<int, int>> banks;
        std::vector<const char*> labels;
        // The number of modules the editor shows in each bank. A stereo instance shows two and a
        // mono one shows one.
        std::vector<size_t> modulesShown;
    };
    const std::vector<int> mono8 (8, 1), mono9 (9, 1), mono12 (12, 1);
    // In every row a bank holds at most 8 modules and a stereo instance is never split. Seven mono
    // instances make 7 modules, so the stereo eighth, needing 2 more, starts bank 2. Three stereo
    // plus two mono fill 8, so the sixth instance goes on alone.
    const Case cases[] = {
        { mono8, { { 0, 8 } }, { "1-8 of 8" }, { 8 } },
        { mono9, { { 0, 8 }, { 8, 9 } }, { "1-8 of 9", "9-9 of 9" }, { 8, 1 } },
        { { 2, 2, 2, 2 }, { { 0, 4 } }, { "1-4 of 4" }, { 8 } },
        { { 1, 1, 1, 1, 1, 1, 1, 2 }, { { 0, 7 }, { 7, 8 } }, { "1-7 of 8", "8-8 of 8" }, { 7, 2 } },
        { { 2, 2, 2, 1, 1, 1 }, { { 0, 5 }, { 5, 6 } }, { "1-5 of 6", "6-6 of 6" }, { 8, 1 } },
        { mono12, { { 0, 8 }, { 8, 12 } }, { "1-8 of 12", "9-12 of 12" }, { 8, 4 } },
        { { 2, 2, 2, 2, 1 }, { { 0, 4 }, { 4, 5 } }, { "1-4 of 5", "5-5 of 5" }, { 8, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels.size() << " instances, first bank " << c.labels[0]);
        Console console (c.channels);
        auto& editor = console.editor();
        auto& mouse = *console.mouse;
        EXPECT_EQ (Access::banks (editor), c.banks);
        for (size_t bank = 0; bank < c.banks.size(); ++bank)
        {
            EXPECT_EQ (Access::currentBank (editor), static_cast<int> (bank));
            EXPECT_EQ (Access::bankLabel (editor).getText(), c.labels[bank]);
            EXPECT_EQ (Access::modules (editor).size(), c.modulesShown[bank]);
            // The first module of each bank belongs to that bank's first instance.
            EXPECT_EQ (Access::module (editor, 0).instanceIndex, c.banks[bank].first);
            if (bank + 1 < c.banks.size())
            {
                ASSERT_TRUE (Access::nextBankButton (editor).isVisible());
                mouse.click (centreOf (mouse, Access::nextBankButton (editor)));
            }
        }
    }
}

TEST (ConsoleBanks, FewerBanksMoveTheCurrentBankToTheLast)
{
    Console console (std::vector<int> (12, 1));
    auto& editor = console.editor();
    auto& mouse = *console.mouse;
    mouse.click (centreOf (mouse, Access::nextBankButton (editor)));
    ASSERT_EQ (Access::currentBank (editor), 1);

    // Destroying the last four instances leaves one bank. The editor, which showed bank 1, must
    // fall back to bank 0 with all 8 modules.
    console.instances.resize (8); // the notices of destructors on this thread rebuild at once
    EXPECT_EQ (Access::currentBank (editor), 0);
    EXPECT_EQ (Access::bankLabel (editor).getText(), "1-8 of 8");
    EXPECT_EQ (Access::modules (editor).size(), 8u);

    // A bank below zero is also clamped, here to 0, on the next rebuild.
    Access::setCurrentBank (editor, -1);
    Access::rebuildModules (editor);
    EXPECT_EQ (Access::currentBank (editor), 0);
}

//==============================================================================
TEST (ConsoleSelection, ClearAndTheViewSwitchEmptyIt)
{
    Console console ({ 2, 1 });
    auto& editor = console.editor();
    auto& mouse = *console.mouse;
    const auto shift = juce::ModifierKeys::shiftModifier;
    // Modules 0 and 1 both belong to the stereo instance, so the shift-click on its right module
    // selects it. The name tab of module 2 selects the mono one.
    mouse.click (onBackground (editor, 1), shift); // the right module selects its instance
    mouse.click (centreOf (mouse, Access::module (editor, 2).nameTab), shift);
    EXPECT_EQ (Access::selection (editor), (std::set<VelmoraProcessor*> { &console[0], &console[1] }));
    EXPECT_EQ (Access::clearButton (editor).getButtonText(), "CLEAR 2");
    // A second shift-click on an already selected instance takes it out again.
    mouse.click (onBackground (editor, 2), shift);
    EXPECT_EQ (Access::clearButton (editor).getButtonText(), "CLEAR 1");

    mouse.click (centreOf (mouse, Access::clearButton (editor)));
    EXPECT_TRUE (Access::selection (editor).empty());
    EXPECT_FALSE (Access::clearButton (editor).isVisible());

    mouse.click (onBackground (editor, 0), shift);
    // Switching away from the console view and back empties the selection. The clear button then
    // reads "CLEAR 0" and stays hidden.
    mouse.click (centreOf (mouse, Access::consoleButton (editor)));
    EXPECT_TRUE (Access::selection (editor).empty());
    mouse.click (centreOf (mouse, Access::consoleButton (editor)));
    EXPECT_TRUE (Access::selection (editor).empty());
    EXPECT_EQ (Access::clearButton (editor).getButtonText(), "CLEAR 0");
    EXPECT_FALSE (Access::clearButton (editor).isVisible());
}

// A (stereo, dual mono), B (stereo, linked) and C (mono) selected: an edit of A reaches B and C
// on the ids each of them uses.
TEST (ConsoleSelection, EditsPropagateToTheOtherSelectedInstances)
{
    // Modules: A 0 and 1, B 2 and 3, C 4, D 5.
    Console console ({ 2, 2, 1, 1 }); // D is never selected
    auto *a = &console[0], *b = &console[1], *c = &console[2], *d = &console[3];
    // Mode 0 is "Dual Mono" and mode 1 "Stereo", in the order the host lists them. Only B is
    // linked.
    setPlain (*a, "stereoMode", 0.0f);
    setPlain (*b, "stereoMode", 1.0f);
    auto& editor = console.editor();
    auto& mouse = *console.mouse;
    ASSERT_EQ (Access::modules (editor).size(), 6u);
    auto& aLeft = Access::module (editor, 0);
    auto& aRight = Access::module (editor, 1);
    auto& dModule = Access::module (editor, 5);
    const auto shift = juce::ModifierKeys::shiftModifier;

    // One instance selected, or an unselected one edited: nothing else moves.
    mouse.click (onBackground (editor, 0), shift);
    mouse.click (onKnob (mouse, aLeft.gain[1], 360.0f, 90.0f));
    // The untouched instances stay at 5, so editing with only A selected reaches no other
    // instance.
    EXPECT_EQ (plainValue (*a, "band2Gain"), 8.0f);
    for (auto* other : { b, c, d })
        EXPECT_EQ (plainValue (*other, "band2Gain"), 5.0f);

    mouse.click (onBackground (editor, 2), shift);
    mouse.click (onBackground (editor, 4), shift);
    ASSERT_EQ (Access::selection (editor).size(), 3u);
    // D is not selected, so its edit stays on D even though three other instances are.
    mouse.click (onKnob (mouse, dModule.gain[0], 360.0f, -90.0f));
    EXPECT_EQ (plainValue (*d, "band1Gain"), 2.0f);
    for (auto* other : { a, b, c })
        EXPECT_EQ (plainValue (*other, "band1Gain"), 5.0f);

    // Counts B's gesture begins and ends, so that one edit shows as exactly one balanced gesture
    // on B.
    GestureCounter bGestures (*b);
    // A's right Mid gain: A's own twin through its attachment, the left ids of B (linked) and C (mono).
    mouse.click (onKnob (mouse, aRight.gain[1], 360.0f, 150.0f));
    EXPECT_EQ (plainValue (*a, "band2GainR"), 10.0f);
    EXPECT_EQ (plainValue (*b, "band2Gain"), 10.0f);
    // Because B is linked, A's right knob reaches B's left id only. B's right twin keeps 5.
    EXPECT_EQ (plainValue (*b, "band2GainR"), 5.0f);
    EXPECT_EQ (plainValue (*c, "band2Gain"), 10.0f);
    EXPECT_EQ (plainValue (*d, "band2Gain"), 5.0f);
    EXPECT_EQ (bGestures.begins, 1);
    EXPECT_TRUE (bGestures.balanced());

    // A's left Mid gain writes the left ids.
    mouse.click (onKnob (mouse, aLeft.gain[1], 360.0f, -60.0f));
    EXPECT_EQ (plainValue (*a, "band2Gain"), 3.0f);
    EXPECT_EQ (plainValue (*b, "band2Gain"), 3.0f);
    EXPECT_EQ (plainValue (*c, "band2Gain"), 3.0f);

    // A's right EQ IN: the one switch of B and C; a frequency ring and a shelf the same way.
    const auto eqInBefore = plainValue (*a, "eqIn");
    // A's right EQ IN button toggles A's single switch, and B and C follow it. D keeps its old
    // value.
    mouse.click (centreOf (mouse, aRight.eqIn));
    EXPECT_NE (plainValue (*a, "eqIn"), eqInBefore);
    EXPECT_EQ (plainValue (*b, "eqIn"), plainValue (*a, "eqIn"));
    EXPECT_EQ (plainValue (*c, "eqIn"), plainValue (*a, "eqIn"));
    EXPECT_EQ (plainValue (*d, "eqIn"), eqInBefore);

    mouse.click (onKnob (mouse, aLeft.freq[2], 540.0f, 150.0f));
    EXPECT_EQ (plainValue (*b, "band3Freq"), 5.0f);
    EXPECT_EQ (plainValue (*c, "band3Freq"), 5.0f);
    mouse.click (centreOf (mouse, aRight.highShelf));
    EXPECT_EQ (plainValue (*a, "band3ShelfR"), 1.0f);
    EXPECT_EQ (plainValue (*b, "band3Shelf"), 1.0f);
    EXPECT_EQ (plainValue (*c, "band3Shelf"), 1.0f);

    // B unlinked: A's right module now writes B's right twins.
    setPlain (*b, "stereoMode", 2.0f);
    mouse.click (onKnob (mouse, aRight.gain[0], 360.0f, 90.0f));
    EXPECT_EQ (plainValue (*b, "band1GainR"), 8.0f);
    EXPECT_EQ (plainValue (*b, "band1Gain"), 5.0f);
    EXPECT_EQ (plainValue (*c, "band1Gain"), 8.0f);
    EXPECT_TRUE (bGestures.balanced());
}

//==============================================================================
TEST (StereoModeControl, LeavingStereoCopiesTheLeftValuesFirst)
{
    struct Case
    {
        int from, to;
        // Whether the right twins must equal the left ones after the switch.
        bool copies;
    };
    // clang-format off
    const Case cases[] = { { 1, 0, true }, { 1, 2, true }, { 0, 1, false }, { 2, 1, false },
                           { 0, 2, false }, { 2, 0, false }, { 1, 1, false } };
    // clang-format on
    auto p = makeInstance (2);
    EditorWindow window (*p);
    auto& box = Access::stereoModeBox (*window);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " to " << c.to);
        setPlain (*p, "stereoMode", static_cast<float> (c.from));
        for (int i = 0; i < 8; ++i)
        {
            // The left ids are 1 and the right 0, so any copy shows as a right value equal to the
            // left.
            setPlain (*p, bandIds[i], 1.0f);
            setPlain (*p, (juce::String (bandIds[i]) + "R").toRawUTF8(), 0.0f);
        }
        // A tick lets the combo box show the mode just set before the change is made through it.
        Access::tick (*window);
        EXPECT_EQ (box.getSelectedItemIndex(), c.from);
        GestureCounter gestures (*p);
        box.setSelectedItemIndex (c.to, juce::sendNotificationSync);
        EXPECT_EQ (plainValue (*p, "stereoMode"), static_cast<float> (c.to));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (plainValue (*p, (juce::String (bandIds[i]) + "R").toRawUTF8()),
                       c.copies ? plainValue (*p, bandIds[i]) : 0.0f);
        // A copying change counts 9 gesture begins: 8 for the twins and 1 for the mode. A plain
        // change counts 1, and choosing the current mode counts none.
        EXPECT_EQ (gestures.begins, c.from == c.to ? 0 : (c.copies ? 9 : 1));
        EXPECT_TRUE (gestures.balanced());
        // Module 1 is the right module, which is linked only in mode 1.
        EXPECT_EQ (Access::module (*window, 1).linked, c.to == 1);
    }
}

TEST (StereoModeControl, TrackMenuTicksTheModeAndSetsIt)
{
    Console console ({ 2, 2, 1 });
    auto& own = console[0];
    auto* other = &console[1];
    setPlain (own, "stereoMode", 0.0f);
    auto& editor = console.editor();
    auto& mouse = *console.mouse;
    Access::tick (editor);

    for (int mode = 0; mode < 3; ++mode)
    {
        std::vector<bool> ticks;
        const auto menu = VelmoraEditor::buildTrackMenu (mode);
        // Section headers are skipped, so the ticks line up with the three modes. Exactly the
        // given mode must be ticked.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSectionHeader)
                ticks.push_back (it.getItem().isTicked);
        EXPECT_EQ (ticks, (std::vector<bool> { mode == 0, mode == 1, mode == 2 }));
    }

    // A right-click on a stereo instance opens its menu, on a mono one none.
    juce::PopupMenu::dismissAllActiveMenus();
    // Module 3 is B's right module. dismissAllActiveMenus returns true only if a menu was open.
    mouse.click (onBackground (editor, 3), juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // Waits until no menu is left before the mono clicks.
    pumpUntil ([] { return ! juce::PopupMenu::dismissAllActiveMenus(); });
    // Module 4 is C, which is mono. Neither its background nor its name tab may open a menu.
    mouse.click (onBackground (editor, 4), juce::ModifierKeys::rightButtonModifier);
    mouse.click (centreOf (mouse, Access::module (editor, 4).nameTab), juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    pumpMessages (std::chrono::milliseconds (20));

    // Choosing "Dual Mono" for the other instance: its right module unlinks, the own box stays.
    auto choose = Access::trackMenuCallback (editor, *other);
    setPlain (*other, "stereoMode", 1.0f);
    Access::tick (editor);
    ASSERT_TRUE (Access::module (editor, 3).linked);
    // Result 0 means the menu was dismissed. Results 1 to 3 choose modes 0 to 2.
    choose (0);
    EXPECT_EQ (plainValue (*other, "stereoMode"), 1.0f) << "dismissed";
    choose (1);
    EXPECT_EQ (plainValue (*other, "stereoMode"), 0.0f);
    EXPECT_FALSE (Access::module (editor, 3).linked);
    // The box shows A's own mode, which another instance's menu must not change.
    EXPECT_EQ (Access::stereoModeBox (editor).getSelectedItemIndex(), 0);
    choose (3);
    EXPECT_EQ (plainValue (*other, "stereoMode"), 2.0f);
    choose (2);
    EXPECT_EQ (plainValue (*other, "stereoMode"), 1.0f);

    // A choice that arrives after the instance or the editor went does nothing.
    auto late = Access::trackMenuCallback (editor, *other);
    // The callback is called after its instance is gone, and the next one after the editor is
    // gone. Neither may change anything, which A's unchanged mode 0 confirms.
    console.instances[1].reset();
    late (1);
    auto forOwn = Access::trackMenuCallback (editor, own);
    console.window->editor.reset();
    forOwn (3);
    EXPECT_EQ (plainValue (own, "stereoMode"), 0.0f);
}

//==============================================================================
TEST (ConsoleReorder, DropsMoveTheInstanceAndRewriteTheOrder)
{
    struct Case
    {
        int dragged, droppedOn;
        std::vector<int> order;
    };
    const Case cases[] = {
        { 0, 2, { 1, 2, 0, 3 } }, // A on C: B, C, A, D
        { 3, 1, { 0, 3, 1, 2 } }, // D on B: A, D, B, C
        { 0, 0, { 0, 1, 2, 3 } }, // A on itself
    };
    for (const bool byNameTab : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << (byNameTab ? "name tab " : "background ") << c.dragged << " on "
                                             << c.droppedOn);
            Console console ({ 1, 2, 1, 1 }, [] (auto& instances) {
                // Only A has a stored position before the drop.
                instances[0]->parameters.state.setProperty ("consoleOrder", 0, nullptr); // the others have none
            });
            auto& editor = console.editor();
            auto& mouse = *console.mouse;
            // Left modules: A 0, B 1 (with its right module 2), C 3, D 4.
            const size_t leftModule[4] = { 0, 1, 3, 4 };
            int notices = 0;
            struct Counter : ConsoleRegistry::Listener
            {
                int& n;
                explicit Counter (int& count) : n (count) {}
                void instancesChanged() override { ++n; }
                void trackNamesChanged() override {}
            } counter (notices);
            ConsoleRegistry::addListener (&counter);

            // The drop lands on the centre of the target instance, a pair's centre for B.
            const auto dropX = instanceCentre (editor, leftModule[c.droppedOn]);
            if (byNameTab)
            {
                auto& tab = Access::module (editor, leftModule[c.dragged]).nameTab;
                const auto start = centreOf (mouse, tab);
                mouse.press (start);
                mouse.drag (start + juce::Point<float> (8.0f, 0.0f));
                // The 8-px move is enough for the name tab to start a drag of its module. The
                // release must end it.
                EXPECT_EQ (Access::dragModule (editor), static_cast<int> (leftModule[c.dragged]));
                mouse.drag ({ dropX, start.y });
                mouse.release ({ dropX, start.y });
                EXPECT_EQ (Access::dragModule (editor), -1);
                pumpMessages (std::chrono::milliseconds (30));
            }
            else
            {
                dragInstance (mouse, editor, leftModule[c.dragged], dropX);
            }
            ConsoleRegistry::removeListener (&counter);

            std::vector<VelmoraProcessor*> expected;
            for (const auto i : c.order)
                expected.push_back (&console[static_cast<size_t> (i)]);
            EXPECT_EQ (consoleOrder(), expected);
            const auto moved = c.dragged != c.droppedOn;
            // The listener must hear exactly one change for a move and none for a drop on itself.
            EXPECT_EQ (notices, moved ? 1 : 0);
            // A drop that moves nothing writes nothing: only A keeps the order it had.
            for (size_t i = 0; i < 4; ++i)
                EXPECT_EQ (static_cast<int> (expected[i]->parameters.state.getProperty ("consoleOrder", -1)),
                           moved || i == 0 ? static_cast<int> (i) : -1);
            // The first module of the rebuilt view belongs to the new first instance.
            EXPECT_EQ (Access::module (editor, 0).processor, expected[0]) << "the view follows";
        }
    }
}

TEST (ConsoleReorder, AHalfwayDropGoesToTheLeftModule)
{
    Console console ({ 1, 1, 1, 1 });
    auto& editor = console.editor();
    auto& mouse = *console.mouse;
    const auto& instances = console.instances;
    const auto left = instanceCentre (editor, 1);
    const auto right = instanceCentre (editor, 2);
    // A point whose distances to both centres compare equal in float, as the editor measures them.
    auto halfway = (left + right) / 2.0f;
    for (int step = 0; step < 8 && std::abs (left - halfway) != std::abs (right - halfway); ++step)
        halfway = std::nextafter (halfway, step % 2 == 0 ? right : left);
    ASSERT_EQ (std::abs (left - halfway), std::abs (right - halfway));

    // A pixel right of it goes right; the exact tie (no mouse position is that exact) goes left.
    dragInstance (mouse, editor, 3, halfway + 1.0f);
    EXPECT_EQ (consoleOrder(), (std::vector<VelmoraProcessor*> { instances[0].get(), instances[1].get(),
                                                                 instances[3].get(), instances[2].get() }));
    // Module 1 still belongs to B after that move, so the midpoint computed above still applies.
    ASSERT_EQ (instanceCentre (editor, 1), left);
    // At the exact tie D goes to the left instance, B's place: A, D, B, C.
    Access::reorderInstance (editor, instances[3].get(), halfway);
    EXPECT_EQ (consoleOrder(), (std::vector<VelmoraProcessor*> { instances[0].get(), instances[3].get(),
                                                                 instances[1].get(), instances[2].get() }));
}

//==============================================================================
TEST (ConsoleNames, RenamesAreCleanAndReachTheOtherEditor)
{
    Console console ({ 1, 2 });
    auto second = openBeside (console, 1);
    auto* a = &console[0];
    auto& mouse = *console.mouse;
    auto tabOf = [] (EditorWindow& w, size_t module) -> NameTab& { return Access::module (*w, module).nameTab; };
    auto& first = *console.window;
    // Tab 0 of the second editor is A's, showing the fallback name while no name is stored.
    ASSERT_EQ (tabOf (*second, 0).getText(), "Track 1");

    struct Case
    {
        const char* typed;
        juce::String stored;
        juce::String shown;
    };
    const juce::String longName = juce::String::repeatedString ("Strings ", 20);
    // Leading and trailing spaces are cut, while the double space inside is kept. "\r\n" and the
    // tab each become one space. Blank text stores "" and shows "Track 1". The 160-character name
    // is cut to 64, which ends on a space since "Strings " is 8 characters, and then trimmed to
    // 63.
    const Case cases[] = {
        { "  Lead  Vox  ", "Lead  Vox", "Lead  Vox" },
        { "Bass\r\nDI\tleft", "Bass DI left", "Bass DI left" },
        { "   ", "", "Track 1" }, // back to the fallback name
        { longName.toRawUTF8(), longName.substring (0, 64).trimEnd(), longName.substring (0, 64).trimEnd() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        rename (mouse, tabOf (first, 0), c.typed);
        EXPECT_EQ (a->parameters.state.getProperty ("trackName").toString(), c.stored);
        EXPECT_EQ (tabOf (first, 0).getText(), c.shown);
        EXPECT_EQ (tabOf (*second, 0).getText(), c.shown);
    }
    EXPECT_LE (a->parameters.state.getProperty ("trackName").toString().length(), VelmoraEditor::maximumTrackNameLength);

    // The saved state carries the clean name back.
    juce::MemoryBlock block;
    // Saving A and restoring into a fresh instance must give back the cut and trimmed name.
    a->getStateInformation (block);
    VelmoraProcessor restored;
    restored.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (restored.parameters.state.getProperty ("trackName").toString(), longName.substring (0, 64).trimEnd());
}

TEST (ConsoleNames, AReorderInOneEditorShowsInTheOther)
{
    Console console ({ 1, 1, 2 });
    auto second = openBeside (console, 1);
    auto& first = console.editor();
    // Module 3 is C's right module, since A is 0, B is 1 and C is 2 and 3. Dropping it on A's
    // centre puts C first.
    dragInstance (*console.mouse, first, 3, instanceCentre (first, 0)); // C to the front
    const std::vector<VelmoraProcessor*> expected { &console[2], &console[0], &console[1] };
    ASSERT_EQ (consoleOrder(), expected);
    std::vector<VelmoraProcessor*> shown;
    for (auto& module : Access::modules (**second))
        if (! module->isRight)
            shown.push_back (module->processor);
    EXPECT_EQ (shown, expected);
    // Fallback names follow the console position. C, now first, shows "Track 1", and A at module 2
    // shows "Track 2".
    EXPECT_EQ (Access::module (**second, 0).nameTab.getText(), "Track 1");
    EXPECT_EQ (Access::module (**second, 2).nameTab.getText(), "Track 2");
}

//==============================================================================
// Instances die on whatever thread the host chooses, here while selected and while dragged.
// A use of the dead instance seldom crashes by itself: run these under valgrind to see one.
TEST (ConsoleLifetime, AnInstanceDyingOnAnotherThreadIsNeverTouched)
{
    // The two runs differ only in whether the editor's timer or the mouse is first to meet the
    // dead instance.
    for (const bool tickFirst : { false, true })
    {
        SCOPED_TRACE (tickFirst ? "the timer sees it first" : "the user acts first");
        Console console ({ 2, 1, 2 });
        auto *a = &console[0], *b = &console[1];
        setPlain (*a, "stereoMode", 0.0f);
        auto& editor = console.editor();
        auto& mouse = *console.mouse;
        const auto shift = juce::ModifierKeys::shiftModifier;
        // Modules 0, 2 and 3 are A's left, B and C's left, so all three instances end up selected.
        for (const size_t m : { 0u, 2u, 3u })
            mouse.click (onBackground (editor, m), shift);
        ASSERT_EQ (Access::selection (editor).size(), 3u);

        // C dies while it is being dragged and selected.
        const auto start = onBackground (editor, 3);
        mouse.press (start);
        mouse.drag (start + juce::Point<float> (20.0f, 0.0f));
        ASSERT_EQ (Access::dragModule (editor), 3);
        // The thread is joined, so C is fully destroyed before the editor acts again.
        std::thread ([&console] { console.instances[2].reset(); }).join();
        if (tickFirst)
        {
            Access::tick (editor);
            EXPECT_EQ (Access::dragModule (editor), -1) << "the rebuild ended the drag";
            EXPECT_EQ (Access::modules (editor).size(), 3u);
        }
        mouse.drag ({ instanceCentre (editor, 0), start.y });
        mouse.release ({ instanceCentre (editor, 0), start.y });
        EXPECT_EQ (Access::dragModule (editor), -1);
        // A has no stored position, so the release after C died reordered nothing.
        EXPECT_FALSE (a->parameters.state.hasProperty ("consoleOrder")) << "nothing reordered";

        // The next edit reaches the live selected instance only.
        mouse.click (onKnob (mouse, Access::module (editor, 0).gain[1], 360.0f, 90.0f));
        // A's Mid gain edit reaches the still-selected B and nothing of the dead C.
        EXPECT_EQ (plainValue (*b, "band2Gain"), 8.0f);
        mouse.click (onBackground (editor, 2), shift);
        // After deselecting B, the repaint and 40 ms pump paint with C gone. The tick that follows
        // must leave only A selected and A and B's three modules in one bank.
        editor.repaint();
        pumpMessages (std::chrono::milliseconds (40));
        Access::tick (editor);
        EXPECT_EQ (Access::modules (editor).size(), 3u);
        EXPECT_EQ (Access::selection (editor), (std::set<VelmoraProcessor*> { a }));
        EXPECT_EQ (Access::clearButton (editor).getButtonText(), "CLEAR 1");
        EXPECT_EQ (Access::bankLabel (editor).getText(), "1-2 of 2");

        // B dies too, the editor closes before any tick: its modules are let go untouched.
        std::thread ([&console] { console.instances[1].reset(); }).join();
        // B is destroyed and the editor closed with no tick in between, so the editor's teardown
        // must not touch B's modules.
        console.window->editor.reset();
    }
}

TEST (ConsoleLifetime, ANameTabDragSurvivesItsInstanceDying)
{
    Console console ({ 1, 1 });
    auto& editor = console.editor();
    auto& mouse = *console.mouse;
    const auto start = centreOf (mouse, Access::module (editor, 1).nameTab);
    mouse.press (start);
    // Dragging B's name tab 20 px left starts a drag of module 1.
    mouse.drag (start - juce::Point<float> (20.0f, 0.0f));
    ASSERT_EQ (Access::dragModule (editor), 1);
    std::thread ([&console] { console.instances[1].reset(); }).join();
    // During these 60 ms the editor's timer sees B gone and rebuilds while the drag is still held.
    pumpMessages (std::chrono::milliseconds (60)); // the editor's own timer runs here
    mouse.drag ({ instanceCentre (editor, 0), start.y });
    mouse.release ({ instanceCentre (editor, 0), start.y });
    pumpMessages (std::chrono::milliseconds (30));
    EXPECT_EQ (Access::dragModule (editor), -1);
    EXPECT_EQ (Access::modules (editor).size(), 1u);
    // With B gone one module is left. A has no stored position because the drop moved nothing.
    EXPECT_FALSE (console[0].parameters.state.hasProperty ("consoleOrder"));
}

//==============================================================================
TEST (ConsolePicture, ThreeInstancesOneStereoOneSelected)
{
    Console console ({ 1, 2, 1 }, [] (auto& instances) {
        // B is made dual mono with a right Mid gain of 9, so its two modules differ in the
        // picture.
        setPlain (*instances[1], "stereoMode", 0.0f);
        setPlain (*instances[1], "band2GainR", 9.0f);
        setPlain (*instances[2], "band1Gain", 2.0f);
        instances[1]->parameters.state.setProperty ("trackName", "Drum Bus", nullptr);
    });
    auto& editor = console.editor();
    console.mouse->click (onBackground (editor, 1), juce::ModifierKeys::shiftModifier);
    // Module 1 is B's left module, since A is mono at 0, so B is the selected instance.
    ASSERT_EQ (Access::selection (editor).count (&console[1]), 1u);
    // Forty timer ticks run before the picture is saved.
    for (int i = 0; i < 40; ++i)
        Access::tick (editor);
    savePicture (editor, "console-view");
    // The view shows A's one module, B's two and C's one.
    EXPECT_EQ (Access::modules (editor).size(), 4u);
}
