/*
 * Tests MeasuredEq engines whose filter designs run on a design thread shared by the process,
 * which findDesignThread returns while any engine exists. A settings change sets a request state
 * that the thread moves to designedAndLoaded. MeasuredEq::switchBanks then moves the switch state
 * from waitingForDesign through settling and crossfading to idle as samples are processed.
 * RealTimeEq drives an engine through EqRun, whose step advances a position and records input and
 * output for comparison with a direct convolution of designed kernels. Later tests check that the
 * thread's lifetime follows the engines, and check its name, its priority and its bounded stop.
 */
#include "dsp/MeasuredEq.h"
#include "dsp/MeasuredEqDesignThread.h"
#include "engine/MeasuredEqTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>

 #include <tlhelp32.h>
#elif defined(__linux__)
 #include <filesystem>
 #include <fstream>
#endif

using velmora::EqDesignParams;
using velmora::MeasuredEq;
using namespace velmora::testing;

namespace
{
// Waits for the design thread to finish an engine's request; false if it never does.
bool waitUntilDesigned (const MeasuredEq& engine)
{
    // Up to 20000 polls of 1 ms each, so a design gets at least about 20 seconds before the test
    // fails.
    for (int i = 0; i < 20000; ++i)
    {
        if (engine.getRequestState() == MeasuredEq::RequestState::designedAndLoaded)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

struct RealTimeEq : EqRun
{
    // The second argument to EqRun is always true here; the seed varies the recorded input.
    explicit RealTimeEq (const EqDesignParams& first, uint32_t seed = 7) : EqRun (first, true, seed) {}
};

bool waitUntil (const std::function<bool()>& condition)
{
    for (int i = 0; i < 20000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

// The threads of this process that carry the design thread's name, as the system reports them:
// their priorities on Windows, 0 elsewhere.
std::vector<int> threadsNamedAsTheDesignThread()
{
    const char* name = MeasuredEq::DesignThread::threadName;
    std::vector<int> found;
#if defined(_WIN32)
    using GetThreadDescriptionCall = HRESULT (WINAPI*) (HANDLE, PWSTR*);
    // GetThreadDescription is looked up at run time, once, because of the static. When kernel32
    // does not export it, the function returns an empty list.
    static const auto getDescription = reinterpret_cast<GetThreadDescriptionCall> (
        reinterpret_cast<void (*)()> (::GetProcAddress (::GetModuleHandleW (L"kernel32.dll"), "GetThreadDescription")));
    if (getDescription == nullptr)
        return found;
    const std::wstring wideName (name, name + std::strlen (name));
    // The snapshot lists threads of every process, so entries are filtered by owner process just
    // below.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry {};
    entry.dwSize = sizeof (entry);
    for (bool more = ::Thread32First (snapshot, &entry) != 0; more; more = ::Thread32Next (snapshot, &entry) != 0)
    {
        if (entry.th32OwnerProcessID != ::GetCurrentProcessId())
            continue;
        const HANDLE thread = ::OpenThread (THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr)
            continue;
        PWSTR description = nullptr;
        // The system allocates the description, which is then freed with LocalFree whether or not
        // it matches.
        if (SUCCEEDED (getDescription (thread, &description)) && description != nullptr)
        {
            if (wideName == description)
                found.push_back (::GetThreadPriority (thread));
            ::LocalFree (description);
        }
        ::CloseHandle (thread);
    }
    ::CloseHandle (snapshot);
#elif defined(__linux__)
    // Linux keeps the first 15 characters.
    const std::string shortName = std::string (name).substr (0, 15);
    std::error_code error;
    // The error_code overload makes a missing /proc/self/task yield no entries instead of
    // throwing. On other systems the list is always empty.
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream comm (task.path() / "comm");
        std::string taskName;
        // Each task's comm file holds its name on one line, cut to the same 15 characters.
        if (std::getline (comm, taskName) && taskName == shortName)
            found.push_back (0);
    }
#endif
    return found;
}
} // namespace

TEST (MeasuredEqConcurrent, RealTimeChangeIsPurelyTheNewBankFromThe2081stSample)
{
    // a and b are different settings. right is given a again, so only left sees a real change.
    const auto a = eqSetting (8, 3, 5, false, true, true, 2, 5, 1);
    const auto b = eqSetting (2, 10, 9, true, false, true, 4, 0, 6);
    const auto kernelA = designedKernel (48000.0, a);
    const auto kernelB = designedKernel (48000.0, b);

    RealTimeEq left (a), right (a, 8);
    left.step (2500);
    right.step (2500);
    left.engine.setParameters (b);
    right.engine.setParameters (a);
    EXPECT_EQ (left.engine.getSwitchState(), MeasuredEq::SwitchState::waitingForDesign);
    EXPECT_EQ (right.engine.getSwitchState(), MeasuredEq::SwitchState::idle);
    // switchBanks acts only once the changed engine's design has loaded.
    ASSERT_TRUE (waitUntilDesigned (left.engine));

    MeasuredEq::switchBanks (left.engine, right.engine);
    EXPECT_EQ (left.engine.getSwitchState(), MeasuredEq::SwitchState::settling);
    EXPECT_EQ (right.engine.getSwitchState(), MeasuredEq::SwitchState::idle); // only the changed engine switches
    const int change = left.position;
    // After the switch, 1056 settling samples pass, then a 1024-sample crossfade. After 2079 steps
    // the last crossfade sample is still pending; the next step reaches idle.
    left.step (2079);
    EXPECT_EQ (left.engine.getSwitchState(), MeasuredEq::SwitchState::crossfading);
    left.step (1);
    EXPECT_EQ (left.engine.getSwitchState(), MeasuredEq::SwitchState::idle);
    left.step (300);

    auto expectAt = [&] (int n, double weightOfB) {
        // The expected output blends the A and B kernel convolutions of the same recorded input by
        // the crossfade weight.
        const double y = (1.0 - weightOfB) * convolveAt (kernelA, left.input, n) + weightOfB * convolveAt (kernelB, left.input, n);
        EXPECT_NEAR (left.output[(size_t) n], y, 2e-5) << "sample " << n - change + 1 << " after the switch";
    };
    expectAt (change, 0.0);
    expectAt (change + 1055, 0.0); // the 1056th: still settling
    expectAt (change + 1056, 0.0); // the crossfade's first sample
    // The crossfade weight at change + 1056 + k is k / 1024. So k = 1 gives 1/1024, and k = 1023,
    // at change + 2079, gives 1023/1024.
    expectAt (change + 1057, 1.0 / 1024);
    expectAt (change + 2079, 1023.0 / 1024);
    // From change + 2080, the 2081st sample after the switch, only bank B is heard; every 29th
    // sample up to the end is checked.
    for (int n = change + 2080; n < left.position; n += 29)
        expectAt (n, 1.0);
}

TEST (MeasuredEqConcurrent, NeitherEngineSwitchesUntilBothDesignsAreDone)
{
    RealTimeEq left (eqSetting (5, 5, 5)), right (eqSetting (5, 5, 5), 9);
    left.engine.setParameters (eqSetting (9, 5, 5));
    ASSERT_TRUE (waitUntilDesigned (left.engine));

    {
        // Holding the client lock keeps the design thread from the right engine's request.
        auto thread = MeasuredEq::findDesignThread();
        ASSERT_NE (thread, nullptr);
        // The lock is recursive_mutex, so the design thread cannot take the right engine's request
        // until this scope ends.
        std::lock_guard<std::recursive_mutex> hold (thread->getClientLock());
        right.engine.setParameters (eqSetting (5, 5, 1));
        // With left designed and right still pending, switchBanks leaves both waiting rather than
        // switching left alone.
        MeasuredEq::switchBanks (left.engine, right.engine);
        EXPECT_EQ (left.engine.getSwitchState(), MeasuredEq::SwitchState::waitingForDesign);
        EXPECT_EQ (right.engine.getSwitchState(), MeasuredEq::SwitchState::waitingForDesign);
        left.step (64);
        right.step (64);
    }
    ASSERT_TRUE (waitUntilDesigned (right.engine));
    MeasuredEq::switchBanks (left.engine, right.engine);
    // 2100 samples covers the 2080 of settling and crossfade, and both engines must pass through
    // the same states on the same sample.
    for (int i = 0; i < 2100; ++i)
    {
        left.step (1);
        right.step (1);
        ASSERT_EQ (left.engine.getSwitchState(), right.engine.getSwitchState()) << "sample " << i;
    }
    EXPECT_EQ (left.engine.getSwitchState(), MeasuredEq::SwitchState::idle);
}

TEST (MeasuredEqConcurrent, ChangesWhileWaitingGiveOneFurtherDesignOfTheLatest)
{
    const auto d = eqSetting (0, 4, 10, true, true);
    RealTimeEq eq (eqSetting (5, 5, 5));
    // The first change starts a design of (7,5,5). The three that follow, made while waiting, must
    // not start further designs of their own.
    eq.engine.setParameters (eqSetting (7, 5, 5));
    for (const auto& p : { eqSetting (7, 6, 5), eqSetting (1, 6, 5), d })
    {
        eq.engine.setParameters (p);
        EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::waitingForDesign);
    }
    ASSERT_TRUE (waitUntilDesigned (eq.engine));
    MeasuredEq::switchBanks (eq.engine, eq.engine);
    eq.step (2080);
    // The crossfade's end requested the latest setting at once.
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::waitingForDesign);
    ASSERT_TRUE (waitUntilDesigned (eq.engine));
    MeasuredEq::switchBanks (eq.engine, eq.engine);
    eq.step (2080);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::idle);
    // d is already the loaded setting, so setting it again requests nothing and the engine stays
    // idle.
    eq.engine.setParameters (d);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::idle);

    const auto kernelD = designedKernel (48000.0, d);
    eq.step (200);
    // Every 41st of the last 200 samples must match a plain convolution with d's kernel.
    for (int n = eq.position - 200; n < eq.position; n += 41)
        EXPECT_NEAR (eq.output[(size_t) n], convolveAt (kernelD, eq.input, n), 2e-5);
}

