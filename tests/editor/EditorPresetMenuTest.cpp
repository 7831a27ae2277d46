#include "editor/EditorTestSupport.h"
#include "support/ScopedEnvironment.h"

namespace
{
using velmora::PresetBrowser;
using velmora::VelmoraProcessor;
using velmora::test::Access;
using velmora::test::EditorWindow;

// A menu result that arrives after its editor was closed finds no browser and does nothing.
TEST (EditorPresetMenu, ResultsAfterTheEditorClosedDoNothing)
{
    VelmoraProcessor processor;
    auto& gain = *processor.parameters.getParameter ("band1Gain");
    std::function<void (int)> callback;
    {
        EditorWindow window (processor);
        auto& browser = Access::presetBrowser (*window);
        callback = PresetBrowser::makeMenuCallback (&browser, &Access::presetButton (*window));

        // "Save Preset" lays the name dialog over the whole editor.
        callback (PresetBrowser::saveItemId);
        auto* dialog = browser.getNameDialog();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getParentComponent(), window.editor.get());
        EXPECT_EQ (dialog->getBounds(), window->getLocalBounds());
        dialog->cancelClicked(); // its close is still queued when the editor goes
    }
    gain.setValueNotifyingHost (1.0f);
    for (const int id : { PresetBrowser::defaultItemId, PresetBrowser::factoryBaseId, PresetBrowser::saveItemId })
        callback (id);
    velmora::test::pumpMessages (std::chrono::milliseconds (20));
    EXPECT_EQ (gain.getValue(), 1.0f);
}
// The save window's callback: Save writes under the typed name, Cancel writes nothing.
TEST (EditorPresetMenu, ConsolePresetSaveWindow)
{
    velmora::test::TemporaryFolder temporary;
    const auto folder = temporary.getFile();
    VelmoraProcessor processor;
    juce::AlertWindow window ("Save console preset", {}, juce::MessageBoxIconType::NoIcon);
    window.addTextEditor ("name", {}, {});
    window.getTextEditor ("name")->setText (" Keep ");
    velmora::ConsolePresets::saveConsolePreset (&window, 0, folder);
    EXPECT_FALSE (folder.getChildFile ("Keep.consolepreset").exists());
    velmora::ConsolePresets::saveConsolePreset (&window, 1, folder);
    EXPECT_TRUE (folder.getChildFile ("Keep.consolepreset").loadFileAsString().contains ("\"name\": \"Keep\""));
}
} // namespace
