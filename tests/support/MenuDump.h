/*
 * Flattens a JUCE PopupMenu into text lines, depth first, so a test can compare a whole menu,
 * sub-menus included, as one string array.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{
// One line per menu item: indentation by sub-menu depth, the id, the text and its flags.
inline juce::StringArray dumpMenu (const juce::PopupMenu& menu, int depth = 0)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        auto line = juce::String::repeatedString ("  ", depth);
        if (item.isSeparator)
            line << "---";
        else if (item.isSectionHeader)
            line << "[" << item.text << "]";
        else if (item.subMenu != nullptr)
            line << "> " << item.text;
        else
            line << item.itemID << " " << item.text;
        // Only plain items report disabled. For example, a greyed item 12 "Load" at depth 1 reads
        // "  12 Load (disabled)".
        if (! item.isSeparator && ! item.isSectionHeader && item.subMenu == nullptr && ! item.isEnabled)
            line << " (disabled)";
        if (item.isTicked)
            line << " (ticked)";
        lines.add (line);
        // Recursing here places a sub-menu's lines directly under its "> " line, one indent
        // deeper.
        if (item.subMenu != nullptr)
            lines.addArray (dumpMenu (*item.subMenu, depth + 1));
    }
    return lines;
}
} // namespace velmora::test
