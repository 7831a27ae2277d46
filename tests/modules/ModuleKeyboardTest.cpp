// The built VST3 module in JUCE's own VST3 hosting: what keys do in its editor after the user's
// clicks, and its text fields taking what is typed. Needs an X display with a window manager.

#include "modules/Vst3ProjectHost.h"
#include "support/KeyboardCases.h"

TEST (ModuleEditorKeyboard, KeysAfterAClickPressNothingAndOpenFieldsTakeWhatIsTyped)
{
    const auto folder = juce::File::createTempFile ("keyboard");
    ASSERT_TRUE (folder.createDirectory());
    {
        velmora::test::Vst3ProjectHost host;
        velmora::test::runKeyboardCases (host, folder.getFullPathName().toStdString());
    }
    folder.deleteRecursively();
}