TEST (MeasuredEqConcurrent, GoingOfflineWaitsForTheOutstandingDesign)
{
    RealTimeEq eq (eqSetting (5, 5, 5));
    // This change goes to the design thread.
    eq.engine.setParameters (eqSetting (2, 5, 5));
    // Going offline must wait for the outstanding design of (2,5,5) to finish.
    eq.engine.setUseDesignThread (false);
    eq.engine.setParameters (eqSetting (2, 5, 5));
    // Setting the same values offline finds the design done and loaded. The switch still waits for
    // switchBanks, which then goes straight to settling.
    EXPECT_EQ (eq.engine.getRequestState(), MeasuredEq::RequestState::designedAndLoaded);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::waitingForDesign);
    MeasuredEq::switchBanks (eq.engine, eq.engine);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::settling);
}

TEST (MeasuredEqConcurrent, SettingsChangeWhileEnginesComeAndGoOnOtherThreads)
{
    std::atomic<bool> done { false };
    std::thread churn ([&] {
        // Other instances being created, prepared, used and destroyed meanwhile.
        int round = 0;
        // Loops until the audio thread has finished, creating, preparing, switching and destroying
        // an engine on each round.
        while (! done.load())
        {
            MeasuredEq other;
            other.prepare (round % 2 ? 44100.0 : 48000.0);
            other.setParameters (eqSetting (round % 11, 5, 5));
            other.setUseDesignThread (true);
            other.setParameters (eqSetting (round % 11, 3, 5));
            std::vector<float> block (256, 0.1f);
            other.process (block.data(), 256);
            ++round;
        }
    });

    std::thread audio ([&] {
        MeasuredEq left, right;
        left.prepare (48000.0);
        right.prepare (48000.0);
        left.setParameters (eqSetting (5, 5, 5));
        right.setParameters (eqSetting (5, 5, 5));
        auto signal = noise (256);
        bool finite = true;
        // Each block turns the design thread on again, changes both engines on cycles of different
        // lengths (every 7, 13, 5 and 40 blocks) and switches them as a pair.
        for (int block = 0; block < 300; ++block)
        {
            left.setUseDesignThread (true);
            right.setUseDesignThread (true);
            left.setParameters (eqSetting (block / 7 % 11, 5, block / 13 % 11));
            right.setParameters (eqSetting (5, block / 5 % 11, 5, false, block / 40 % 2 == 1));
            MeasuredEq::switchBanks (left, right);
            auto l = signal, r = signal;
            left.process (l.data(), 256);
            right.process (r.data(), 256);
            for (size_t i = 0; i < l.size(); ++i)
                finite = finite && std::isfinite (l[i]) && std::isfinite (r[i]);
            // A 1 ms pause every 20 blocks gives designs time to load, so some switches actually
            // happen.
            if (block % 20 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_TRUE (finite);
    });

    audio.join();
    // done is set only after the audio thread joins, so the churn runs for the whole of the audio
    // work.
    done.store (true);
    churn.join();
}

TEST (MeasuredEqConcurrent, LastEngineGoneStopsTheThreadAndTheNextStartsANewOne)
{
    // Fails if an engine from an earlier test still holds the shared thread.
    ASSERT_EQ (MeasuredEq::findDesignThread(), nullptr) << "an engine outlived its test";
    {
        auto first = std::make_unique<MeasuredEq>();
        auto shared = MeasuredEq::findDesignThread();
        ASSERT_NE (shared, nullptr);
        auto second = std::make_unique<MeasuredEq>();
        EXPECT_EQ (MeasuredEq::findDesignThread(), shared);
        // Neither the dropped handle nor the destroyed first engine ends the thread while second
        // still exists.
        shared.reset();
        first.reset();
        EXPECT_NE (MeasuredEq::findDesignThread(), nullptr);
    }
    EXPECT_EQ (MeasuredEq::findDesignThread(), nullptr);

    // Engines from threads of their own, as instances of different hosts would be.
    for (int round = 0; round < 3; ++round)
    {
        std::thread a ([] {
            RealTimeEq eq (eqSetting (5, 5, 5));
            eq.engine.setParameters (eqSetting (5, 8, 5));
            EXPECT_TRUE (waitUntilDesigned (eq.engine));
        });
        // b only creates and destroys an engine, so its lifetime overlaps a's at different moments
        // in each round.
        std::thread b ([] { MeasuredEq passer; });
        a.join();
        b.join();
        // Once both threads have joined, no engine remains and so no design thread should either.
        EXPECT_EQ (MeasuredEq::findDesignThread(), nullptr);
    }
}

TEST (MeasuredEqConcurrent, TheDesignThreadCarriesItsNameAndPriority)
{
    ASSERT_EQ (MeasuredEq::findDesignThread(), nullptr) << "an engine outlived its test";
    // The wait covers a thread from an earlier test that is still ending after its stop bound.
    ASSERT_TRUE (waitUntil ([] { return threadsNamedAsTheDesignThread().empty(); }));
    {
        MeasuredEq engine;
        // The thread names itself as it starts.
        ASSERT_TRUE (waitUntil ([] { return threadsNamedAsTheDesignThread().size() == 1; }));
#if defined(_WIN32)
        // On Windows the design thread runs above normal priority.
        EXPECT_EQ (threadsNamedAsTheDesignThread().front(), THREAD_PRIORITY_ABOVE_NORMAL);
#endif
    }
    EXPECT_TRUE (waitUntil ([] { return threadsNamedAsTheDesignThread().empty(); }));
}

// No design is in flight when the last engine stops the thread, but a thread held up all the
// same (here by its client lock, as a starved one would be) must not hold up the host beyond the
// stop bound, nor crash when it ends on its own later.
TEST (MeasuredEqConcurrent, AHeldUpDesignThreadIsLeftToEndAfterTheStopBound)
{
    ASSERT_TRUE (waitUntil ([] { return threadsNamedAsTheDesignThread().empty(); }));
    // A thread built directly, with a 100 ms stop bound, with no engine holding it.
    auto designThread = std::make_unique<MeasuredEq::DesignThread> (std::chrono::milliseconds (100));
    ASSERT_TRUE (waitUntil ([] { return threadsNamedAsTheDesignThread().size() == 1; }));

    // Within one idle wait, the thread's next pass waits for this lock. The lock belongs to what
    // the thread keeps alive itself.
    auto& clientLock = designThread->getClientLock();
    clientLock.lock();
    // Sleeping 200 ms, past one idle wait, makes sure the thread's next pass is already blocked on
    // the lock.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    std::atomic<bool> stopped { false };
    std::thread stopper ([&] {
        designThread.reset();
        stopped = true;
    });
    // The destructor must return within the polling bound while the thread is still blocked.
    const bool stoppedWhileHeldUp = waitUntil ([&] { return stopped.load(); });
    // Checked before unlocking, to show that the stop returned without the thread having ended.
    const bool stillRunning = threadsNamedAsTheDesignThread().size() == 1;
    clientLock.unlock();
    stopper.join();

    EXPECT_TRUE (stoppedWhileHeldUp);
    EXPECT_TRUE (stillRunning);
    // Once unlocked, the thread must end on its own and its name must disappear.
    EXPECT_TRUE (waitUntil ([] { return threadsNamedAsTheDesignThread().empty(); }));
}
