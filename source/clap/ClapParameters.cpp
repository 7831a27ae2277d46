/*
 * Bridges the processor's parameters and CLAP. The constructor lists them in processor order,
 * gives each a hashed id and keeps a copy sorted by id for binary search. Host queries and events
 * convert between CLAP plain values and JUCE 0..1 values through each parameter's range. The
 * plug-in's own edits arrive through the processor listener callbacks, wait per parameter as
 * atomic flags and a value, and leave in pushPendingChanges. Thread ids mark host-driven changes
 * so that the callbacks they trigger are not queued back.
 */
#include "clap/ClapParameters.h"
#include "processor/SteppedParameters.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::clap
{
namespace
{
// Copies at most capacity - 1 bytes and always terminates; a zero capacity writes nothing.
void copyString (char* destination, std::size_t capacity, const juce::String& text)
{
    if (capacity == 0)
        return;
    const auto utf8 = text.toRawUTF8();
    // The cut is backed off past UTF-8 continuation bytes. For "aé" (61 C3 A9) with capacity 3,
    // length starts at 2, byte 2 is a continuation, so only "a" is copied.
    auto length = std::min (std::strlen (utf8), capacity - 1);
    // Never cut a multi-byte character in half.
    while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
        --length;
    std::memcpy (destination, utf8, length);
    destination[length] = '\0';
}
} // namespace

ClapParameters::ClapParameters (juce::AudioProcessor& processorToUse, FlushRequest flushRequest)
    : processor (processorToUse), requestFlush (std::move (flushRequest))
{
    // Entries follow processor order, so an entry's index equals the processor's parameter index
    // that queue receives.
    for (auto* parameter : processor.getParameters())
    {
        Entry entry;
        entry.parameter = parameter;
        entry.ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        // A parameter without an id hashes its index as decimal text, so its CLAP id follows its
        // position.
        entry.id = idFor (withId != nullptr ? withId->getParameterID() : juce::String (parameter->getParameterIndex()));
        entries.push_back (entry);
    }
    // The sorted copy serves find; with two equal hashes find returns whichever sorts first.
    entriesById = entries;
    std::sort (entriesById.begin(), entriesById.end(), [] (const Entry& a, const Entry& b) { return a.id < b.id; });
    // One pending slot per entry, allocated before the listener is added so that no callback can
    // reach an unallocated slot.
    pending = std::make_unique<Pending[]> (entries.size());
    processor.addListener (this);
}

ClapParameters::~ClapParameters()
{
    processor.removeListener (this);
}

// The same string always yields the same id. The mask keeps it within 31 bits.
clap_id ClapParameters::idFor (const juce::String& parameterId)
{
    uint32_t hash = 2166136261u;
    for (auto* c = parameterId.toRawUTF8(); *c != 0; ++c)
    {
        hash ^= static_cast<unsigned char> (*c);
        hash *= 16777619u;
    }
    return hash & 0x7fffffffu;
}

const ClapParameters::Entry* ClapParameters::find (clap_id id) const noexcept
{
    // Binary search over entriesById; an unknown id returns null.
    const auto it = std::lower_bound (entriesById.begin(), entriesById.end(), id,
                                      [] (const Entry& entry, clap_id value) { return entry.id < value; });
    return it != entriesById.end() && it->id == id ? &*it : nullptr;
}

double ClapParameters::toPlain (const Entry& entry, float normalised) const noexcept
{
    // Without a range the normalised value is the plain value, so such a parameter spans 0 to 1.
    return entry.ranged != nullptr ? static_cast<double> (entry.ranged->convertFrom0to1 (normalised))
                                   : static_cast<double> (normalised);
}

float ClapParameters::toNormalised (const Entry& entry, double plain) const noexcept
{
    const auto value = entry.ranged != nullptr ? entry.ranged->convertTo0to1 (static_cast<float> (plain))
                                               : static_cast<float> (plain);
    // The clamp turns out-of-range plain values into an endpoint; a value above the maximum
    // becomes 1.
    return juce::jlimit (0.0f, 1.0f, value);
}

bool ClapParameters::getInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= entries.size())
        return false;
    const auto& entry = entries[index];
    // Zeroing leaves cookie, module and the unset flags empty.
    std::memset (&info, 0, sizeof (info));
    info.id = entry.id;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (entry.parameter->isDiscrete() || entry.parameter->isBoolean())
        info.flags |= CLAP_PARAM_IS_STEPPED;
    if (! entry.parameter->isAutomatable())
        info.flags = (info.flags & ~static_cast<uint32_t> (CLAP_PARAM_IS_AUTOMATABLE)) | CLAP_PARAM_IS_READONLY;
    // The name is shortened to the field's characters first, then copyString enforces its size in
    // bytes.
    copyString (info.name, sizeof (info.name), entry.parameter->getName (CLAP_NAME_SIZE - 1));
    // Range ends and default come from normalised 0, 1 and the default, through the same
    // conversion the values use.
    info.min_value = toPlain (entry, 0.0f);
    info.max_value = toPlain (entry, 1.0f);
    info.default_value = toPlain (entry, entry.parameter->getDefaultValue());
    return true;
}

bool ClapParameters::getValue (clap_id id, double& plainValue) const
{
    const auto* entry = find (id);
    if (entry == nullptr)
        return false;
    plainValue = toPlain (*entry, entry->parameter->getValue());
    return true;
}

