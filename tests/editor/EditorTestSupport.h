/*
 * Helpers for the editor tests. VelmoraEditorTestAccess exposes the editor's private members.
 * EditorWindow puts an editor inside a host component that sits on the desktop, so the host has a
 * native peer. Mouse pushes synthetic events through that peer with rising timestamps, so a Mouse
 * must be built on a window that already has a peer. GestureCounter and savePicture record what a
 * test did, as gesture counts and PNG snapshots.
 */
#pragma once

#include "editor/VelmoraEditor.h"
#include "processor/VelmoraProcessor.h"
#include "support/MessagePump.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace velmora
{
// Reaches the editor's inner state for the tests.
struct VelmoraEditorTestAccess
{
    using Module = VelmoraEditor::Module;

    // Each accessor reads the editor's member directly and bypasses its own handling. The
    // reference-returning ones let tests change editor state and stay valid only while the editor
    // lives. The value-returning ones give the value at the moment of the call.
    static std::vector<std::unique_ptr<Module>>& modules (VelmoraEditor& e) { return e.modules; }
    // at() throws std::out_of_range for an index past the last module rather than reading beyond
    // the vector.
    static Module& module (VelmoraEditor& e, size_t index) { return *e.modules.at (index); }
    static AspectConstrainer& constrainer (VelmoraEditor& e) { return e.aspectConstrainer; }
    static juce::Rectangle<int> savedBounds (VelmoraEditor& e) { return e.savedBounds; }
    static int moduleAreaHeight (VelmoraEditor& e) { return e.moduleAreaHeight; }
    static float moduleScale (VelmoraEditor& e) { return e.moduleScale; }
    static float moduleOffsetX (VelmoraEditor& e) { return e.moduleOffsetX; }
    static float moduleOffsetY (VelmoraEditor& e) { return e.moduleOffsetY; }
    static float contentWidth (VelmoraEditor& e) { return e.contentWidth; }
    static float backgroundHeight (VelmoraEditor& e) { return e.backgroundHeight; }
    static bool monoInstance (VelmoraEditor& e) { return e.monoInstance; }
    static int pressedModule (VelmoraEditor& e) { return e.pressedModule; }
    static int dragModule (VelmoraEditor& e) { return e.dragModule; }
    static std::set<VelmoraProcessor*>& selection (VelmoraEditor& e) { return e.selection; }
    static juce::Button& consoleButton (VelmoraEditor& e) { return e.consoleButton; }
    static juce::Button& settingsButton (VelmoraEditor& e) { return e.settingsButton; }
    static juce::Button& presetButton (VelmoraEditor& e) { return e.presetButton; }
    static juce::Button& clearButton (VelmoraEditor& e) { return e.clearButton; }
    static juce::Button& consolePresetsButton (VelmoraEditor& e) { return e.consolePresetsButton; }
    static juce::Button& previousBankButton (VelmoraEditor& e) { return e.previousBankButton; }
    static juce::Label& bankLabel (VelmoraEditor& e) { return e.bankLabel; }
    static juce::Button& nextBankButton (VelmoraEditor& e) { return e.nextBankButton; }
    static const std::vector<std::pair<int, int>>& banks (VelmoraEditor& e) { return e.banks; }
    static int currentBank (VelmoraEditor& e) { return e.currentBank; }
    // This writes the field directly, with no relayout or repaint; a test that needs the new bank
    // shown must trigger that itself.
    static void setCurrentBank (VelmoraEditor& e, int bank) { e.currentBank = bank; }
    static void setStereoMode (VelmoraEditor& e, VelmoraProcessor& p, int mode) { e.setStereoMode (p, mode); }
    // The processor's instance number is taken now, when the callback is built, not when it later
    // runs.
    static std::function<void (int)> trackMenuCallback (VelmoraEditor& e, VelmoraProcessor& p)
    {
        return VelmoraEditor::makeTrackMenuCallback (&e, &p, p.getInstanceNumber());
    }
    static void reorderInstance (VelmoraEditor& e, VelmoraProcessor* p, float x) { e.reorderInstance (p, x); }
    static juce::ComboBox& stereoModeBox (VelmoraEditor& e) { return e.stereoModeBox; }
    static SettingsPanel& settingsPanel (VelmoraEditor& e) { return e.settingsPanel; }
    static ManualPanel& manualPanel (VelmoraEditor& e) { return e.manualPanel; }
    static BrickBreaker& game (VelmoraEditor& e) { return e.game; }
    static PresetBrowser& presetBrowser (VelmoraEditor& e) { return e.presetBrowser; }
    static void rebuildModules (VelmoraEditor& e) { e.rebuildModules(); }
    static void showManual (VelmoraEditor& e) { e.onShowManual(); }
    // This goes straight to the game's intro, skipping whatever path the editor's UI would take to
    // open it.
    static void showGame (VelmoraEditor& e) { e.game.showIntro(); }
    // This runs one timer step synchronously, so tests need not wait for the real timer period.
    static void tick (VelmoraEditor& e) { e.timerCallback(); }
    static float gameHoldSeconds (VelmoraEditor& e) { return e.gameHoldSeconds; }
    static bool gameOpen (VelmoraEditor& e) { return e.gameOpen; }
    static juce::Rectangle<int> animateModules (VelmoraEditor& e) { return e.animateModules(); }
    static juce::Image& backgroundCache (VelmoraEditor& e) { return e.backgroundCache; }
    // Both drag fields are set together, with no mouse event, so the editor sees a drag in
    // progress at x.
    static void setDrag (VelmoraEditor& e, int module, float x)
    {
        e.dragModule = module;
        e.dragX = x;
    }
};
} // namespace velmora

