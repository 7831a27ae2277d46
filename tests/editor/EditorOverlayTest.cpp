// The settings, manual and game overlays in front of the module controls that a rebuild adds,
// driven by mouse events through the editor's window.
#include "EditorTestSupport.h"
#include "processor/Settings.h"
#include "support/ScopedEnvironment.h"

#include <optional>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The values double as indices into the overlays array in the test, so their order must stay
// settings, manual, game.
enum class Overlay
{
    settings,
    manual,
    game
};

// instanceJoinsConsole starts the editor in console mode and then creates a second processor.
// stereoToMono switches the one processor's buses from stereo to mono.
enum class Rebuild
{
    instanceJoinsConsole,
    stereoToMono
};

// Only direct children are searched, and the first one whose text matches wins. A button nested
// deeper is not found, and the result is nullptr.
juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

// Only direct children are searched. The first viewport found is returned, or nullptr if there is
// none.
juce::Viewport* findViewport (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            return viewport;
    return nullptr;
}

// Whether a module control would take a press at this editor point if nothing lay in front of it.
bool moduleControlUnder (VelmoraEditor& editor, juce::Point<int> point)
{
    // The point is converted into each control's own coordinates. Overlays in front are ignored,
    // so this is true even when an overlay covers the control.
    for (auto& module : Access::modules (editor))
    {
        juce::Component* controls[] = { &module->gain[0], &module->gain[1], &module->gain[2], &module->freq[0],
                                        &module->freq[1], &module->freq[2], &module->lowShelf, &module->highShelf,
                                        &module->eqIn, &module->bandpass, &module->nameTab };
        for (auto* control : controls)
            if (control->isVisible() && control->contains (control->getLocalPoint (&editor, point)))
                return true;
    }
    return false;
}

// A point of `target` (in the window's coordinates) with a module control behind it, so that a
// press there shows who takes it.
std::optional<juce::Point<float>> pointOverModuleControl (VelmoraEditor& editor, Mouse& mouse, juce::Component& target)
{
    // The scan stays 2 px inside every edge and steps 3 px, row by row. For x from 0 to 100 it
    // tries 2, 5, … 95. The first hit is returned in window coordinates.
    const auto area = editor.getLocalArea (&target, target.getLocalBounds());
    for (int y = area.getY() + 2; y < area.getBottom() - 2; y += 3)
        for (int x = area.getX() + 2; x < area.getRight() - 2; x += 3)
            if (moduleControlUnder (editor, { x, y }))
                return mouse.at (editor, juce::Point<int> (x, y).toFloat());
    return std::nullopt;
}

// Counts the presses that reach a component itself.
struct PressProbe : juce::MouseListener
{
    // Only events on target itself are delivered, not those for its children. The destructor
    // unregisters, so the probe must end before target does.
    explicit PressProbe (juce::Component& c) : target (c) { target.addMouseListener (this, false); }
    ~PressProbe() override { target.removeMouseListener (this); }
    void mouseDown (const juce::MouseEvent& e) override { presses += e.eventComponent == &target ? 1 : 0; }

    juce::Component& target;
    int presses = 0;
};

// A settings file of the case's own and the hybrid flag off, put back afterwards.
struct ScopedHybridSetting
{
    ScopedHybridSetting() { namHybridEnabled() = false; }
    ~ScopedHybridSetting() { namHybridEnabled() = flagBefore; }

    // Member initialisers run before the constructor body, so this captures the flag before it is
    // cleared, and the destructor can restore it.
    const bool flagBefore = namHybridEnabled().load();
    TemporaryFolder folder;
    // redirect is declared after folder, so it is built from an existing folder and is undone
    // before the folder is removed.
    ScopedEnvironment redirect { "VELMORA_SETTINGS_FILE", folder.getFile().getChildFile ("settings.json").getFullPathName() };
};

