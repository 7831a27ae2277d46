#include "presets/AtomicFile.h"

#include <cstdio>
#include <filesystem>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace velmora
{
namespace
{
constexpr const char* temporaryPrefix = "saving_";

// One rename that replaces an existing target; never a delete followed by a move, and never
// a copy into the target (JUCE's moveFileTo and its fallback do both).
bool renameOver (const juce::File& source, const juce::File& target)
{
#if JUCE_WINDOWS
    return MoveFileExW (source.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
           != 0;
#else
    return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
#endif
}

// Only plain files are opened: a pipe or a device under a preset's name would block or never end.
bool isRegularFile (const juce::File& file)
{
    std::error_code error;
#if JUCE_WINDOWS
    const std::filesystem::path path (file.getFullPathName().toWideCharPointer());
#else
    const std::filesystem::path path (file.getFullPathName().toStdString());
#endif
    return std::filesystem::is_regular_file (path, error);
}
} // namespace

bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    const auto id = juce::Uuid().toString();
    const auto temporary = target.getSiblingFile (temporaryPrefix + id + target.getFileExtension());

    bool written = false;
    {
        juce::FileOutputStream stream (temporary, 16384);
        if (! stream.openedOk())
            return false;

        written = stream.write (data, numBytes);
        stream.flush(); // pushes the buffer out and syncs it to the disk
        written = written && stream.getStatus().wasOk();
    }

    // The stream does not report a short write of its buffer (a full disk): check the size.
    written = written && temporary.getSize() == static_cast<juce::int64> (numBytes);

    if (written && renameOver (temporary, target))
        return true;

    temporary.deleteFile();
    return false;
}

bool isAtomicWriteTemporary (const juce::File& file)
{
    const auto stem = file.getFileNameWithoutExtension();
    if (! stem.startsWith (temporaryPrefix) || stem.length() != 7 + 32)
        return false;
    return stem.substring (7).containsOnly ("0123456789abcdefABCDEF");
}

ReadResult readWholeFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents)
{
    contents.reset();
    if (! isRegularFile (file))
        return ReadResult::failed;

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return ReadResult::failed;

    const auto length = stream.getTotalLength();
    if (length < 0)
        return ReadResult::failed;
    if (static_cast<juce::uint64> (length) > maxBytes)
        return ReadResult::tooLarge;

    // The size can change under us; never take more than the cap and one byte to notice.
    const auto read = stream.readIntoMemoryBlock (contents, static_cast<juce::pointer_sized_int> (maxBytes + 1));
    if (read > maxBytes)
    {
        contents.reset();
        return ReadResult::tooLarge;
    }
    return stream.getStatus().wasOk() ? ReadResult::read : ReadResult::failed;
}
} // namespace velmora
