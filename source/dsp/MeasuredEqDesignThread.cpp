#include "dsp/MeasuredEqDesignThread.h"

#include <algorithm>
#include <chrono>

#if defined(__linux__)
 #include <pthread.h>
#endif

namespace velmora
{
namespace
{
constexpr auto idleWait = std::chrono::milliseconds (2);

void nameCurrentThread()
{
#if defined(__linux__)
    char shortName[16] {}; // Linux keeps at most 15 characters
    std::copy_n (MeasuredEq::DesignThread::threadName, sizeof (shortName) - 1, shortName);
    pthread_setname_np (pthread_self(), shortName);
#endif
}
} // namespace

MeasuredEq::DesignThread::DesignThread()
{
    thread = std::thread ([this] { run(); });
}

MeasuredEq::DesignThread::~DesignThread()
{
    {
        std::lock_guard<std::mutex> guard (wakeLock);
        shouldExit = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void MeasuredEq::DesignThread::addClient (MeasuredEq* engine)
{
    std::lock_guard<std::recursive_mutex> guard (clientLock);
    clients.push_back (engine);
}

void MeasuredEq::DesignThread::removeClient (MeasuredEq* engine)
{
    std::lock_guard<std::recursive_mutex> guard (clientLock);
    clients.erase (std::remove (clients.begin(), clients.end(), engine), clients.end());
}

void MeasuredEq::DesignThread::run()
{
    nameCurrentThread();
    bool serviced = false;
    for (;;)
    {
        if (! serviced && ! waitForWork())
            return;
        {
            std::lock_guard<std::mutex> guard (wakeLock);
            if (shouldExit)
                return;
        }
        serviced = servicePendingRequests();
    }
}

// Waits the idle interval; false when the thread is asked to end.
bool MeasuredEq::DesignThread::waitForWork()
{
    std::unique_lock<std::mutex> guard (wakeLock);
    wake.wait_for (guard, idleWait, [this] { return shouldExit; });
    return ! shouldExit;
}

// One pass over the clients in registration order; true when at least one was serviced.
bool MeasuredEq::DesignThread::servicePendingRequests()
{
    std::lock_guard<std::recursive_mutex> guard (clientLock);
    bool serviced = false;
    for (auto* engine : clients)
    {
        if (engine->requestState.load (std::memory_order_acquire) != RequestState::requested)
            continue;
        engine->designImpulseResponse (engine->requestParams);
        engine->convolver.loadInactiveKernel (engine->targetBank, 0, engine->getDesignedKernel(), engine->fftSize);
        engine->requestState.store (RequestState::designedAndLoaded, std::memory_order_release);
        serviced = true;
    }
    return serviced;
}
} // namespace velmora
