#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick
{
// One HTTP GET on a thread of its own; the result is posted to the message thread.
// Only a 2xx reply whose body fits in maxBodyBytes counts as a success. Only https addresses
// are fetched, and redirects are followed only to https addresses.
class AsyncHttpGet : public juce::Thread
{
public:
    using Callback = std::function<void (bool ok, juce::String body)>;

    static constexpr int maxBodyBytes = 64 * 1024;
    static constexpr int maxRedirects = 5;

    AsyncHttpGet (juce::URL url, Callback onDone);
    // Cancels and joins (at most 4 s); the callback is not posted after this.
    ~AsyncHttpGet() override;

    void run() override;

    // Asks the fetch to stop and breaks off a blocked connect or read, without waiting for the
    // thread. The network layer may still wait here for a name lookup in progress.
    void cancel();

    bool isFinished() const noexcept { return finished.load(); }

    // Lets the fetch end in the background, so that the caller never waits on a slow network or
    // a name lookup: the cancellation runs on a cleanup thread. What is still running is joined
    // when JUCE shuts down.
    static void retire (std::unique_ptr<AsyncHttpGet> request);

    // Whether an address may be fetched: https, or the origin allowed for tests.
    static bool isAllowedAddress (const juce::String& address);
    // The absolute address a Location header names, seen from the address that sent it.
    static juce::String resolveLocation (const juce::String& from, const juce::String& location);

    // Lets plain http to one origin ("http://127.0.0.1:1234") through, for tests against a local
    // server; an empty origin allows https only again.
    static void allowPlainHttpOriginForTesting (const juce::String& origin);

private:
    enum class Outcome
    {
        failed,
        succeeded,
        redirected
    };

    Outcome fetch (const juce::URL& address, juce::String& body, juce::String& location);
    Outcome read (juce::WebInputStream& stream, juce::String& body, juce::String& location);

    juce::URL url;
    int timeoutMs = 8000;
    Callback onDone;
    juce::CriticalSection streamLock;
    juce::WebInputStream* currentStream = nullptr;
    std::atomic<bool> finished { false };

    JUCE_DECLARE_NON_COPYABLE (AsyncHttpGet)
};
} // namespace tarnwick
