// Where keys go in the editor after the user's clicks, through the editor's window as the platform
// layer delivers mouse events and keys, with the window losing and regaining the focus in between,
// as it does around every press under a window manager that gives the focus on press.
#include "EditorTestSupport.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
namespace keyboard
{
// Five stereo instances (two banks) with the console view on in the first one's editor.
struct Session
{
    Session()
    {
        for (int i = 0; i < 5; ++i)
        {
            instances.push_back (std::make_unique<VelmoraProcessor>());
            setChannels (*instances.back(), 2);
        }
        instances[0]->parameters.state.setProperty ("console", true, nullptr);
        window = std::make_unique<EditorWindow> (*instances[0]);
        mouse = std::make_unique<Mouse> (window->host);
    }

    VelmoraEditor& editor() { return **window; }
    juce::ComponentPeer& peer() { return *window->host.getPeer(); }

    std::vector<std::string> states() const
    {
        std::vector<std::string> all;
        for (auto& p : instances)
            all.push_back (p->parameters.copyState().toXmlString().toStdString());
        return all;
    }

    // What a window manager does around a press: the window loses the focus and gets it back.
    void focusRoundTrip()
    {
        peer().handleFocusLoss();
        peer().handleFocusGain();
    }

    void type (const juce::String& text)
    {
        for (const auto c : text)
            peer().handleKeyPress (juce::KeyPress (static_cast<int> (c), {}, c));
    }

    std::vector<std::unique_ptr<VelmoraProcessor>> instances;
    std::unique_ptr<EditorWindow> window;
    std::unique_ptr<Mouse> mouse;
};

bool isControl (const juce::Component* c)
{
    return dynamic_cast<const juce::Button*> (c) != nullptr || dynamic_cast<const juce::ComboBox*> (c) != nullptr
           || dynamic_cast<const juce::Slider*> (c) != nullptr || dynamic_cast<const juce::Label*> (c) != nullptr;
}

juce::String describe (const juce::Component* c)
{
    if (c == nullptr)
        return "nothing";
    return juce::String (typeid (*c).name()) + " \"" + c->getComponentID() + "\" " + c->getName();
}

struct ClickCase
{
    const char* what;
    std::function<void (Session&)> before; // opens what the control lies on
    std::function<juce::Component&(VelmoraEditor&)> control;
    bool drag = false;
};
} // namespace keyboard
} // namespace

// After a click on any control, nothing holds the keyboard focus, also once the window has lost and
// regained it, and Space, Return and the arrow keys press nothing and change nothing.
TEST (EditorKeyboard, NoControlKeepsTheKeysAfterAClick)
{
    using keyboard::ClickCase;
    using keyboard::Session;
    const auto openSettings = [] (Session& s) { s.mouse->click (centreOf (*s.mouse, Access::settingsButton (s.editor()))); };
    const auto select = [] (Session& s) {
        auto& tab = Access::module (s.editor(), 2).nameTab;
        s.mouse->click (centreOf (*s.mouse, tab), juce::ModifierKeys::shiftModifier);
    };
    const std::vector<ClickCase> cases {
        { "PRESETS", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::presetButton (e); } },
        { "CONSOLES", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::consolePresetsButton (e); } },
        { "the next bank", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::nextBankButton (e); } },
        { "the previous bank", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::previousBankButton (e); } },
        { "CLEAR", select, [] (VelmoraEditor& e) -> juce::Component& { return Access::clearButton (e); } },
        { "a knob", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::module (e, 0).gain[2]; } },
        { "a switch", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::module (e, 0).bandpass; } },
        { "a name tab", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::module (e, 0).nameTab; } },
        { "a name tab dragged", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::module (e, 0).nameTab; }, true },
        { "the gear", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::settingsButton (e); } },
        { "the manual's \"?\"", openSettings,
          [] (VelmoraEditor& e) -> juce::Component& { return Access::settingsPanel (e).helpButton; } },
        { "CONSOLE (the view goes off)", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::consoleButton (e); } },
        { "the stereo-mode box", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::stereoModeBox (e); } },
        { "CONSOLE (the view comes back)", {}, [] (VelmoraEditor& e) -> juce::Component& { return Access::consoleButton (e); } },
    };

    Session session;
    auto& editor = session.editor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.before)
            c.before (session);
        auto& control = c.control (editor);
        ASSERT_TRUE (control.isShowing());
        const auto at = centreOf (*session.mouse, control);
        if (c.drag)
        {
            session.mouse->press (at);
            session.mouse->drag (at + juce::Point<float> (30.0f, 0.0f));
            session.mouse->release (at + juce::Point<float> (30.0f, 0.0f));
        }
        else
        {
            session.mouse->click (at);
        }
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (std::chrono::milliseconds (50));
        session.focusRoundTrip();
        pumpMessages (std::chrono::milliseconds (20));
        const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_FALSE (keyboard::isControl (focused)) << "the keyboard focus is on " << keyboard::describe (focused);

        const auto states = session.states();
        const auto bank = Access::currentBank (editor);
        const auto overlays = std::make_pair (Access::settingsPanel (editor).isVisible(), Access::manualPanel (editor).isVisible());
        for (const auto key : { juce::KeyPress::spaceKey, juce::KeyPress::returnKey, juce::KeyPress::upKey, juce::KeyPress::downKey })
            session.peer().handleKeyPress (juce::KeyPress (key));
        pumpMessages (std::chrono::milliseconds (50));
        EXPECT_EQ (session.states(), states) << "a key changed an instance";
        EXPECT_EQ (Access::currentBank (editor), bank) << "a key changed the bank";
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "a key opened a menu";
        EXPECT_EQ (std::make_pair (Access::settingsPanel (editor).isVisible(), Access::manualPanel (editor).isVisible()), overlays)
            << "a key opened or closed an overlay";

        Access::manualPanel (editor).onClose();
        Access::settingsPanel (editor).onClose();
        pumpMessages (std::chrono::milliseconds (20));
    }
}

