/*
 * Fetches a versions document in the background and keeps what it says about this product. The
 * fetch callback hands the reply to applyResponse, which uses findUpdate (and through it
 * isNewerVersion) and stores the version and link in Findings under its lock. The getters read
 * Findings under that same lock. The callback holds copies of the key and version and shared
 * owners of the alive flag and Findings, so it never needs the checker itself. A process-wide
 * mutex guards the test server address that versionsDocumentUrl reads.
 */
#include "processor/UpdateChecker.h"

#include "processor/NestingScan.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnwick
{
namespace
{
std::mutex& serverLock()
{
    static std::mutex lock;
    return lock;
}

juce::String& serverForTesting()
{
    static juce::String address;
    return address;
}

std::vector<std::string> splitAtDots (const juce::String& version)
{
    // Starts with one empty part, so an empty string yields one part and "1..2" yields an empty
    // middle part, which partValue reads as 0.
    std::vector<std::string> parts (1);
    for (const char c : version.toStdString())
    {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Reads like atol (leading blanks and a sign, stops at the first other character, no digits
// give 0), but saturates instead of overflowing.
long long partValue (const std::string& part)
{
    return std::strtoll (part.c_str(), nullptr, 10);
}
} // namespace

UpdateChecker::UpdateChecker (juce::String key, juce::String version)
    : UpdateChecker (std::move (key), std::move (version), versionsDocumentUrl())
{
}

UpdateChecker::UpdateChecker (juce::String key, juce::String version, juce::URL versionsDocument)
    : productKey (std::move (key)), currentVersion (std::move (version))
{
    // Built in the body, after all four earlier members are initialised. The callback captures
    // copies and shared pointers, never this, so it stays valid after the checker is gone.
    request = std::make_unique<AsyncHttpGet> (
        std::move (versionsDocument),
        [key = productKey, current = currentVersion, isAlive = alive, found = findings] (bool ok, juce::String body) {
            applyResponse (ok, body, key, current, *isAlive, *found);
        });
}

UpdateChecker::~UpdateChecker()
{
    // Cleared before the request is retired, so a reply that arrives later finds alive false and
    // writes nothing.
    alive->store (false);
    AsyncHttpGet::retire (std::move (request));
}

juce::String UpdateChecker::getLatestVersion() const
{
    const std::lock_guard<std::mutex> lock (findings->lock);
    return findings->latestVersion;
}

juce::String UpdateChecker::getUpdateUrl() const
{
    const std::lock_guard<std::mutex> lock (findings->lock);
    return findings->updateUrl;
}

bool UpdateChecker::isNewerVersion (const juce::String& candidate, const juce::String& current)
{
    const auto candidateParts = splitAtDots (candidate);
    const auto currentParts = splitAtDots (current);
    // The shorter version is padded with zeros. For example, "1.2" against "1.2.0" compares 0 with
    // 0 in the third part and returns false, while "1.10" against "1.9" returns true because 10 >
    // 9.
    const auto count = std::max (candidateParts.size(), currentParts.size());

    for (size_t i = 0; i < count; ++i)
    {
        const auto a = i < candidateParts.size() ? partValue (candidateParts[i]) : 0;
        const auto b = i < currentParts.size() ? partValue (currentParts[i]) : 0;
        if (a != b)
            return a > b;
    }
    return false;
}

juce::URL UpdateChecker::versionsDocumentUrl()
{
    juce::String base;
    {
        const std::lock_guard<std::mutex> lock (serverLock());
        base = serverForTesting();
    }
    // An empty test address, the initial state or one set back to empty, falls back to the maker's
    // site.
    if (base.isEmpty())
        base = makerSite;
    return juce::URL (base + "/plugin-versions.json");
}

juce::String UpdateChecker::productPageUrl (const juce::String& key)
{
    return juce::String (makerSite) + "/" + key;
}

void UpdateChecker::setServerForTesting (const juce::String& baseAddress)
{
    {
        const std::lock_guard<std::mutex> lock (serverLock());
        serverForTesting() = baseAddress;
    }
    // A local test server speaks plain http.
    AsyncHttpGet::allowPlainHttpOriginForTesting (baseAddress);
}

void UpdateChecker::onResponse (bool ok, const juce::String& body)
{
    applyResponse (ok, body, productKey, currentVersion, *alive, *findings);
}

void UpdateChecker::applyResponse (bool ok,
                                   const juce::String& body,
                                   const juce::String& productKey,
                                   const juce::String& currentVersion,
                                   const std::atomic<bool>& alive,
                                   Findings& findings)
{
    // A failed fetch or a destroyed checker leaves the earlier findings untouched.
    if (! ok || ! alive.load())
        return;

    const auto update = findUpdate (body, productKey, currentVersion);
    if (! update.has_value())
        return;

    const std::lock_guard<std::mutex> lock (findings.lock);
    findings.latestVersion = update->version;
    findings.updateUrl = update->url;
}

std::optional<UpdateChecker::Update> UpdateChecker::findUpdate (const juce::String& body,
                                                                const juce::String& productKey,
                                                                const juce::String& currentVersion)
{
    // The document is two levels deep; a reply nested deeper comes from a broken or hostile server.
    constexpr int maxNesting = 64;
    if (tarnwick::jsonNestsDeeperThan (body, maxNesting))
        return std::nullopt;

    // Unparsable JSON or a missing key gives an empty version, which the check below turns into
    // nullopt.
    const auto entry = juce::JSON::parse (body).getProperty (productKey, {});
    const auto version = entry.getProperty ("version", {}).toString();
    const auto url = entry.getProperty ("url", {}).toString();

    if (version.isEmpty() || ! isNewerVersion (version, currentVersion))
        return std::nullopt;

    // Any url that is not https, including an empty one, becomes the product page. For the key
    // "velmora", that is makerSite + "/velmora".
    return Update { version, url.startsWith ("https://") ? url : productPageUrl (productKey) };
}
} // namespace tarnwick
