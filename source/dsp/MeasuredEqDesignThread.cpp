/*
 * Runs one worker thread that designs kernels for every registered engine. An engine marks a
 * request by setting requestState to requested. Under clientLock, the worker designs each
 * requested engine's kernel, loads it into that engine's target bank and then publishes
 * designedAndLoaded. The destructor sets shouldExit and waits, for a bounded time, until run
 * reports finished.
 */
#include "dsp/MeasuredEqDesignThread.h"

#include "dsp/ThreadPlatform.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace velmora
{
namespace
{
constexpr auto idleWait = std::chrono::milliseconds (2);
} // namespace

struct MeasuredEq::DesignThread::Worker
{
    void run();
    bool servicePendingRequests();
    // Waits the idle interval; false when the thread is asked to end.
    bool waitForWork();
    bool exitRequested();

    std::recursive_mutex clientLock;
    std::vector<MeasuredEq*> clients;

    // Guards the two flags; `wake` signals either.
    std::mutex wakeLock;
    std::condition_variable wake;
    bool shouldExit = false;
    bool finished = false;
};

MeasuredEq::DesignThread::DesignThread (std::chrono::milliseconds timeout)
    : worker (std::make_shared<Worker>()), stopTimeout (timeout)
{
    // The lambda holds its own share of the worker, so the worker stays alive as long as the
    // thread even after this object is gone and the thread is detached.
    thread = std::thread ([shared = worker] { shared->run(); });
}

MeasuredEq::DesignThread::~DesignThread()
{
    std::unique_lock<std::mutex> guard (worker->wakeLock);
    worker->shouldExit = true;
    worker->wake.notify_all();
    // The predicate guards against spurious wakeups; run sets finished under this same lock before
    // notifying.
    const bool ended = worker->wake.wait_for (guard, stopTimeout, [this] { return worker->finished; });
    guard.unlock();

    if (ended)
    {
        thread.join();
        return;
    }
    // Starved beyond the bound: the thread ends on its own later, holding its share of the worker.
    keepThisModuleLoaded();
    thread.detach();
}

void MeasuredEq::DesignThread::addClient (MeasuredEq* engine)
{
    std::lock_guard<std::recursive_mutex> guard (worker->clientLock);
    worker->clients.push_back (engine);
}

void MeasuredEq::DesignThread::removeClient (MeasuredEq* engine)
{
    std::lock_guard<std::recursive_mutex> guard (worker->clientLock);
    auto& clients = worker->clients;
    clients.erase (std::remove (clients.begin(), clients.end(), engine), clients.end());
}

std::recursive_mutex& MeasuredEq::DesignThread::getClientLock() { return worker->clientLock; }

void MeasuredEq::DesignThread::Worker::run()
{
    setCurrentThreadName (threadName);
    raiseCurrentThreadPriority();

    bool serviced = false;
    // After a pass that serviced something, the loop runs another pass at once instead of waiting
    // 2 ms. Exit is checked before every pass.
    while ((serviced || waitForWork()) && ! exitRequested())
        serviced = servicePendingRequests();

    {
        std::lock_guard<std::mutex> guard (wakeLock);
        finished = true;
    }
    wake.notify_all();
}

bool MeasuredEq::DesignThread::Worker::waitForWork()
{
    std::unique_lock<std::mutex> guard (wakeLock);
    // Only shouldExit ends the wait early, because nothing notifies this variable when work
    // arrives.
    wake.wait_for (guard, idleWait, [this] { return shouldExit; });
    return ! shouldExit;
}

bool MeasuredEq::DesignThread::Worker::exitRequested()
{
    std::lock_guard<std::mutex> guard (wakeLock);
    return shouldExit;
}

// One pass over the clients in registration order; true when at least one was serviced.
bool MeasuredEq::DesignThread::Worker::servicePendingRequests()
{
    std::lock_guard<std::recursive_mutex> guard (clientLock);
    bool serviced = false;
    for (auto* engine : clients)
    {
        if (engine->requestState.load (std::memory_order_acquire) != RequestState::requested)
            continue;
        engine->designImpulseResponse (engine->requestParams);
        // The loader workspace is used here, so the audio thread's FFT workspace is never touched.
        engine->convolver.loadInactiveKernel (engine->targetBank, 0, engine->getDesignedKernel(), engine->fftSize);
        // The release store comes after the load, so an acquire read of designedAndLoaded also
        // sees the loaded kernel.
        engine->requestState.store (RequestState::designedAndLoaded, std::memory_order_release);
        serviced = true;
    }
    return serviced;
}
} // namespace velmora
