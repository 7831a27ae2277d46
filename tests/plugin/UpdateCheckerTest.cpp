/*
 * Tests the update check and the HTTPS fetch beneath it. Version comparison, reading a reply into
 * a latest version and download address, and redirect resolution are tested from tables. Fetches
 * go to a LocalHttpServer, which an AllowedServer lets talk plain http for its scope, and the
 * tests pump the message queue until a callback or result arrives. Other tests destroy checkers
 * while a request is pending, stalled on the server or, outside Windows, held in a name lookup by
 * the getaddrinfo defined below, and require destruction to return quickly.
 */
#include "processor/UpdateChecker.h"
#include "support/LocalHttpServer.h"
#include "support/MessagePump.h"
#include "support/SmallStack.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#if ! JUCE_WINDOWS
 #include <dlfcn.h>
 #include <netdb.h>
#endif

namespace
{
using tarnwick::AsyncHttpGet;
using tarnwick::UpdateChecker;
using velmora::test::LocalHttpServer;
using velmora::test::pumpMessages;
using velmora::test::pumpUntil;

// The address that the parse table expects in place of a reply's url when that url is missing or
// not lowercase https.
const char* const productPage = "https://tarnwick.audio/velmora";

// Puts entry under the checker's own key, beside another product's entry whose 9.9.9 must never be
// reported.
std::string versionsDocument (const std::string& entry)
{
    return R"({"otherproduct": {"version": "9.9.9", "url": "https://example.com/o"}, "velmora": )" + entry + "}";
}

// Nothing listens here, so a checker made for its parsing alone gets no answer of its own.
const juce::URL refusedAddress ("https://127.0.0.1:9/plugin-versions.json");

// Lets the fetches talk plain http to one local server for a scope.
struct AllowedServer
{
    // Opens plain http to the server's base address and clears the allowance with an empty value
    // on destruction, so it ends with the scope even when an assertion returns early.
    explicit AllowedServer (const LocalHttpServer& server) { AsyncHttpGet::allowPlainHttpOriginForTesting (server.baseAddress()); }
    ~AllowedServer() { AsyncHttpGet::allowPlainHttpOriginForTesting ({}); }
};

struct FetchResult
{
    bool ok = false;
    juce::String body;
};

// Pumps messages for up to 10 s until the callback fills result; an empty optional means the
// callback never ran in time. The request is destroyed on return, before result.
std::optional<FetchResult> fetchOnce (const juce::URL& url)
{
    std::optional<FetchResult> result;
    AsyncHttpGet request (url, [&] (bool ok, juce::String body) { result = FetchResult { ok, body }; });
    pumpUntil ([&] { return result.has_value(); }, std::chrono::milliseconds (10000));
    return result;
}

TEST (UpdateVersionCompare, DottedNumericComparison)
{
    struct Case
    {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // clang-format off
    const Case cases[] = {
        { "1.0.10", "1.0.1", true },
        { "1.1", "1.0.1", true },
        { "2", "1.0.1", true },
        { "1.0.1.1", "1.0.1", true },
        { "1.0.1", "1.0.1", false },
        { "1.0", "1.0.1", false },
        { "1.0.1-beta", "1.0.1", false },
        { "v1.2.0", "1.0.1", false },
        { "1.0.1.0", "1.0.1", false },
        { "1..2", "1.0.1", true },  // empty part reads 0, then 2 > 1
        { "1.0.+2", "1.0.1", true }, // a sign is allowed, as atol takes it
        { " 1.0. 2", "1.0.1", true },
        { "1.0.-1", "1.0.1", false },
        { "0.9.99", "1.0.1", false },
        { "1.0.99999999999999999999999", "1.0.1", true }, // saturates instead of overflowing
        { "1.0.1", "1.0.0", true },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (UpdateChecker::isNewerVersion (c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// Gives canned bodies straight to onResponse, each on a fresh checker whose own address refuses
// connections. Only an ok reply with the checker's own entry and a version newer than 1.0.1 sets a
// latest version. Its url is kept only when it is lowercase https; otherwise the product page is
// used, and every other reply leaves both empty.
TEST (UpdateCheckerResponse, TakesOnlyANewerVersionOfItsOwnEntry)
{
    struct Case
    {
        std::string body;
        bool ok;
        const char* latest;
        const char* url;
    };
    const Case cases[] = {
        { versionsDocument (R"({"version": "1.2.0", "url": "https://dl.example.com/v"})"), true, "1.2.0", "https://dl.example.com/v" },
        { versionsDocument (R"({"version": "1.2.0", "url": "http://dl.example.com/v"})"), true, "1.2.0", productPage },
        { versionsDocument (R"({"version": "1.2.0", "url": "HTTPS://dl.example.com/v"})"), true, "1.2.0", productPage },
        { versionsDocument (R"({"version": "1.2.0"})"), true, "1.2.0", productPage },
        { versionsDocument (R"({"version": 2, "url": "https://dl.example.com/v"})"), true, "2", "https://dl.example.com/v" },
        { versionsDocument (R"({"version": "1.2.0", "url": "https://dl.example.com/v"})"), false, "", "" },
        { versionsDocument (R"({"version": "1.0.1", "url": "https://dl.example.com/v"})"), true, "", "" },
        { versionsDocument (R"({"version": "1.0", "url": "https://dl.example.com/v"})"), true, "", "" },
        { versionsDocument (R"({"url": "https://dl.example.com/v"})"), true, "", "" },
        { versionsDocument (R"("1.2.0")"), true, "", "" },
        { R"({"otherproduct": {"version": "9.9.9"}})", true, "", "" },
        { R"([{"velmora": {"version": "9.9.9"}}])", true, "", "" },
        { R"({"velmora": {"version": "9.9.9")", true, "", "" },
        { "<html>Not found</html>", true, "", "" },
        { "", true, "", "" },
        // Within the size cap, but nested far past what the reader's recursion survives.
        { std::string (65536, '['), true, "", "" },
        { R"({"velmora": )" + std::string (30000, '[') + "}", true, "", "" },
        { versionsDocument (R"({"version": "1.2.0", "url": "https://dl.example.com/[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})"), true, "1.2.0", "https://dl.example.com/[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[" },
    };

    for (const auto& c : cases)
    {
        UpdateChecker checker ("velmora", "1.0.1", refusedAddress);
        // Parsing runs on a small stack, so the deeply nested bodies must be turned down before
        // recursion exhausts it.
        velmora::test::runOnSmallStack ([&] { checker.onResponse (c.ok, c.body); });
        EXPECT_EQ (checker.getLatestVersion(), c.latest) << c.body;
        EXPECT_EQ (checker.getUpdateUrl(), c.url) << c.body;
        // A reply never changes the current version.
        EXPECT_EQ (checker.getCurrentVersion(), "1.0.1");
    }
}

// Replies of 200 and 204, with or without a length and up to maxBodyBytes, are ok and return their
// exact body. Error statuses, a redirect without a location and bodies past the cap fail.
TEST (AsyncHttpGet, OnlyCompleteSuccessfulRepliesAreOk)
{
    LocalHttpServer server;
    ASSERT_TRUE (server.isListening());
    const AllowedServer allowed (server);

    const std::string document = versionsDocument (R"({"version": "1.2.0"})");
    // nearCap is padded to exactly maxBodyBytes; overCap is maxBodyBytes longer than the document,
    // so it is past the cap.
    const std::string nearCap = document + std::string (AsyncHttpGet::maxBodyBytes - document.size(), ' ');
    const std::string overCap = document + std::string (AsyncHttpGet::maxBodyBytes, ' ');

    struct Case
    {
        const char* name;
        LocalHttpServer::Reply reply;
        bool ok;
    };
    const Case cases[] = {
        { "200", { 200, document }, true },
        { "204 empty", { 204, "" }, true },
        { "200 without length", { 200, document, false }, true },
        { "200 at the size cap", { 200, nearCap }, true },
        { "404", { 404, document }, false },
        { "500", { 500, document }, false },
        { "301 without location", { 301, document }, false },
        { "200 over the cap", { 200, overCap }, false },
        { "200 over the cap without length", { 200, overCap, false }, false },
    };

    for (const auto& c : cases)
    {
        server.setReply (c.reply);
        const auto result = fetchOnce (server.url());
        ASSERT_TRUE (result.has_value()) << c.name;
        EXPECT_EQ (result->ok, c.ok) << c.name;
        // A failed fetch hands back an empty body even when the server sent one.
        EXPECT_EQ (result->body, c.ok ? juce::String (c.reply.body) : juce::String()) << c.name;
    }
    // The request line checked is that of the last case served.
    EXPECT_TRUE (server.lastRequestLine().startsWith ("GET /plugin-versions.json HTTP/1.1"));
}

TEST (AsyncHttpGet, RefusedConnectionFails)
{
    // Nothing listens at this address, yet the callback must still run, with ok false.
    const auto result = fetchOnce (refusedAddress);
    ASSERT_TRUE (result.has_value());
    EXPECT_FALSE (result->ok);
}

// A reply to serve, with the latest version and address the checker must be left with.
struct ServedCase
{
    const char* name;
    LocalHttpServer::Reply reply;
    const char* latest;
    const char* url;
};

TEST (UpdateChecker, FindsNewerVersionOnServer)
{
    LocalHttpServer server;
    const AllowedServer allowed (server);
    server.setReply ({ 200, versionsDocument (R"({"version": "1.0.10", "url": "https://dl.example.com/v"})") });
    UpdateChecker checker ("velmora", "1.0.1", server.url());
    // Nothing is called here: the checker starts its own fetch on construction, and 1.0.10 beats
    // 1.0.1.
    EXPECT_TRUE (pumpUntil ([&] { return checker.getLatestVersion().isNotEmpty(); }, std::chrono::milliseconds (10000)));
    EXPECT_EQ (checker.getLatestVersion(), "1.0.10");
    EXPECT_EQ (checker.getUpdateUrl(), "https://dl.example.com/v");
}

TEST (UpdateChecker, IgnoresAnswersThatAreNotANewerVersion)
{
    LocalHttpServer server;
    const AllowedServer allowed (server);
    const std::string newer = versionsDocument (R"({"version": "1.2.0", "url": "https://dl.example.com/v"})");
    // What the parse table cannot show: replies that carry a newer document but are no answer.
    const ServedCase cases[] = {
        { "404 with a document", { 404, newer }, "", "" },
        { "500 with a document", { 500, newer }, "", "" },
        { "oversized", { 200, newer + std::string (AsyncHttpGet::maxBodyBytes, ' '), false }, "", "" },
    };
    for (const auto& c : cases)
    {
        server.setReply (c.reply);
        // Counting requests before the checker exists shows when its own request has reached the
        // server. The 300 ms of pumping after that gives a posted result time to run before the
        // check that nothing was kept.
        const auto served = server.requestCount();
        UpdateChecker checker ("velmora", "1.0.1", server.url());
        ASSERT_TRUE (pumpUntil ([&] { return server.requestCount() > served; }, std::chrono::milliseconds (10000))) << c.name;
        pumpMessages (std::chrono::milliseconds (300));
        EXPECT_EQ (checker.getLatestVersion(), "") << c.name;
        EXPECT_EQ (checker.getUpdateUrl(), "") << c.name;
    }
}

// Destroys each checker on another thread after the server has answered, when its result may be
// posted but not yet run. The pumping afterward then runs any such result with its checker gone.
// An extra wait of 0 to 4 ms moves destruction across that window over 20 rounds.
TEST (UpdateChecker, DestroyedOnAnotherThreadWhileResultIsPosted)
{
    LocalHttpServer server;
    const AllowedServer allowed (server);
    server.setReply ({ 200, versionsDocument (R"({"version": "1.2.0"})") });

    for (int i = 0; i < 20; ++i)
    {
        const auto served = server.requestCount();
        auto checker = std::make_unique<UpdateChecker> ("velmora", "1.0.1", server.url());
        // Let the reply arrive and be posted, but do not run it yet.
        while (server.requestCount() == served)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::this_thread::sleep_for (std::chrono::milliseconds (i % 5));
        // join ensures destruction has finished before pumping begins.
        std::thread ([&checker] { checker.reset(); }).join();
        pumpMessages (std::chrono::milliseconds (20));
    }
}

TEST (UpdateChecker, SilentServerNeverHoldsUpDestruction)
{
    LocalHttpServer server;
    const AllowedServer allowed (server);
    server.setReply ({ 200, {}, true, true });

    std::chrono::steady_clock::duration destroying {};
    // Even rounds destroy the checker at once; odd rounds destroy it only after its request has
    // reached the server. The 100 destructions must total under 3 s.
    for (int i = 0; i < 100; ++i)
    {
        const auto served = server.requestCount();
        auto checker = std::make_unique<UpdateChecker> ("velmora", "1.0.1", server.url());
        // Every second checker lives until its request is waiting on the server.
        if (i % 2 == 1)
            pumpUntil ([&] { return server.requestCount() > served; }, std::chrono::milliseconds (2000));

        const auto start = std::chrono::steady_clock::now();
        checker.reset();
        destroying += std::chrono::steady_clock::now() - start;
    }

    // Joining each stalled read takes a good part of a second; fifty of them would take many.
    EXPECT_LT (destroying, std::chrono::seconds (3));
    // The 50 odd rounds each waited for their request, so fewer than 50 requests would mean those
    // waits timed out.
    EXPECT_GE (server.requestCount(), 50);
}
} // namespace

namespace
{
TEST (AsyncHttpGet, FetchesHttpsOnlyAndFollowsRedirectsOnlyToHttps)
{
    LocalHttpServer server, plainServer;
    const AllowedServer allowed (server);
    server.setReplyFor ("/moved", { 200, "moved here" });
    plainServer.setReply ({ 200, "from a plain http server" });

    // The first request already: plain http is never fetched.
    const auto direct = fetchOnce (plainServer.url());
    ASSERT_TRUE (direct.has_value());
    EXPECT_FALSE (direct->ok);
    EXPECT_EQ (plainServer.requestCount(), 0);

    const struct
    {
        const char* name;
        std::string location;
        bool ok;
    } cases[] = {
        { "same server, absolute path", "/moved", true },
        { "same server, full address", server.baseAddress().toStdString() + "/moved", true },
        { "same server, relative path", "moved", true },
        { "plain http elsewhere", plainServer.url().toString (true).toStdString(), false },
        { "a file", "file:///etc/hostname", false },
        { "another scheme", "ftp://127.0.0.1:9/plugin-versions.json", false },
        { "back to itself forever", "/plugin-versions.json", false },
    };

    for (const auto& c : cases)
    {
        // A 302 pointing at this case's location. Only targets on the allowed server succeed, with
        // the body served at /moved.
        server.setReply ({ 302, "", true, false, c.location });
        const auto served = server.requestCount();
        const auto result = fetchOnce (server.url());
        ASSERT_TRUE (result.has_value()) << c.name;
        EXPECT_EQ (result->ok, c.ok) << c.name;
        EXPECT_EQ (result->body, c.ok ? juce::String ("moved here") : juce::String()) << c.name;
        if (c.location == "/plugin-versions.json")
        {
            // The first request plus one for each redirect allowed before the fetch gives up.
            EXPECT_EQ (server.requestCount() - served, AsyncHttpGet::maxRedirects + 1);
        }
    }
    // Still no request, even from the case that redirected to this server.
    EXPECT_EQ (plainServer.requestCount(), 0);
}

// resolveLocation on its own. A scheme-relative target takes https, a path starting with / keeps
// host and port, and a relative name replaces the last path segment, ignoring a query even when it
// holds a slash. The last case shows that resolving keeps http; it is the fetch that refuses it.
TEST (AsyncHttpGet, ResolvesRedirectTargets)
{
    const struct
    {
        const char* from;
        const char* location;
        const char* resolved;
    } cases[] = {
        { "https://a.example/dir/doc.json", "https://b.example/x", "https://b.example/x" },
        { "https://a.example/dir/doc.json", "//b.example/x", "https://b.example/x" },
        { "https://a.example:8443/dir/doc.json", "/x?y=1", "https://a.example:8443/x?y=1" },
        { "https://a.example/dir/doc.json?q=/z", "other.json", "https://a.example/dir/other.json" },
        { "https://a.example", "x", "https://a.example/x" },
        { "https://a.example/doc", "http://a.example/doc", "http://a.example/doc" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AsyncHttpGet::resolveLocation (c.from, c.location), c.resolved) << c.location;
}
} // namespace

#if ! JUCE_WINDOWS
// Windows resolves names inside WinINet, where a test program cannot put a stand-in resolver.

// A resolver that never answers for one made-up host: a lookup of it blocks until the test lets
// it go (or 20 s pass), as a dead name server would. Every other name goes to the C library.
namespace
{
// Lookups of this name block in the getaddrinfo below.
constexpr const char* hangingHost = "never-answers.velmora.test";

// Shared by the getaddrinfo below and the test. lookups counts hanging lookups begun and released
// lets them return; both are guarded by lock and announced through wake.
struct HangingResolver
{
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    int lookups = 0;
};

// A function-local static, built on first use from whichever thread calls first, and kept until
// the program ends for a lookup still waiting.
HangingResolver& hangingResolver()
{
    static HangingResolver resolver;
    return resolver;
}
} // namespace

// Defined in the test program, so on these platforms calls to getaddrinfo bind here ahead of the C
// library's. A lookup of the hanging host counts itself, wakes the test and waits up to 20 s for
// release. It then returns EAI_AGAIN, the temporary-failure code, so a late answer is still a
// failure.
extern "C" int getaddrinfo (const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    if (node != nullptr && std::strcmp (node, hangingHost) == 0)
    {
        auto& resolver = hangingResolver();
        std::unique_lock<std::mutex> lock (resolver.lock);
        ++resolver.lookups;
        resolver.wake.notify_all();
        resolver.wake.wait_for (lock, std::chrono::seconds (20), [&] { return resolver.released; });
        return EAI_AGAIN;
    }

    using Lookup = int (*) (const char*, const char*, const struct addrinfo*, struct addrinfo**);
    // RTLD_NEXT finds the next definition of the name after this one, the C library's; it is
    // looked up once and kept.
    static const auto next = reinterpret_cast<Lookup> (dlsym (RTLD_NEXT, "getaddrinfo"));
    return next (node, service, hints, result);
}

namespace
{
TEST (UpdateChecker, HangingNameLookupNeverHoldsUpDestruction)
{
    // A proxy would do the lookup instead of this process.
    const velmora::test::ScopedEnvironment noProxy ("https_proxy", std::nullopt), noProxyUpper ("HTTPS_PROXY", std::nullopt),
        noAllProxy ("all_proxy", std::nullopt), noAllProxyUpper ("ALL_PROXY", std::nullopt);

    // The resolver is static, so its state is reset before the checker starts its lookup.
    auto& resolver = hangingResolver();
    {
        const std::lock_guard<std::mutex> lock (resolver.lock);
        resolver.released = false;
        resolver.lookups = 0;
    }

    auto checker = std::make_unique<UpdateChecker> ("velmora", "1.0.1", juce::URL (juce::String ("https://") + hangingHost + "/plugin-versions.json"));
    {
        std::unique_lock<std::mutex> lock (resolver.lock);
        // Waits up to 10 s until the checker's lookup has entered getaddrinfo above, so
        // destruction happens while the lookup hangs.
        ASSERT_TRUE (resolver.wake.wait_for (lock, std::chrono::seconds (10), [&] { return resolver.lookups > 0; }));
    }

    const auto start = std::chrono::steady_clock::now();
    checker.reset();
    const auto destroying = std::chrono::steady_clock::now() - start;

    {
        const std::lock_guard<std::mutex> lock (resolver.lock);
        // Released only after timing, so the lookup stays blocked through the whole destruction.
        // Releasing it then lets that thread end instead of waiting out 20 s.
        resolver.released = true;
    }
    resolver.wake.notify_all();

    // The lookup still hangs; only the cleanup thread may wait for it.
    EXPECT_LT (destroying, std::chrono::seconds (2));
}
} // namespace
#endif
