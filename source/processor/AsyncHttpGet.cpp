#include "processor/AsyncHttpGet.h"

#include <juce_events/juce_events.h>
#include <algorithm>
#include <mutex>
#include <vector>

namespace tarnwick
{
namespace
{
// Fetches that were given up. Their cancellation runs here, on a thread of its own, because the
// network layer's cleanup waits for a name lookup in progress, which can hang for many seconds.
// Deleted once they have ended, or when JUCE shuts down, before the module can go away under them.
class RetiredRequests : private juce::DeletedAtShutdown, private juce::Thread
{
public:
    RetiredRequests() : juce::Thread ("Tarnwick HTTP cleanup") {}

    ~RetiredRequests() override
    {
        // Waits for a cancellation in progress: the thread must not outlive the module's code.
        signalThreadShouldExit();
        notify();
        stopThread (-1);

        for (auto& request : pending)
            request->cancel();
        pending.clear();
        cancelled.clear();
        clearSingletonInstance();
    }

    void add (std::unique_ptr<AsyncHttpGet> request)
    {
        {
            const juce::ScopedLock lock (requestsLock);
            pending.push_back (std::move (request));
        }
        if (! isThreadRunning())
            startThread();
        notify();
    }

    JUCE_DECLARE_SINGLETON (RetiredRequests, false)

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::vector<std::unique_ptr<AsyncHttpGet>> toCancel, ended;
            {
                const juce::ScopedLock lock (requestsLock);
                toCancel.swap (pending);
            }

            for (auto& request : toCancel)
                request->cancel();

            bool waiting = false;
            {
                const juce::ScopedLock lock (requestsLock);
                for (auto& request : toCancel)
                    cancelled.push_back (std::move (request));
                for (auto& request : cancelled)
                    if (request->isFinished())
                        ended.push_back (std::move (request));
                cancelled.erase (std::remove (cancelled.begin(), cancelled.end(), nullptr), cancelled.end());
                waiting = ! cancelled.empty();
            }

            ended.clear(); // joining a thread that has left run() is immediate
            wait (waiting ? 100 : -1);
        }
    }

    juce::CriticalSection requestsLock;
    std::vector<std::unique_ptr<AsyncHttpGet>> pending, cancelled;
};

JUCE_IMPLEMENT_SINGLETON (RetiredRequests)

std::mutex& testOriginLock()
{
    static std::mutex lock;
    return lock;
}

juce::String& plainHttpTestOrigin()
{
    static juce::String origin;
    return origin;
}

// "scheme://host[:port]" of an absolute address, or empty.
juce::String originOf (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");
    if (schemeEnd <= 0)
        return {};
    const auto pathStart = address.indexOfAnyOf ("/?#", schemeEnd + 3);
    return pathStart < 0 ? address : address.substring (0, pathStart);
}

bool hasScheme (const juce::String& address)
{
    const auto colon = address.indexOfChar (':');
    return colon > 0 && address.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}
} // namespace

AsyncHttpGet::AsyncHttpGet (juce::URL urlToFetch, Callback callback)
    : juce::Thread ("Tarnwick HTTP"), url (std::move (urlToFetch)), onDone (std::move (callback))
{
    startThread();
}

AsyncHttpGet::~AsyncHttpGet()
{
    cancel();
    stopThread (4000);
}

void AsyncHttpGet::cancel()
{
    signalThreadShouldExit();
    const juce::ScopedLock lock (streamLock);
    if (currentStream != nullptr)
        currentStream->cancel();
}

void AsyncHttpGet::retire (std::unique_ptr<AsyncHttpGet> request)
{
    if (request == nullptr)
        return;

    // No call into the network layer here: this may be the thread that destroys a processor.
    request->signalThreadShouldExit();
    if (request->isFinished())
        return; // the thread has left run(); joining it is immediate

    RetiredRequests::getInstance()->add (std::move (request));
}

bool AsyncHttpGet::isAllowedAddress (const juce::String& address)
{
    if (address.startsWithIgnoreCase ("https://") && address.length() > 8)
        return true;

    const std::lock_guard<std::mutex> lock (testOriginLock());
    const auto& allowed = plainHttpTestOrigin();
    return allowed.isNotEmpty() && originOf (address).equalsIgnoreCase (allowed);
}

juce::String AsyncHttpGet::resolveLocation (const juce::String& from, const juce::String& location)
{
    const auto target = location.trim();
    if (hasScheme (target))
        return target;
    if (target.startsWith ("//"))
        return from.upToFirstOccurrenceOf ("//", false, false) + target;

    const auto origin = originOf (from);
    if (target.startsWithChar ('/'))
        return origin + target;

    // A relative path replaces the last segment of the sender's path.
    const auto path = from.substring (origin.length()).upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    return origin + path.upToLastOccurrenceOf ("/", true, false) + (path.isEmpty() ? "/" : "") + target;
}

void AsyncHttpGet::allowPlainHttpOriginForTesting (const juce::String& origin)
{
    const std::lock_guard<std::mutex> lock (testOriginLock());
    plainHttpTestOrigin() = origin;
}

void AsyncHttpGet::run()
{
    bool ok = false;
    juce::String body;
    auto address = url;

    // Redirects are followed here, not by the network layer, so that each one is checked.
    for (int redirects = 0; redirects <= maxRedirects && ! threadShouldExit(); ++redirects)
    {
        if (! isAllowedAddress (address.toString (true)))
            break;

        juce::String location;
        const auto outcome = fetch (address, body, location);
        if (outcome != Outcome::redirected)
        {
            ok = outcome == Outcome::succeeded && ! threadShouldExit();
            break;
        }
        address = juce::URL (resolveLocation (address.toString (true), location));
    }
    if (! ok)
        body = {};

    if (! threadShouldExit())
        juce::MessageManager::callAsync ([callback = onDone, ok, body] {
            if (callback)
                callback (ok, body);
        });

    finished = true;
}

AsyncHttpGet::Outcome AsyncHttpGet::fetch (const juce::URL& address, juce::String& body, juce::String& location)
{
    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (timeoutMs);
    stream.withNumRedirectsToFollow (0);

    {
        // Either cancel() sees the stream here, or this sees its stop request.
        const juce::ScopedLock lock (streamLock);
        currentStream = &stream;
        if (threadShouldExit())
            stream.cancel();
    }

    const auto outcome = threadShouldExit() ? Outcome::failed : read (stream, body, location);

    const juce::ScopedLock lock (streamLock);
    currentStream = nullptr;
    return outcome;
}

AsyncHttpGet::Outcome AsyncHttpGet::read (juce::WebInputStream& stream, juce::String& body, juce::String& location)
{
    if (! stream.connect (nullptr))
        return Outcome::failed;

    const auto status = stream.getStatusCode();
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
    {
        location = stream.getResponseHeaders()["Location"];
        return location.isNotEmpty() ? Outcome::redirected : Outcome::failed;
    }

    // An error page is not an answer.
    if (status < 200 || status > 299)
        return Outcome::failed;

    if (stream.getTotalLength() > maxBodyBytes)
        return Outcome::failed;

    juce::MemoryBlock data;
    char chunk[4096];
    while (! threadShouldExit())
    {
        const auto count = stream.read (chunk, (int) sizeof (chunk));
        if (count <= 0)
            break;
        if (data.getSize() + (size_t) count > (size_t) maxBodyBytes)
            return Outcome::failed;
        data.append (chunk, (size_t) count);
    }

    if (stream.isError())
        return Outcome::failed;

    body = juce::String::createStringFromData (data.getData(), (int) data.getSize());
    return Outcome::succeeded;
}
} // namespace tarnwick
