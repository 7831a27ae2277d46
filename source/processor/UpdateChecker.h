#pragma once

#include "processor/AsyncHttpGet.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick
{
// Checks once, in the background, whether the maker has published a newer version.
class UpdateChecker
{
public:
    // Where the maker's versions document and product pages live.
    static constexpr const char* makerSite = "https://tarnwick.audio";

    UpdateChecker (juce::String productKey, juce::String currentVersion);
    UpdateChecker (juce::String productKey, juce::String currentVersion, juce::URL versionsDocument);
    ~UpdateChecker();

    // [any thread]
    juce::String getCurrentVersion() const { return currentVersion; }
    juce::String getLatestVersion() const;
    juce::String getUpdateUrl() const;

    // Dotted numeric comparison; a missing or non-numeric part counts as 0.
    static bool isNewerVersion (const juce::String& candidate, const juce::String& current);

    // Takes a fetch result (message thread); the fetch posts it here.
    void onResponse (bool ok, const juce::String& body);

    struct Update
    {
        juce::String version;
        juce::String url;
    };

    // Reads a versions document: the product's entry when it names a newer version, with its
    // link (the product page unless the entry's "url" is https); nothing otherwise.
    static std::optional<Update> findUpdate (const juce::String& body,
                                             const juce::String& productKey,
                                             const juce::String& currentVersion);

    static juce::URL versionsDocumentUrl();
    static juce::String productPageUrl (const juce::String& productKey);

    // Points every checker created afterwards at another server, and lets plain http to it
    // through; an empty address restores the maker's. For tests only.
    static void setServerForTesting (const juce::String& baseAddress);

private:
    // What the posted result writes: co-owned by the pending callback, so a checker destroyed
    // on another thread meanwhile is never touched.
    struct Findings
    {
        mutable std::mutex lock;
        juce::String latestVersion;
        juce::String updateUrl;
    };

    static void applyResponse (bool ok,
                               const juce::String& body,
                               const juce::String& productKey,
                               const juce::String& currentVersion,
                               const std::atomic<bool>& alive,
                               Findings& findings);

    const juce::String productKey;
    const juce::String currentVersion;
    std::shared_ptr<Findings> findings = std::make_shared<Findings>();
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<AsyncHttpGet> request;

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};
} // namespace tarnwick
