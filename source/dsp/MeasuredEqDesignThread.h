#pragma once

#include "dsp/MeasuredEq.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora
{
// The one background thread of the module that designs and loads new kernel banks for every
// equalizer. It polls its clients every 2 ms while idle; requests are handed over through each
// engine's atomic request state, so the audio thread never waits on it.
class MeasuredEq::DesignThread
{
public:
    static constexpr const char* threadName = "Velmora EQ design";

    DesignThread();
    // Stops and joins the thread. The last client has left by then, so no pass is running and
    // the thread ends within one idle wait.
    ~DesignThread();

    DesignThread (const DesignThread&) = delete;
    DesignThread& operator= (const DesignThread&) = delete;

    void addClient (MeasuredEq* engine);
    void removeClient (MeasuredEq* engine);

    // Held for a whole design pass; prepare holds it too so the two never overlap.
    std::recursive_mutex& getClientLock() { return clientLock; }

private:
    void run();
    bool servicePendingRequests();
    bool waitForWork();

    std::recursive_mutex clientLock;
    std::vector<MeasuredEq*> clients;

    std::mutex wakeLock;
    std::condition_variable wake;
    bool shouldExit = false;

    std::thread thread;
};
} // namespace velmora
