#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace velmora
{
// Read-only data made once per process and shared by every user that asks for the same key:
// tables, spectra and set-ups that every instance would otherwise build and hold for itself.
// An entry lives as long as some user holds it and is made anew after the last one lets go.
//
// Threads: get() locks, so it belongs in prepare on the host or message thread, never on the
// audio thread. What it hands out is immutable, so any number of audio threads may read it
// at once without locks.
template <typename Key, typename Value>
class SharedDataCache
{
public:
    // [host thread] The live entry for `key`, or the one `make()` returns (a std::unique_ptr to
    // Value, or null when it cannot be made; null is passed on and not kept). make() runs under
    // the cache's lock, so two preparing threads never build the same entry twice.
    template <typename Make>
    std::shared_ptr<const Value> get (const Key& key, Make&& make)
    {
        std::lock_guard<std::mutex> guard (lock);
        dropExpired();
        auto& entry = entries[key];
        if (auto live = entry.lock())
            return live;
        // A separate control block: the data's memory goes back as soon as the last user
        // lets go, not when the cache next drops the expired entry.
        std::shared_ptr<const Value> made (make());
        entry = made;
        if (made == nullptr)
            entries.erase (key);
        return made;
    }

    // [any thread but the audio thread] Number of entries some user still holds.
    int liveEntries()
    {
        std::lock_guard<std::mutex> guard (lock);
        dropExpired();
        return (int) entries.size();
    }

private:
    void dropExpired()
    {
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.expired() ? entries.erase (it) : std::next (it);
    }

    std::mutex lock;
    std::map<Key, std::weak_ptr<const Value>> entries;
};
} // namespace velmora