bool ClapParameters::valueToText (clap_id id, double plainValue, char* buffer, uint32_t capacity) const
{
    const auto* entry = find (id);
    // A non-finite value or an empty buffer is refused before any conversion.
    if (entry == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (plainValue))
        return false;
    // The character limit matches the buffer; copyString still enforces the byte limit.
    const auto text = entry->parameter->getText (toNormalised (*entry, plainValue), static_cast<int> (capacity) - 1);
    copyString (buffer, capacity, text);
    return true;
}

bool ClapParameters::textToValue (clap_id id, const char* text, double& plainValue) const
{
    const auto* entry = find (id);
    if (entry == nullptr || text == nullptr)
        return false;
    const auto typed = juce::String::fromUTF8 (text);
    float normalised = 0.0f;
    if (const auto* reader = dynamic_cast<const TypedTextParameter*> (entry->parameter))
    {
        // CLAP lets the plug-in refuse text that names no value, unlike VST3.
        const auto found = reader->findValueForText (typed);
        if (! found)
            return false;
        normalised = *found;
    }
    else
    {
        normalised = entry->parameter->getValueForText (typed);
    }
    // Text converters may give values outside 0..1; the clamp keeps the returned plain value
    // inside the reported range.
    plainValue = toPlain (*entry, juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

// Audio thread (or main thread while inactive).
void ClapParameters::applyEvent (const clap_event_header_t& event)
{
    // The size check comes before the cast, so a header shorter than a value event is never read
    // as one.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE
        || event.size < sizeof (clap_event_param_value_t))
        return;
    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
    const auto* entry = find (change.param_id);
    if (entry == nullptr || ! std::isfinite (change.value))
        return;
    const auto normalised = toNormalised (*entry, change.value);
    // Marking the thread makes queue drop the listener callbacks setValue and the notification
    // trigger, so host values are not sent back as edits.
    applyingEventThread.store (std::this_thread::get_id());
    // setValue stores the value and the notification then tells the processor's listeners. The
    // mark is cleared only after both.
    entry->parameter->setValue (normalised);
    entry->parameter->sendValueChangedMessageToListeners (normalised);
    applyingEventThread.store ({});
}

// Audio thread (or main thread while inactive).
void ClapParameters::pushPendingChanges (const clap_output_events_t* out)
{
    if (out == nullptr || out->try_push == nullptr)
        return;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        auto& slot = pending[i];
        // Taking all flags at once means an edit arriving during the push sets fresh flags for the
        // next round.
        auto flags = slot.flags.exchange (0);
        if (flags == 0)
            continue;

        clap_event_param_gesture_t gesture {};
        gesture.header = { sizeof (gesture), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0 };
        gesture.param_id = entries[i].id;
        // Value and end wait until begin has been pushed, and end waits for the value. For flags 7
        // with the value push refused, begin goes out and 6 is restored, so the next round sends
        // value then end.
        if ((flags & gestureBegin) != 0 && out->try_push (out, &gesture.header))
            flags &= ~static_cast<uint32_t> (gestureBegin);

        if ((flags & valueChanged) != 0 && (flags & gestureBegin) == 0)
        {
            clap_event_param_value_t value {};
            value.header = { sizeof (value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            value.param_id = entries[i].id;
            value.note_id = -1;
            value.port_index = -1;
            value.channel = -1;
            value.key = -1;
            // The value is read at push time, so several edits between rounds reach the host as
            // the latest one.
            value.value = toPlain (entries[i], slot.normalisedValue.load());
            if (out->try_push (out, &value.header))
                flags &= ~static_cast<uint32_t> (valueChanged);
        }

        gesture.header.type = CLAP_EVENT_PARAM_GESTURE_END;
        if ((flags & gestureEnd) != 0 && (flags & (gestureBegin | valueChanged)) == 0
            && out->try_push (out, &gesture.header))
            flags &= ~static_cast<uint32_t> (gestureEnd);

        // What the host's queue refused waits for the next round.
        if (flags != 0)
            slot.flags.fetch_or (flags);
    }
}

void ClapParameters::runWithoutEcho (const std::function<void()>& change)
{
    // A separate slot from applyingEventThread, so a state load on the main thread can overlap
    // event handling on the audio thread.
    applyingChangeThread.store (std::this_thread::get_id());
    change();
    applyingChangeThread.store ({});
}

bool ClapParameters::isHostDrivenThread() const noexcept
{
    const auto self = std::this_thread::get_id();
    return applyingEventThread.load() == self || applyingChangeThread.load() == self;
}

void ClapParameters::queue (int parameterIndex, uint32_t flag, float normalised)
{
    // Indices outside the list and callbacks caused by host-driven changes are dropped.
    if (parameterIndex < 0 || static_cast<std::size_t> (parameterIndex) >= entries.size() || isHostDrivenThread())
        return;
    auto& slot = pending[static_cast<std::size_t> (parameterIndex)];
    // The value is stored before the flag is set, so a round that takes the flag reads this value
    // or a later one.
    if ((flag & valueChanged) != 0)
        slot.normalisedValue.store (normalised);
    slot.flags.fetch_or (flag);
    // Only edits made off the audio thread ask for a flush; process pushes whatever the audio
    // thread queues at its own end.
    if (audioThread.load() != std::this_thread::get_id() && requestFlush)
        requestFlush();
}

void ClapParameters::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    queue (parameterIndex, valueChanged, newValue);
}

void ClapParameters::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    // Gesture flags carry no value; only valueChanged stores one.
    queue (parameterIndex, gestureBegin, 0.0f);
}

void ClapParameters::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    queue (parameterIndex, gestureEnd, 0.0f);
}
} // namespace velmora::clap
