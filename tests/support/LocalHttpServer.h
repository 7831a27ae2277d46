/*
 * Serves canned HTTP/1.1 replies on a loopback port chosen by the system, from one background
 * thread. That thread accepts a connection, reads the request head, and picks the reply set for
 * its path or else the general one. It then writes that reply and drops the socket. A mutex guards
 * the replies and the last request line, which the test thread sets and the server thread reads;
 * the request count is atomic. A silent reply parks the socket in heldOpen until the server is
 * destroyed, so the client waits with no answer.
 */
#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test
{
// A minimal HTTP/1.1 server on 127.0.0.1 for the fetch tests: one canned reply per request,
// or, when silent, a connection that is accepted and never answered.
class LocalHttpServer : private juce::Thread
{
public:
    struct Reply
    {
        Reply (int statusCode = 200, std::string replyBody = {}, bool sendContentLength = true,
               bool stayingSilent = false, std::string redirectTo = {})
            : status (statusCode), body (std::move (replyBody)), sendLength (sendContentLength),
              silent (stayingSilent), location (std::move (redirectTo))
        {
        }

        int status;
        std::string body;
        bool sendLength;
        bool silent;
        std::string location; // sent as a Location header when not empty
    };

    // Port 0 lets the system pick a free port. If binding fails the thread never starts and
    // isListening() reports false.
    LocalHttpServer() : juce::Thread ("Test HTTP server")
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    // Closing the listener releases the blocked waitForNextConnection so the thread can see the
    // exit flag; stopThread then waits up to 4 seconds.
    ~LocalHttpServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread (4000);
    }

    bool isListening() const { return listener.getBoundPort() > 0; }

    juce::String baseAddress() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()); }
    juce::URL url (const juce::String& path = "/plugin-versions.json") const { return juce::URL (baseAddress() + path); }

    void setReply (Reply newReply)
    {
        const std::lock_guard<std::mutex> lock (replyLock);
        reply = std::move (newReply);
    }

    // The reply for one path ("/moved"), ahead of the general one.
    void setReplyFor (const std::string& path, Reply newReply)
    {
        const std::lock_guard<std::mutex> lock (replyLock);
        pathReplies[path] = std::move (newReply);
    }

    int requestCount() const { return requests.load(); }
    juce::String lastRequestLine() const
    {
        const std::lock_guard<std::mutex> lock (replyLock);
        return requestLine;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // Blocks until a client connects. A null result, such as after the listener closes,
            // loops back to check the exit flag.
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                continue;

            const auto head = readRequestHead (*client);
            Reply current;
            {
                const std::lock_guard<std::mutex> lock (replyLock);
                requestLine = head.upToFirstOccurrenceOf ("\r\n", false, false);
                // From "GET /moved HTTP/1.1" this takes the text between the first two spaces,
                // "/moved". A query string stays part of the key.
                const auto path = requestLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
                const auto found = pathReplies.find (path.toStdString());
                // Copied under the lock so the socket write happens after the lock is released.
                current = found != pathReplies.end() ? found->second : reply;
            }
            // Silent requests are counted too.
            ++requests;

            if (current.silent)
            {
                // Only this thread touches heldOpen, so it needs no lock.
                heldOpen.push_back (std::move (client));
                continue;
            }

            std::string response = "HTTP/1.1 " + std::to_string (current.status) + " Canned\r\n";
            // Without Content-Length the client can find the end of the body only when the
            // connection closes.
            if (current.sendLength)
                response += "Content-Length: " + std::to_string (current.body.size()) + "\r\n";
            response += "Connection: close\r\n";
            // Not first: JUCE's curl reader drops the first header line with the status line.
            if (! current.location.empty())
                response += "Location: " + current.location + "\r\n";
            response += "\r\n" + current.body;
            client->write (response.data(), (int) response.size());
        }
    }

    juce::String readRequestHead (juce::StreamingSocket& client)
    {
        juce::String head;
        char c = 0;
        // Reads one byte at a time up to the blank line that ends the head, capped at 16384
        // characters. Two quiet seconds or a closed socket return whatever has come so far.
        while (! head.endsWith ("\r\n\r\n") && head.length() < 16384)
        {
            if (client.waitUntilReady (true, 2000) != 1 || client.read (&c, 1, false) != 1)
                break;
            // Casting through unsigned char keeps bytes above 127 from turning into negative code
            // points.
            head += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
        }
        return head;
    }

    juce::StreamingSocket listener;
    mutable std::mutex replyLock;
    Reply reply;
    std::map<std::string, Reply> pathReplies;
    juce::String requestLine;
    std::atomic<int> requests { 0 };
    std::vector<std::unique_ptr<juce::StreamingSocket>> heldOpen;
};
} // namespace velmora::test