namespace velmora::test
{
using Access = VelmoraEditorTestAccess;

// Main input and output buses get the same layout. A failed ASSERT_TRUE here returns only from
// this helper; the calling test carries on.
inline void setChannels (VelmoraProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    ASSERT_TRUE (processor.setBusesLayout (layout));
}

// An editor inside a window of the host's, as a DAW shows it: the window manager moves and
// sizes the host's window, never the editor itself.
struct EditorWindow
{
    // The host is put on the desktop before the editor is added, so the editor has a peer once it
    // becomes visible. The 20 ms pump lets the messages queued by this setup run before the test
    // starts.
    explicit EditorWindow (VelmoraProcessor& p)
    {
        host.setBounds (0, 0, 1800, 1150);
        host.addToDesktop (0);
        host.setVisible (true);
        editor.reset (dynamic_cast<VelmoraEditor*> (p.createEditor()));
        host.addAndMakeVisible (*editor);
        pumpMessages (std::chrono::milliseconds (20));
    }

    VelmoraEditor& operator*() { return *editor; }
    VelmoraEditor* operator->() { return editor.get(); }

    // host is declared before editor, so editor is destroyed first when an EditorWindow goes out
    // of scope.
    juce::Component host;
    std::unique_ptr<VelmoraEditor> editor;
};

// Sends mouse events through the editor's window, as the platform layer does.
struct Mouse
{
    explicit Mouse (juce::Component& top) : window (top) {}

    // Every event moves time on by 20 ms. currentModifiers is set as well, so code that reads the
    // global modifier state sees the same buttons as the event. The position is in the window's
    // coordinates.
    void send (juce::Point<float> position, juce::ModifierKeys mods)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        time += 20;
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    // Position in the coordinates of `c`.
    juce::Point<float> at (juce::Component& c, juce::Point<float> local) const
    {
        return window.getLocalPoint (&c, local);
    }

