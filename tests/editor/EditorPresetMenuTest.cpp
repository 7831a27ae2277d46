#include "editor/EditorTestSupport.h"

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
} // namespace
