/*
 * Tests the process-wide registry of processors: instance numbering, the console order read from
 * each processor's state, track display names, and listener notification, including under several
 * threads. The fixture checks that the registry holds no instance before and after each test, so
 * every processor a test creates must be destroyed by its end, worker threads included. Order is
 * set by writing the consoleOrder property into a processor's state tree. The registry's sort key
 * puts unordered instances after ordered ones by adding 100000 to their instance number. A
 * RegistryProbe's instances count shows how many instance notifications reached it.
 */
#include "processor/ConsoleRegistry.h"
#include "processor/VelmoraProcessor.h"
#include "support/MessagePump.h"
#include "support/RegistryProbe.h"
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace
{
using velmora::ConsoleRegistry;
using velmora::VelmoraProcessor;
using Processors = std::vector<VelmoraProcessor*>;

class ConsoleRegistryTest : public ::testing::Test
{
protected:
    // An instance left over from another test would skew every order and count check below, so the
    // test stops at once.
    void SetUp() override { ASSERT_TRUE (ConsoleRegistry::getInstances().empty()); }
    void TearDown() override { EXPECT_TRUE (ConsoleRegistry::getInstances().empty()); }
};

// Writes into the state tree with no undo manager; the tests pass both numbers and text, since a
// restored state may hold the order as a string.
void setOrder (VelmoraProcessor& processor, const juce::var& order)
{
    processor.parameters.state.setProperty ("consoleOrder", order, nullptr);
}
} // namespace

TEST_F (ConsoleRegistryTest, NumbersGrowAndAreNeverReused)
{
    velmora::test::RegistryProbe probe;
    auto first = std::make_unique<VelmoraProcessor>();
    auto second = std::make_unique<VelmoraProcessor>();
    // Each new processor's number is one above the last one handed out.
    EXPECT_EQ (second->getInstanceNumber(), first->getInstanceNumber() + 1);
    EXPECT_EQ (probe.instances, 2); // told synchronously

    first.reset();
    // Destruction notifies too, so two creations plus one removal make 3.
    EXPECT_EQ (probe.instances, 3);
    EXPECT_EQ (ConsoleRegistry::getInstances(), Processors { second.get() });

    VelmoraProcessor third;
    // third does not take first's freed number; it follows second.
    EXPECT_EQ (third.getInstanceNumber(), second->getInstanceNumber() + 1);
    // Registration order is kept: the survivor first, then the newest.
    EXPECT_EQ (ConsoleRegistry::getInstances(), (Processors { second.get(), &third }));
}

TEST_F (ConsoleRegistryTest, ConsoleOrderFollowsTheUsersReordering)
{
    VelmoraProcessor a, b, c;
    // With no consoleOrder set, instances sort in registration order.
    EXPECT_EQ (ConsoleRegistry::getOrderedInstances(), (Processors { &a, &b, &c }));

    // The user drags the last to the front; the editor rewrites every position.
    setOrder (c, 0);
    setOrder (a, 1);
    setOrder (b, 2);
    // Each key is now its explicit position 0, 1 or 2, which gives c, a, b.
    EXPECT_EQ (ConsoleRegistry::getOrderedInstances(), (Processors { &c, &a, &b }));

    VelmoraProcessor late;
    EXPECT_EQ (ConsoleRegistry::getOrderedInstances(), (Processors { &c, &a, &b, &late }));
    // An instance without consoleOrder sorts by its number plus 100000, after any position below
    // 100000.
    EXPECT_DOUBLE_EQ (ConsoleRegistry::consoleSortKey (late), late.getInstanceNumber() + 100000.0);
}

TEST_F (ConsoleRegistryTest, SortKeys)
{
    VelmoraProcessor a, b, c, d;
    setOrder (a, "3"); // restored from a state block as text
    setOrder (b, 1);
    setOrder (c, 1); // a tie keeps registration order
    // d has no order and sorts after every ordered instance below 100000

    EXPECT_DOUBLE_EQ (ConsoleRegistry::consoleSortKey (a), 3.0);
    // Keys are b 1, c 1, a 3 and d its number plus 100000; the tie between b and c falls to
    // registration order.
    EXPECT_EQ (ConsoleRegistry::getOrderedInstances(), (Processors { &b, &c, &a, &d }));

    // 200000 exceeds d's key as long as d's number stays below 100000, so b moves to the end.
    setOrder (b, 200000); // beyond the unordered range
    EXPECT_EQ (ConsoleRegistry::getOrderedInstances(), (Processors { &c, &a, &d, &b }));
}

