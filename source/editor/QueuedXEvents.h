#pragma once

#include <juce_events/juce_events.h>

namespace velmora
{
// Hands the toolkit the X events that wait in Xlib's queue. The toolkit reads its X connection
// only when the socket has data, but any round trip on that connection (a paint's, the pointer's
// position, one of ours) also reads the events that came before the reply into the queue, and
// those would wait there for the next event: a click handled only at the next key press, a grown
// window left unpainted. Elsewhere there is no such queue and this does nothing.
// Message thread only.
class QueuedXEvents : private juce::AsyncUpdater
{
public:
    QueuedXEvents() = default;
    ~QueuedXEvents() override;

    // From a timer: when events wait, the message loop hands them over right after this call.
    void handOverSoon();

private:
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (QueuedXEvents)
};
} // namespace velmora
