#include "clap/ClapRunLoop.h"
#include <algorithm>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// Defined by JUCE's Linux message loop; not declared in a public header.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::clap
{
namespace
{
// Often enough for the editor's 16 ms repaint timer when the host has no fd support.
constexpr uint32_t timerPeriodMs = 10;
// Bounds one timer tick so that a flood of messages cannot stall the host.
constexpr int maxDispatchesPerTick = 256;
} // namespace

ClapRunLoop::ClapRunLoop (const clap_host_t& hostToUse) : host (hostToUse)
{
    if (host.get_extension != nullptr)
    {
        timers = static_cast<const clap_host_timer_support_t*> (host.get_extension (&host, CLAP_EXT_TIMER_SUPPORT));
        fds = static_cast<const clap_host_posix_fd_support_t*> (host.get_extension (&host, CLAP_EXT_POSIX_FD_SUPPORT));
    }
    if (timers != nullptr && (timers->register_timer == nullptr || timers->unregister_timer == nullptr))
        timers = nullptr;
    if (fds != nullptr && (fds->register_fd == nullptr || fds->unregister_fd == nullptr))
        fds = nullptr;

    if (timers != nullptr && ! timers->register_timer (&host, timerPeriodMs, &timerId))
        timerId = CLAP_INVALID_ID;
    if (fds != nullptr)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        fdCallbacksChanged();
    }
}

ClapRunLoop::~ClapRunLoop()
{
    if (fds != nullptr)
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        for (auto fd : registeredFds)
            fds->unregister_fd (&host, fd);
    }
    if (timerId != CLAP_INVALID_ID)
        timers->unregister_timer (&host, timerId);
}

void ClapRunLoop::onTimer (clap_id id)
{
    if (id == timerId)
        dispatchPending();
}

void ClapRunLoop::onFd (int fd)
{
    if (std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void ClapRunLoop::dispatchPending()
{
    for (int i = 0; i < maxDispatchesPerTick; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

void ClapRunLoop::fdCallbacksChanged()
{
    // JUCE changes its descriptors on the message thread; the host accepts them only there.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;
    auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (current.begin(), current.end());
    for (auto fd : registeredFds)
        if (! std::binary_search (current.begin(), current.end(), fd))
            fds->unregister_fd (&host, fd);
    std::vector<int> kept;
    for (auto fd : current)
    {
        const bool known = std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end();
        if (known || fds->register_fd (&host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
            kept.push_back (fd);
    }
    registeredFds = std::move (kept);
}
} // namespace velmora::clap
#endif
