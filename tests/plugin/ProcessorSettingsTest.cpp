/*
 * Tests processor behaviour that reaches outside the audio path. It covers the update check
 * against a local HTTP server, how fast processors are destroyed while their requests stall, and
 * how live instances pick up hand edits of the settings file. A scoped helper points the update
 * checker at the local server for one scope, and the settings test redirects the file through an
 * environment variable. Results arrive asynchronously, so each test pumps the message loop with a
 * timeout until the expected state appears.
 */
#include "processor/Settings.h"
#include "processor/VelmoraProcessor.h"
#include "support/LocalHttpServer.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
using velmora::VelmoraProcessor;
using velmora::test::LocalHttpServer;
using velmora::test::pumpUntil;

// Points the processors' update checks at a local server for one scope.
struct ScopedUpdateServer
{
    explicit ScopedUpdateServer (const LocalHttpServer& server) { tarnwick::UpdateChecker::setServerForTesting (server.baseAddress()); }
    // Passing an empty address on destruction ends the redirect together with this object.
    ~ScopedUpdateServer() { tarnwick::UpdateChecker::setServerForTesting ({}); }
};

TEST (ProcessorUpdateCheck, ShowsNewerVersionFromServer)
{
    LocalHttpServer server;
    // The reply is status 200 with a JSON body keyed by product name, carrying a version and a
    // download address.
    server.setReply ({ 200, R"({"velmora": {"version": "1.1", "url": "https://dl.example.com/velmora"}})" });
    const ScopedUpdateServer redirect (server);

    VelmoraProcessor processor;
    EXPECT_EQ (processor.updateChecker.getCurrentVersion(), "1.0.1");
    // The check starts on construction and completes in the background, so the loop is pumped for
    // up to ten seconds until a latest version appears.
    ASSERT_TRUE (pumpUntil ([&] { return processor.updateChecker.getLatestVersion().isNotEmpty(); },
                            std::chrono::milliseconds (10000)));
    EXPECT_EQ (processor.updateChecker.getLatestVersion(), "1.1");
    EXPECT_EQ (processor.updateChecker.getUpdateUrl(), "https://dl.example.com/velmora");
    // This confirms the path the checker requests, and the trailing space rules out a longer path
    // with the same start.
    EXPECT_TRUE (server.lastRequestLine().startsWith ("GET /plugin-versions.json "));
}

TEST (ProcessorUpdateCheck, SilentServerDoesNotHoldUpClosingAProject)
{
    LocalHttpServer server;
    // The comment below relies on these flags: with them the server holds each request without
    // answering, so all hundred checks stay blocked.
    server.setReply ({ 200, {}, true, true });
    const ScopedUpdateServer redirect (server);

    constexpr int count = 100;
    std::vector<std::unique_ptr<VelmoraProcessor>> processors;
    for (int i = 0; i < count; ++i)
        processors.push_back (std::make_unique<VelmoraProcessor>());

    // Every request is now stalled on the server.
    ASSERT_TRUE (pumpUntil ([&] { return server.requestCount() >= count; }, std::chrono::milliseconds (20000)));

    // Only the destruction of all hundred processors is timed, after every request is known to be
    // stalled.
    const auto start = std::chrono::steady_clock::now();
    processors.clear();
    const auto destroying = std::chrono::steady_clock::now() - start;

    // Joining each stalled read takes a good part of a second; a hundred of them would take many.
    EXPECT_LT (destroying, std::chrono::seconds (5));
}

TEST (ProcessorSettingsWatcher, InstancesFollowHandEditWithinAboutASecond)
{
    velmora::test::TemporaryFolder folder;
    const auto file = folder.getFile().getChildFile ("settings.json");
    // For this scope the settings path comes from the environment variable and points into the
    // temporary folder.
    velmora::test::ScopedEnvironment redirect ("VELMORA_SETTINGS_FILE", file.getFullPathName());

    const bool flagBefore = velmora::namHybridEnabled().load();
    // False is written to the file first, so the watchers start from a known value that the edit
    // then changes.
    velmora::namHybridEnabled() = false;
    velmora::saveSettings();

    {
        VelmoraProcessor first, second;
        // Pumping for 200 ms gives both instances time to start watching before the file is
        // edited.
        velmora::test::pumpMessages (std::chrono::milliseconds (200));

        ASSERT_TRUE (file.replaceWithText (R"({"namHybrid": true})", false, false, nullptr));
        // The 1.5 s limit is the promised "about a second" plus some margin for the watcher's
        // polling.
        EXPECT_TRUE (pumpUntil ([] { return velmora::namHybridEnabled().load(); }, std::chrono::milliseconds (1500)));

        // An object without the namHybrid key loads as false, so this edit should flip the flag
        // back.
        ASSERT_TRUE (file.replaceWithText ("{}", false, false, nullptr));
        EXPECT_TRUE (pumpUntil ([] { return ! velmora::namHybridEnabled().load(); }, std::chrono::milliseconds (1500)));
    }

    // The flag is process-wide, so the value found at the start is put back for later tests.
    velmora::namHybridEnabled() = flagBefore;
}
} // namespace
