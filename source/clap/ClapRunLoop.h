#pragma once

#include "clap/ClapAbi.h"
#include <juce_events/juce_events.h>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace velmora::clap
{
#if JUCE_LINUX || JUCE_BSD
// Drives JUCE's message loop from the host's run loop: JUCE's file descriptors
// (message queue, X11 connection) are registered with the host's fd support, and a
// host timer dispatches whatever is pending as a fallback. Main thread only.
class ClapRunLoop : private juce::LinuxEventLoopInternal::Listener
{
public:
    explicit ClapRunLoop (const clap_host_t& host);
    ~ClapRunLoop() override;

    void onTimer (clap_id timerId);
    void onFd (int fd);

private:
    void fdCallbacksChanged() override;
    void dispatchPending();

    const clap_host_t& host;
    const clap_host_timer_support_t* timers = nullptr;
    const clap_host_posix_fd_support_t* fds = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    std::vector<int> registeredFds;
};
#else
// Other platforms run JUCE's messages through the host's own native loop.
class ClapRunLoop
{
public:
    explicit ClapRunLoop (const clap_host_t&) {}
    void onTimer (clap_id) {}
    void onFd (int) {}
};
#endif
} // namespace velmora::clap
