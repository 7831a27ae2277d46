#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick
{
// One HTTP GET on a thread of its own; the result is posted to the message thread.
// Only a 2xx reply whose body fits in maxBodyBytes counts as a success.
class AsyncHttpGet : public juce::Thread
{
public:
    using Callback = std::function<void (bool ok, juce::String body)>;

    static constexpr int maxBodyBytes = 64 * 1024;

    AsyncHttpGet (juce::URL url, Callback onDone);
    // Cancels and joins (at most 4 s); the callback is not posted after this.
    ~AsyncHttpGet() override;

    void run() override;

    // Asks the fetch to stop and breaks off a blocked connect or read, without waiting.
    void cancel();

    bool isFinished() const noexcept { return finished.load(); }

    // Cancels the fetch and lets it end in the background, so that the caller never waits
    // on a slow network. What is still running is joined when JUCE shuts down.
    static void retire (std::unique_ptr<AsyncHttpGet> request);

private:
    bool fetch (juce::WebInputStream& stream, juce::String& body);

    juce::URL url;
    int timeoutMs = 8000;
    Callback onDone;
    juce::CriticalSection streamLock;
    juce::WebInputStream* currentStream = nullptr;
    std::atomic<bool> finished { false };

    JUCE_DECLARE_NON_COPYABLE (AsyncHttpGet)
};
} // namespace tarnwick
