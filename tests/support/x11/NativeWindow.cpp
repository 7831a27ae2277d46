/*
 * Opens its own connection to the default display, reads the window's attributes there and closes
 * it again; a missing display or a failed query returns the value-initialized pair, 0 x 0.
 */
#include "support/x11/NativeWindow.h"

#include <X11/Xlib.h>
#include <cstdint>

namespace velmora::test
{
std::pair<int, int> nativeWindowSize (const void* nativeHandle)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    XWindowAttributes attributes {};
    std::pair<int, int> size;
    if (XGetWindowAttributes (display, static_cast<::Window> (reinterpret_cast<std::uintptr_t> (nativeHandle)), &attributes) != 0)
        size = { attributes.width, attributes.height };
    XCloseDisplay (display);
    return size;
}
} // namespace velmora::test
