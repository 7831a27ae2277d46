#include "processor/AsyncHttpGet.h"

#include <juce_events/juce_events.h>
#include <vector>

namespace tarnwick
{
namespace
{
// Cancelled fetches that may still be inside the network layer. Deleted once they have ended,
// or when JUCE shuts down, before the module can go away under them.
class RetiredRequests : private juce::DeletedAtShutdown
{
public:
    ~RetiredRequests() override
    {
        const juce::ScopedLock lock (requestsLock);
        for (auto& request : requests)
            request->cancel();
        requests.clear();
        clearSingletonInstance();
    }

    void add (std::unique_ptr<AsyncHttpGet> request)
    {
        const juce::ScopedLock lock (requestsLock);
        requests.erase (std::remove_if (requests.begin(),
                                        requests.end(),
                                        [] (const auto& r) { return r->isFinished(); }),
                        requests.end());
        requests.push_back (std::move (request));
    }

    JUCE_DECLARE_SINGLETON (RetiredRequests, false)

private:
    juce::CriticalSection requestsLock;
    std::vector<std::unique_ptr<AsyncHttpGet>> requests;
};

JUCE_IMPLEMENT_SINGLETON (RetiredRequests)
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

    request->cancel();
    if (request->isFinished())
        return; // the thread has left run(); joining it is immediate

    RetiredRequests::getInstance()->add (std::move (request));
}

void AsyncHttpGet::run()
{
    bool ok = false;
    juce::String body;
    {
        juce::WebInputStream stream (url, false);
        stream.withConnectionTimeout (timeoutMs);

        {
            // Either cancel() sees the stream here, or this sees its stop request.
            const juce::ScopedLock lock (streamLock);
            currentStream = &stream;
            if (threadShouldExit())
                stream.cancel();
        }

        if (! threadShouldExit())
            ok = fetch (stream, body) && ! threadShouldExit();

        const juce::ScopedLock lock (streamLock);
        currentStream = nullptr;
    }

    if (! threadShouldExit())
        juce::MessageManager::callAsync ([callback = onDone, ok, body] {
            if (callback)
                callback (ok, body);
        });

    finished = true;
}

bool AsyncHttpGet::fetch (juce::WebInputStream& stream, juce::String& body)
{
    if (! stream.connect (nullptr))
        return false;

    // An error page is not an answer.
    const auto status = stream.getStatusCode();
    if (status < 200 || status > 299)
        return false;

    if (stream.getTotalLength() > maxBodyBytes)
        return false;

    juce::MemoryBlock data;
    char chunk[4096];
    while (! threadShouldExit())
    {
        const auto count = stream.read (chunk, (int) sizeof (chunk));
        if (count <= 0)
            break;
        if (data.getSize() + (size_t) count > (size_t) maxBodyBytes)
            return false;
        data.append (chunk, (size_t) count);
    }

    if (stream.isError())
        return false;

    body = juce::String::createStringFromData (data.getData(), (int) data.getSize());
    return true;
}
} // namespace tarnwick