TEST_F (ConsoleRegistryTest, TrackDisplayNames)
{
    const struct
    {
        const char* userName;
        const char* hostName;
        int index;
        const char* expected;
    } cases[] = {
        { "", "", 0, "Track 1" },
        { "", "", 6, "Track 7" },
        { "", "Bass", 0, "Bass" },
        { "Lead", "Bass", 2, "Lead" },
        { "Lead", "", 2, "Lead" },
    };

    // A user name beats the host name, which beats the fallback of Track plus the index plus one;
    // index 6 gives Track 7.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        VelmoraProcessor processor;
        // An empty user name leaves trackName unset, so the absent-property path is what runs.
        if (*c.userName != 0)
            processor.parameters.state.setProperty ("trackName", c.userName, nullptr);
        juce::AudioProcessor::TrackProperties properties;
        properties.name = c.hostName;
        processor.updateTrackProperties (properties);
        EXPECT_EQ (processor.getTrackDisplayName (c.index), c.expected);
    }
}

TEST_F (ConsoleRegistryTest, ListenerChangesDuringAPass)
{
    // Each removes the other: whichever runs first, the other is skipped.
    struct Remover : ConsoleRegistry::Listener
    {
        ConsoleRegistry::Listener* other = nullptr;
        int calls = 0;
        void instancesChanged() override
        {
            ++calls;
            ConsoleRegistry::removeListener (other);
        }
        void trackNamesChanged() override {}
    };
    Remover first, second;
    first.other = &second;
    second.other = &first;
    ConsoleRegistry::addListener (&first);
    ConsoleRegistry::addListener (&second);
    ConsoleRegistry::addListener (&first); // added once only
    ConsoleRegistry::notifyInstancesChanged();
    // Whichever listener runs first removes the other before its turn, so exactly one call
    // happens.
    EXPECT_EQ (first.calls + second.calls, 1);
    ConsoleRegistry::removeListener (&first);
    ConsoleRegistry::removeListener (&second);

    // A listener added during a pass is not called in it.
    struct Adder : ConsoleRegistry::Listener
    {
        std::unique_ptr<velmora::test::RegistryProbe> added;
        void instancesChanged() override { added = std::make_unique<velmora::test::RegistryProbe>(); }
        void trackNamesChanged() override {}
    } adder;
    ConsoleRegistry::addListener (&adder);
    ConsoleRegistry::notifyInstancesChanged();
    ConsoleRegistry::removeListener (&adder);
    ASSERT_NE (adder.added, nullptr);
    // The probe created inside the pass saw none of it, so it was not called in that pass.
    EXPECT_EQ (adder.added->instances, 0);
}

// Several host threads create and destroy instances while listeners come and go.
TEST_F (ConsoleRegistryTest, ConcurrentCreateDestroyAndListeners)
{
    constexpr int threads = 4;
    constexpr int rounds = 25;
    std::mutex numbersLock;
    std::multiset<int> numbers;
    std::atomic<bool> running { true };
    velmora::test::RegistryProbe probe;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&] {
            for (int r = 0; r < rounds; ++r)
            {
                auto a = std::make_unique<VelmoraProcessor>();
                auto b = std::make_unique<VelmoraProcessor>();
                {
                    const std::lock_guard<std::mutex> lock (numbersLock);
                    numbers.insert (a->getInstanceNumber());
                    numbers.insert (b->getInstanceNumber());
                }
                // Only the pointers are checked: a snapshot taken while other threads add and
                // remove instances must never hold null.
                for (auto* p : ConsoleRegistry::getOrderedInstances())
                    EXPECT_NE (p, nullptr);
                // b dies at the end of the round, so each round makes two creations and two
                // destructions.
                a.reset();
            }
        });
    // Each pass constructs and destroys a probe, adding and removing a listener while other
    // threads notify.
    std::thread listenerChurn ([&] {
        while (running)
        {
            velmora::test::RegistryProbe passing;
            ConsoleRegistry::notifyTrackNamesChanged();
        }
    });

    for (auto& worker : workers)
        worker.join();
    running = false;
    listenerChurn.join();

    // 4 threads times 25 rounds times 2 gives 200 numbers, and the set comparison shows none
    // repeated.
    EXPECT_EQ (numbers.size(), static_cast<size_t> (threads * rounds * 2));
    EXPECT_EQ (std::set<int> (numbers.begin(), numbers.end()).size(), numbers.size());
    // Each round notifies four times, so 400 in all; this probe stays registered the whole time.
    EXPECT_EQ (probe.instances, threads * rounds * 4);
}

// The host renames the track on its thread while the message thread builds display names.
TEST_F (ConsoleRegistryTest, ConcurrentTrackNameExchange)
{
    VelmoraProcessor processor;
    std::thread host ([&] {
        for (int i = 0; i < 300; ++i)
        {
            juce::AudioProcessor::TrackProperties properties;
            properties.name = (i % 2 == 0) ? "Bass" : "A much longer track name than the first";
            processor.updateTrackProperties (properties);
        }
    });
    // These reads race the host thread's renames.
    for (int i = 0; i < 3000; ++i)
    {
        const auto name = processor.getTrackDisplayName (0);
        // A name torn between the two writes would match none of the three.
        ASSERT_TRUE (name == "Track 1" || name == "Bass" || name == "A much longer track name than the first") << name;
    }
    host.join();
    velmora::test::pumpMessages (std::chrono::milliseconds (100)); // the posted notifications
}
