#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
// Writes a file so that, at every moment, the target on disk is either the old file or the
// whole new one: the text goes to a temporary sibling ("saving_" + 32 hex digits + the
// target's extension), is flushed to the disk and then renamed over the target in one step.
// Returns false, with the temporary file removed, when any step fails.
// [message thread; no shared state]
bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes);

// True for the temporary name writeFileAtomically uses, such as one an interrupted save left.
bool isAtomicWriteTemporary (const juce::File& file);

enum class ReadResult
{
    read,
    tooLarge,
    failed
};

// Reads a whole file of at most maxBytes; a larger file is left unread.
ReadResult readWholeFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents);
} // namespace velmora
