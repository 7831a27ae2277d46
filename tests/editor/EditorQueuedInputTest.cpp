// The X events that a round trip on the toolkit's connection read into Xlib's queue are handled
// at once, not when the next event arrives: the toolkit looks at its connection only when the
// socket has data, and after such a round trip it has none.
#include "EditorTestSupport.h"
#include "support/x11/UserInput.h"

#include <cstdlib>

using namespace velmora;
using namespace velmora::test;

TEST (EditorQueuedInput, AClickReadInByAnotherCallIsHandledWithinATimerPeriod)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    VelmoraProcessor processor;
    setChannels (processor, 2);
    EditorWindow window (processor);
    auto* peer = window.host.getPeer();
    ASSERT_NE (peer, nullptr);
    UserInput input (static_cast<unsigned long> (reinterpret_cast<uintptr_t> (peer->getNativeHandle())),
                     [] (int ms) { pumpMessages (std::chrono::milliseconds (ms)); });
    ASSERT_TRUE (input.isAvailable());
    pumpMessages (std::chrono::milliseconds (300));

    Mouse mouse (window.host);
    auto& lever = Access::module (*window, 0).bandpass;
    for (int click = 0; click < 5; ++click)
    {
        SCOPED_TRACE ("click " + std::to_string (click));
        const auto before = plainValue (processor, "bandpassIn");
        const auto at = mouse.at (lever, { 1.0f, 1.0f }).toInt();
        input.clickUnread (at.x, at.y);
        // A round trip of the toolkit's own, as its timers make them (the pointer's position here),
        // with the press and release already at the connection: they land in Xlib's queue.
        juce::Desktop::getMousePosition();
        // Nothing else comes from the X server meanwhile. The editor's timer runs every 16 ms; the
        // bound leaves room for a busy machine.
        EXPECT_TRUE (pumpUntil ([&] { return plainValue (processor, "bandpassIn") != before; }, std::chrono::milliseconds (200)))
            << "the click waited in the queue";
        pumpMessages (std::chrono::milliseconds (450));
    }
}
