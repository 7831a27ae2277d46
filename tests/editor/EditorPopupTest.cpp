// What opens over the editor: menus and windows at the editor's scale and over it, the preset name
// dialog readable on a mono track, and nothing written to the host's output while a window waits.
#include "EditorTestSupport.h"
#include "support/CapturedOutput.h"
#include "support/ScopedEnvironment.h"
#include "support/x11/NativeWindow.h"
#include "support/x11/UserInput.h"

#include <cstdlib>

using namespace velmora;
using namespace velmora::test;

namespace
{
namespace popups
{
// The newest window of the process on screen: a menu or an alert window just opened.
juce::Component* newestWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c->isShowing() && c->getPeer() != nullptr)
            return c;
    return nullptr;
}

void closePopups()
{
    juce::PopupMenu::dismissAllActiveMenus();
    for (int i = juce::ModalComponentManager::getInstance()->getNumModalComponents(); --i >= 0;)
        if (auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (i))
            modal->exitModalState (0);
    pumpMessages (std::chrono::milliseconds (50));
}

// What a user sees of a popup: its size on screen, and whether it lies over the editor.
struct Seen
{
    std::pair<int, int> size;
    bool overEditor = false;
};

Seen see (juce::Component& popup, VelmoraEditor& editor)
{
    const auto centre = popup.localPointToGlobal (popup.getLocalBounds().getCentre());
    return { nativeWindowSize (popup.getPeer()->getNativeHandle()), editor.getScreenBounds().contains (centre) };
}
} // namespace popups
} // namespace

