#include "editor/EditorLookAndFeel.h"

namespace velmora
{
void EditorLookAndFeel::preparePopupMenuWindow (juce::Component& menuWindow)
{
    juce::LookAndFeel_V4::preparePopupMenuWindow (menuWindow);
    // A sub-menu opens while its parent menu is modal; only a menu the user opened counts.
    if (onMenuOpening && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
        onMenuOpening();
}
} // namespace velmora
