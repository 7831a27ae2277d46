#pragma once

// What the X server knows of a window of the process's own, asked on a connection of the test's.
// Needs an X display; the X types stay inside the source.

#include <utility>

namespace velmora::test
{
// Width and height in the screen's pixels of an X window (a native handle); 0 x 0 when unknown.
std::pair<int, int> nativeWindowSize (const void* nativeHandle);
} // namespace velmora::test
