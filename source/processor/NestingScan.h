#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick
{
// JUCE's XML and JSON readers recurse once per level of nesting, so a hostile document can
// exhaust the stack. These scans run first, without recursion, and tell a caller to refuse it.

// True when JUCE's JSON reader could go deeper than maxDepth arrays and objects in this text.
// Brackets inside strings (either quote, with backslash escapes) do not count.
bool jsonNestsDeeperThan (const juce::String& text, int maxDepth);

// True when JUCE's XML reader could go deeper than maxDepth elements in this text, or when the
// text declares a document type (its entities expand recursively and no saved state has one).
// Every level the reader enters starts at a '<' of its own, in the text or in an entity name
// cut from it, so the count of '<' bounds the depth.
bool xmlMayNestDeeperThan (const juce::String& text, int maxDepth);
} // namespace tarnwick