    // A button-free move comes first, so the pointer is at p before the button goes down. With no
    // button in mods, the left button is assumed. pressMods is kept for drag and release.
    void press (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        send (p, mods.withoutMouseButtons());
        send (p, mods.isAnyMouseButtonDown() ? mods : mods.withFlags (juce::ModifierKeys::leftButtonModifier));
        pressMods = mods.isAnyMouseButtonDown() ? mods : mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    }
    void drag (juce::Point<float> p) { send (p, pressMods); }
    void release (juce::Point<float> p)
    {
        // The release reuses the press's modifiers minus the buttons, so keys held at the press
        // stay held.
        send (p, pressMods.withoutMouseButtons());
        // A later click must not count as the second half of a double-click.
        time += 1000;
    }
    void click (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        press (p, mods);
        release (p);
    }
    // Two press/release pairs 20 ms apart fall within the double-click interval; the final jump of
    // 1000 ms keeps a later click from counting as a third.
    void doubleClick (juce::Point<float> p)
    {
        send (p, {});
        send (p, juce::ModifierKeys::leftButtonModifier);
        send (p, {});
        send (p, juce::ModifierKeys::leftButtonModifier);
        send (p, {});
        time += 1000;
    }

    juce::Component& window;
    // Timestamps start at the wall clock and only grow, through send's steps and the jumps after a
    // release.
    juce::int64 time = juce::Time::currentTimeMillis();
    juce::ModifierKeys pressMods;
};

// A point of a knob at a radius (design units) and angle (degrees, 0 up, clockwise).
inline juce::Point<float> onKnob (Mouse& mouse, RoundSlider& knob, float radius, float angle)
{
    // The centre is half the width on both axes, so the knob is taken as square. 610 design units
    // equal that half-width. For example, a 122 px knob gives c = 61; radius 305 and angle 90 give
    // r = 30.5 and the point (91.5, 61).
    const auto c = static_cast<float> (knob.getWidth()) / 2.0f;
    const auto r = radius / 610.0f * c;
    const auto a = juce::degreesToRadians (angle);
    return mouse.at (knob, { c + r * std::sin (a), c - r * std::cos (a) });
}

inline juce::Point<float> centreOf (Mouse& mouse, juce::Component& c)
{
    return mouse.at (c, c.getLocalBounds().toFloat().getCentre());
}

// Counts the change gestures of every parameter of a processor and the deepest nesting seen.
class GestureCounter : private juce::AudioProcessorParameter::Listener
{
public:
    // A listener goes on every parameter here and comes off in the destructor, so the counter must
    // not outlive the processor.
    explicit GestureCounter (VelmoraProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }
    ~GestureCounter() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    // begins and ends total every gesture start and end. deepest is the highest depth any single
    // parameter reached. values counts value changes. open maps a parameter index to its current
    // gesture depth.
    int begins = 0, ends = 0, deepest = 0, values = 0;
    std::map<int, int> open;

    bool balanced() const
    {
        // Depths are checked per parameter, so an end on one parameter cannot cancel a begin left
        // open on another.
        for (const auto& [index, depth] : open)
            if (depth != 0)
                return false;
        return begins == ends;
    }

private:
    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int index, bool starting) override
    {
        // operator[] starts an unseen index at depth 0. For example, begin, begin, end on index 3
        // leaves depth 1, deepest 2, begins 2 and ends 1, so balanced() is false.
        auto& depth = open[index];
        depth += starting ? 1 : -1;
        deepest = std::max (deepest, depth);
        ++(starting ? begins : ends);
    }

    VelmoraProcessor& processor;
};

// Writes a snapshot of a component (or of an area of it, at a scale) to the test pictures folder,
// for a look by eye.
inline void savePicture (juce::Component& c, const juce::String& name, juce::Rectangle<int> area = {}, float scale = 1.0f)
{
    // VELMORA_EDITOR_PICTURE_DIR comes from the build. The old file is deleted first because a
    // JUCE FileOutputStream on an existing file writes at its end. An empty area means the whole
    // component is snapped.
    const juce::File dir (VELMORA_EDITOR_PICTURE_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (area.isEmpty() ? c.getLocalBounds() : area, true, scale), out);
}

} // namespace velmora::test