// The module's menu, the console-preset save window and both delete boxes open at the editor's
// scale (twice the size at 200 %) and over the editor, as the header's menus do.
TEST (EditorPopups, EveryPopupOpensAtTheEditorsScaleOverTheEditor)
{
    using namespace popups;
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    TemporaryFolder folder;
    const auto presets = folder.getFile().getChildFile ("Presets");
    const auto consolePresets = folder.getFile().getChildFile ("ConsolePresets");
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (consolePresets.createDirectory());
    ASSERT_TRUE (consolePresets.getChildFile ("Mix A.consolepreset").replaceWithText ("{}"));

    VelmoraProcessor processor;
    setChannels (processor, 2);
    PresetBrowser browser (processor, presets);
    ASSERT_TRUE (presets.getChildFile ("Vox.preset").replaceWithText (R"({"name": "Vox", "params": {}})"));
    EditorWindow window (processor);
    auto& editor = *window;
    Mouse mouse (window.host);
    // The pointer itself, where a menu opens.
    UserInput pointer (static_cast<unsigned long> (reinterpret_cast<uintptr_t> (window.host.getPeer()->getNativeHandle())),
                       [] (int ms) { pumpMessages (std::chrono::milliseconds (ms)); });
    ASSERT_TRUE (pointer.isAvailable());
    // A menu stays open while a window of the process has the focus.
    window.host.toFront (true);
    pumpMessages (std::chrono::milliseconds (50));

    struct PopupCase
    {
        const char* what;
        const char* picture;
        std::function<void()> open;
    };
    const PopupCase cases[] = {
        { "a module's menu", "module-menu",
          [&] {
              auto& module = Access::module (editor, 0);
              const auto s = Access::moduleScale (editor);
              const auto background = mouse.at (editor, { Access::moduleOffsetX (editor) + s * (module.x + 100.0f),
                                                          Access::moduleOffsetY (editor) + s * 2400.0f });
              pointer.hover (juce::roundToInt (background.x), juce::roundToInt (background.y));
              mouse.press (background, juce::ModifierKeys::rightButtonModifier);
              mouse.release (background);
          } },
        { "the console-preset save window", "console-preset-save",
          [&] {
              ConsolePresets::handleMenuResult (ConsolePresets::saveItemId, ConsolePresets::collectChoices (consolePresets), &editor);
          } },
        { "the console-preset delete box", "console-preset-delete",
          [&] {
              ConsolePresets::handleMenuResult (ConsolePresets::deleteBaseId, ConsolePresets::collectChoices (consolePresets), &editor);
          } },
        { "the preset delete box", "preset-delete",
          [&] { browser.handleMenuResult (PresetBrowser::deleteBaseId, &Access::presetButton (editor)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Seen seen[2];
        for (const int scale : { 1, 2 })
        {
            SCOPED_TRACE ("at " + std::to_string (scale * 100) + " %");
            editor.setScaleFactor (static_cast<float> (scale));
            pumpMessages (std::chrono::milliseconds (50));
            auto* before = newestWindow();
            c.open();
            pumpMessages (std::chrono::milliseconds (100));
            auto* popup = newestWindow();
            ASSERT_NE (popup, before) << "nothing opened";
            EXPECT_FLOAT_EQ (popup->getDesktopScaleFactor(), static_cast<float> (scale));
            seen[scale - 1] = see (*popup, editor);
            savePicture (*popup, juce::String ("popup-") + c.picture + "-at-" + juce::String (scale * 100), {},
                         popup->getDesktopScaleFactor());
            EXPECT_TRUE (seen[scale - 1].overEditor) << "it opened away from the editor";
            closePopups();
        }
        EXPECT_NEAR (seen[1].size.first, 2 * seen[0].size.first, 2);
        EXPECT_NEAR (seen[1].size.second, 2 * seen[0].size.second, 2);
    }
    editor.setScaleFactor (1.0f);
    EXPECT_TRUE (consolePresets.getChildFile ("Mix A.consolepreset").existsAsFile()) << "a closed box deleted the file";
    EXPECT_TRUE (presets.getChildFile ("Vox.preset").existsAsFile()) << "a closed box deleted the file";
}

// On a mono track's editor, at its usual and its smallest size, at 100 % and 200 %, every text of
// the preset name dialog fits its place whole: no text is cut, as "Cancel" was to "..".
TEST (EditorPopups, NameDialogTextsFitOnAMonoTrack)
{
    VelmoraProcessor processor;
    setChannels (processor, 1);
    EditorWindow window (processor);
    auto& editor = *window;
    auto& browser = Access::presetBrowser (editor);
    const auto usual = editor.getBounds();
    EXPECT_EQ (usual.getWidth(), 178);

    for (const auto size : { usual, usual.withSize (120, 458) })
        for (const float scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (std::to_string (size.getWidth()) + " px wide at " + std::to_string (static_cast<int> (scale * 100)) + " %");
            editor.setBounds (size);
            editor.setScaleFactor (scale);
            browser.showSaveDialog (editor);
            auto* dialog = browser.getNameDialog();
            ASSERT_NE (dialog, nullptr);
            for (auto* button : { &dialog->saveButton, &dialog->cancelButton })
            {
                // As the look and feel draws a button's text: its font, inside an indent at either side.
                const auto font = editor.getLookAndFeel().getTextButtonFont (*button, button->getHeight());
                const auto indent = std::min (juce::roundToInt (font.getHeight() * 0.6f),
                                              2 + std::min (button->getHeight(), button->getWidth()) / 4);
                EXPECT_LE (font.getStringWidthFloat (button->getButtonText()), static_cast<float> (button->getWidth() - 2 * indent))
                    << button->getButtonText() << " in " << button->getWidth() << " px";
                EXPECT_TRUE (dialog->getLocalBounds().contains (button->getBounds()));
            }
            auto& title = dialog->title;
            EXPECT_LE (title.getFont().getStringWidthFloat (title.getText()),
                       static_cast<float> (title.getBorderSize().subtractedFrom (title.getLocalBounds()).getWidth()));
            EXPECT_GE (title.getFont().getHeight(), 11.0f) << "a title too small to read";
            EXPECT_TRUE (dialog->getLocalBounds().contains (dialog->nameEditor.getBounds()));
            savePicture (window.host, "name-dialog-mono-" + juce::String (size.getWidth()) + "-at-" + juce::String (scale * 100.0f, 0),
                         editor.getBoundsInParent());
            browser.closeNameDialog();
        }
    editor.setScaleFactor (1.0f);
}

// A click on the editor or a key while a window of the plug-in's waits for an answer brings that
// window to the front and writes nothing: the toolkit's alert sound on Linux is a BEL written to
// the process's standard output, which is the host's.
TEST (EditorPopups, AClickWhileAWindowWaitsWritesNothingToTheHostsOutput)
{
    using namespace popups;
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    TemporaryFolder folder;
    VelmoraProcessor processor;
    setChannels (processor, 2);
    EditorWindow window (processor);
    auto& editor = *window;
    Mouse mouse (window.host);
    const auto consolePresets = folder.getFile();
    ASSERT_TRUE (consolePresets.getChildFile ("Mix A.consolepreset").replaceWithText ("{}"));

    for (const auto item : { ConsolePresets::saveItemId, ConsolePresets::deleteBaseId })
    {
        SCOPED_TRACE (item == ConsolePresets::saveItemId ? "the console-preset save window" : "the console-preset delete box");
        ConsolePresets::handleMenuResult (item, ConsolePresets::collectChoices (consolePresets), &editor);
        pumpMessages (std::chrono::milliseconds (100));
        auto* waiting = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (waiting, nullptr);

        const auto written = outputDuring ({ STDOUT_FILENO, STDERR_FILENO }, [&] {
            mouse.click (centreOf (mouse, Access::presetButton (editor)));
            window.host.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
            pumpMessages (std::chrono::milliseconds (50));
        });
        EXPECT_EQ (written, "") << "written to the host's output";
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), waiting) << "the window no longer waits";
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1) << "the click opened a menu";
        closePopups();
    }
}