// A field that opens while the window has lost the focus (the window manager took it for the
// press that opens the field) has the keys once the window gets the focus back, not the control
// clicked before.
TEST (EditorKeyboard, AFieldOpenedAroundTheWindowsFocusRoundTripTakesTheKeys)
{
    keyboard::Session session;
    auto& editor = session.editor();
    {
        SCOPED_TRACE ("a name tab renamed after a click on CONSOLE");
        auto& consoleButton = Access::consoleButton (editor);
        session.mouse->click (centreOf (*session.mouse, consoleButton));
        session.mouse->click (centreOf (*session.mouse, consoleButton));
        auto& tab = Access::module (editor, 2).nameTab;
        session.peer().handleFocusLoss();
        session.mouse->doubleClick (centreOf (*session.mouse, tab));
        session.peer().handleFocusGain();
        ASSERT_TRUE (tab.isBeingEdited());
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), tab.getCurrentTextEditor());
        session.type ("Bass");
        session.peer().handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (pumpUntil ([&tab] { return ! tab.isBeingEdited(); }));
        EXPECT_EQ (session.instances[1]->parameters.state.getProperty ("trackName").toString(), "Bass");
        EXPECT_TRUE (VelmoraEditor::isConsoleViewOn (*session.instances[0]));
    }
    {
        SCOPED_TRACE ("the preset name typed after a click on PRESETS");
        session.mouse->click (centreOf (*session.mouse, Access::presetButton (editor)));
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (std::chrono::milliseconds (20));
        auto& browser = Access::presetBrowser (editor);
        session.peer().handleFocusLoss();
        browser.showSaveDialog (editor);
        session.peer().handleFocusGain();
        auto* dialog = browser.getNameDialog();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &dialog->nameEditor);
        dialog->nameEditor.setText ({}, false);
        session.type ("Vox");
        // Return and Escape do nothing there: the dialog stays and nothing behind it moves.
        for (const auto key : { juce::KeyPress::returnKey, juce::KeyPress::escapeKey })
            session.peer().handleKeyPress (juce::KeyPress (key));
        pumpMessages (std::chrono::milliseconds (20));
        EXPECT_EQ (browser.getNameDialog(), dialog);
        EXPECT_EQ (dialog->nameEditor.getText(), "Vox");
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "a key opened a menu";
        dialog->cancelClicked();
        EXPECT_TRUE (pumpUntil ([&browser] { return browser.getNameDialog() == nullptr; }));
    }
}