// Whether the editor shows the overlay's own picture, apart from the always-on-top children
// (the window's resize corner) that lie over everything by design.
bool showsOnlyTheOverlay (VelmoraEditor& editor, juce::Component& overlay)
{
    const auto shown = editor.createComponentSnapshot (editor.getLocalBounds());
    const auto own = overlay.createComponentSnapshot (overlay.getLocalBounds());
    // Matching bounds mean the overlay covers the editor exactly; otherwise the pixels could not
    // be compared point for point.
    if (shown.getBounds() != own.getBounds())
        return false;
    // Child bounds are in editor coordinates, which are the snapshot's pixel coordinates, so these
    // rectangles can mask pixels directly.
    juce::RectangleList<int> onTop;
    for (auto* child : editor.getChildren())
        if (child->isVisible() && child->isAlwaysOnTop())
            onTop.add (child->getBounds());
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            if (! onTop.containsPoint ({ x, y }) && shown.getPixelAt (x, y) != own.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (EditorOverlays, OverlaysStayInFrontThroughEveryRebuild)
{
    struct Case
    {
        const char* name;
        Overlay overlay;
        Rebuild rebuild;
    };
    // The names name the pictures too.
    const Case cases[] = {
        { "overlay-settings-instance-joins-console", Overlay::settings, Rebuild::instanceJoinsConsole },
        { "overlay-manual-instance-joins-console", Overlay::manual, Rebuild::instanceJoinsConsole },
        { "overlay-game-instance-joins-console", Overlay::game, Rebuild::instanceJoinsConsole },
        { "overlay-settings-stereo-to-mono", Overlay::settings, Rebuild::stereoToMono },
        { "overlay-manual-stereo-to-mono", Overlay::manual, Rebuild::stereoToMono },
        { "overlay-game-stereo-to-mono", Overlay::game, Rebuild::stereoToMono },
    };
    // Each case gets its own setting scope, processor and window, so nothing carries over from the
    // case before.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedHybridSetting hybridSetting;

        VelmoraProcessor processor;
        setChannels (processor, 2);
        // The console property is set before the editor exists, so the editor starts in console
        // mode.
        const bool console = c.rebuild == Rebuild::instanceJoinsConsole;
        processor.parameters.state.setProperty ("console", console, nullptr);
        EditorWindow window (processor);
        Mouse mouse (window.host);
        auto& editor = *window;
        auto& settings = Access::settingsPanel (editor);
        auto& manual = Access::manualPanel (editor);
        auto& game = Access::game (editor);

        // Every overlay is opened over the settings panel, as a user reaches it.
        mouse.click (mouse.at (Access::settingsButton (editor), { 10.0f, 10.0f }));
        ASSERT_TRUE (settings.isVisible());
        // The manual is reached through the settings panel's help button, while the game is opened
        // directly through the access struct.
        if (c.overlay == Overlay::manual)
            mouse.click (mouse.at (settings.helpButton, { 5.0f, 5.0f }));
        if (c.overlay == Overlay::game)
            Access::showGame (editor);
        juce::Component* const overlays[] = { &settings, &manual, &game };
        // The enum value picks the matching entry of overlays.
        auto& overlay = *overlays[static_cast<size_t> (c.overlay)];
        ASSERT_TRUE (overlay.isVisible());

        std::unique_ptr<VelmoraProcessor> joined;
        if (console)
        {
            // joined lives to the end of the iteration. Its creation alone must bring the editor
            // to four modules.
            joined = std::make_unique<VelmoraProcessor>();
            ASSERT_TRUE (pumpUntil ([&] { return Access::modules (editor).size() == 4; }));
        }
        else
        {
            setChannels (processor, 1);
            ASSERT_TRUE (pumpUntil ([&] { return Access::modules (editor).size() == 1; }));
        }
        // The extra 20 ms lets anything queued after the rebuild run before the overlay is
        // checked.
        pumpMessages (std::chrono::milliseconds (20));
        ASSERT_TRUE (overlay.isVisible());
        // After the rebuild the overlay must still cover the whole editor, not just stay visible.
        ASSERT_EQ (overlay.getBounds(), editor.getLocalBounds());

        // Nothing of the modules (knobs, buttons, name tabs) is drawn over the overlay.
        EXPECT_TRUE (showsOnlyTheOverlay (editor, overlay));
        savePicture (editor, c.name);

        GestureCounter gestures (processor);
        // The second counter exists only when a second processor was created. emplace builds it in
        // place because the constructor registers listeners.
        std::optional<GestureCounter> joinedGestures;
        if (joined != nullptr)
            joinedGestures.emplace (*joined);
        if (c.overlay == Overlay::settings)
        {
            auto* on = findButton (settings, "On");
            ASSERT_NE (on, nullptr);
            // The click lands on a spot of the button with a module control behind it, so a click
            // that leaked through would show up in the gesture counts.
            const auto onButton = pointOverModuleControl (editor, mouse, *on);
            ASSERT_TRUE (onButton.has_value());
            mouse.click (*onButton);
            EXPECT_TRUE (namHybridEnabled().load());
            EXPECT_TRUE (on->getToggleState());
        }
        else if (c.overlay == Overlay::manual)
        {
            // The wheel over the text scrolls the manual, not a ring behind it.
            auto* viewport = findViewport (manual);
            ASSERT_NE (viewport, nullptr);
            const auto text = pointOverModuleControl (editor, mouse, *viewport);
            ASSERT_TRUE (text.has_value());
            juce::MouseWheelDetails wheel {};
            wheel.deltaY = -0.5f;
            // A button-free move first puts the pointer at the text, so the wheel event goes to
            // the component under it. The negative deltaY scrolls down, which moves the view
            // position above 0.
            mouse.send (*text, {});
            window.host.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, *text,
                                                     mouse.time += 50, wheel);
            EXPECT_GT (viewport->getViewPositionY(), 0);

            auto* close = findButton (manual, "Close");
            ASSERT_NE (close, nullptr);
            mouse.click (centreOf (mouse, *close));
            EXPECT_FALSE (manual.isVisible());
            EXPECT_TRUE (settings.isVisible()) << "the manual's close button closes only the manual";
        }
        else
        {
            // The press lands on the game over a module control, and the probe must count it
            // exactly once on the game component.
            const auto field = pointOverModuleControl (editor, mouse, game);
            ASSERT_TRUE (field.has_value());
            PressProbe probe (game);
            mouse.click (*field);
            EXPECT_EQ (probe.presses, 1);

            auto* close = findButton (game, "Close");
            ASSERT_NE (close, nullptr);
            mouse.click (centreOf (mouse, *close));
            EXPECT_FALSE (game.isVisible());
            EXPECT_FALSE (close->hasKeyboardFocus (false)) << "the keys stay off the game's button";
        }
        // Zero value changes means no parameter of either processor moved during the clicks.
        EXPECT_EQ (gestures.values, 0) << "no module control took the mouse";
        if (joinedGestures)
        {
            EXPECT_EQ (joinedGestures->values, 0);
        }
    }
}
