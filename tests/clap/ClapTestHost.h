/*
 * Loads a CLAP module through the platform's dynamic loader and lets tests create and drive one of
 * its plug-ins against a host that records every callback. ClapLibrary owns the module handle.
 * PluginInstance creates the plug-in through that library's factory, handing it TestHost's
 * clap_host_t by address, so the library and host must outlive the instance. TestHost logs calls
 * into a mutex-guarded list, counts requests in atomics, and serves registered timers and fds from
 * pumpUntil on the calling thread. EventQueues, AudioBlock and the memory streams build the event
 * lists, buffers and streams that process and state calls take; each points back to itself through
 * ctx, which is why none of them can be copied.
 */
#pragma once

// A small CLAP host for the tests: loads a module with the system's loader and drives its
// plug-in the way a host does, with the run-loop, latency, params and gui services a host offers.

#include "clap/ClapAbi.h"
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <poll.h>
#endif

namespace velmora::test
{
// The one seam between the systems' module loaders.
namespace loader
{
#if defined(_WIN32)
// Returns the HMODULE as an opaque pointer. On failure it leaves the Win32 error code in error and
// returns null, and the caller throws.
inline void* open (const char* path, std::string& error)
{
    auto* module = LoadLibraryA (path);
    if (module == nullptr)
        error = "LoadLibrary failed with error " + std::to_string (GetLastError());
    return module;
}
inline void* symbol (void* module, const char* name)
{
    return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (module), name));
}
inline void close (void* module) { FreeLibrary (static_cast<HMODULE> (module)); }
#else
// RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at a
// later call. RTLD_LOCAL keeps this module's symbols out of the global scope.
inline void* open (const char* path, std::string& error)
{
    auto* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        error = std::string ("dlopen failed: ") + dlerror();
    return module;
}
inline void* symbol (void* module, const char* name) { return dlsym (module, name); }
inline void close (void* module) { dlclose (module); }
#endif
} // namespace loader

// One loaded .clap file and its clap_entry; closes the module at the end.
class ClapLibrary
{
public:
    // Throws std::runtime_error with the loader's message when the file does not open, or "no
    // clap_entry" when the export is absent. The entry is not initialised here; entry->init is
    // left to the caller.
    explicit ClapLibrary (const char* path)
    {
        std::string error;
        handle = loader::open (path, error);
        if (handle == nullptr)
            throw std::runtime_error (error);
        entry = static_cast<const clap_plugin_entry_t*> (loader::symbol (handle, "clap_entry"));
        if (entry == nullptr)
            throw std::runtime_error ("no clap_entry");
    }
    ~ClapLibrary()
    {
        if (handle != nullptr)
            loader::close (handle);
    }
    // A copy would close the same module handle a second time.
    ClapLibrary (const ClapLibrary&) = delete;
    ClapLibrary& operator= (const ClapLibrary&) = delete;

    // Asks the entry for the factory on every call, so the entry must already be initialised.
    const clap_plugin_factory_t* factory() const
    {
        return static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }

    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
};

// The host side: every call the plug-in made to it, in order, counters of the requests the
// tests wait for, and its timers and fds.
class TestHost
{
public:
    // host_data points back at this object, so each captureless callback lambda can reach it
    // through from(). The object must stay at this address while a plug-in holds &host, which is
    // why copying is deleted.
    TestHost()
    {
        host.clap_version = CLAP_VERSION_INIT;
        host.host_data = this;
        host.name = "Velmora test host";
        host.vendor = "Tarnwick";
        host.url = "";
        host.version = "1.0.0";
        // Every query is recorded before it is answered, so tests can check which extensions were
        // asked for. Timer and posix-fd support are offered only while offerTimers and offerFds
        // are set. Unknown ids get null.
        host.get_extension = [] (const clap_host_t* h, const char* id) -> const void* {
            auto& self = from (h);
            self.record (std::string ("get_extension ") + id);
            if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
                return &latencyExtension;
            if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
                return &paramsExtension;
            if (std::strcmp (id, CLAP_EXT_GUI) == 0)
                return &guiExtension;
            if (std::strcmp (id, CLAP_EXT_STATE) == 0)
                return &stateExtension;
            if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)
                return &audioPortsExtension;
            if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && self.offerTimers)
                return &timerExtension;
            if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 && self.offerFds)
                return &fdExtension;
            return nullptr;
        };
        host.request_restart = [] (const clap_host_t* h) {
            from (h).record ("request_restart");
            ++from (h).restartRequests;
        };
        host.request_process = [] (const clap_host_t* h) { from (h).record ("request_process"); };
        // Only sets the atomic flag, because the plug-in may call this from any thread;
        // on_main_thread runs later from runMainThreadCall on the pumping thread.
        host.request_callback = [] (const clap_host_t* h) {
            from (h).record ("request_callback");
            from (h).callbackPending = true;
        };
    }
    TestHost (const TestHost&) = delete;
    TestHost& operator= (const TestHost&) = delete;

    // Precondition: h is the host struct of a TestHost, so host_data is that object.
    static TestHost& from (const clap_host_t* h) { return *static_cast<TestHost*> (h->host_data); }

    // What a host's main loop does for a plug-in that asked for a main-thread call.
    void runMainThreadCall (const clap_plugin_t* plugin)
    {
        // exchange reads and clears the flag in one step. Two requests before a pass therefore
        // give one call, and a request made during on_main_thread is kept for the next pass.
        if (callbackPending.exchange (false))
            plugin->on_main_thread (plugin);
    }

    // Runs the host's main loop for a while: ready fds, due timers and a requested main-thread
    // call go to the plug-in.
    void pump (const clap_plugin_t* plugin, std::chrono::milliseconds duration)
    {
        // The condition is never true, so this runs for the whole duration and discards the false
        // result.
        pumpUntil (
            plugin, [] { return false; }, duration);
    }

    // The condition is checked before each pass, so one that is already true returns true at once
    // without dispatching anything. Each pass waits about 1 ms in dispatchSystemEvents, which
    // paces the loop until the deadline.
    bool pumpUntil (const clap_plugin_t* plugin, const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds (3000))
    {
        // Looked up once per call. If the plug-in has no timer support, registered timers stay
        // registered but are never fired.
        const auto* timerSupport = static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (! condition())
        {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                return false;
            dispatchSystemEvents (plugin);
            runMainThreadCall (plugin);
            // A timer fires at most once per pass, however many periods have passed. Its next due
            // time counts from now, not from the old due time. Example: a 50 ms timer served 70 ms
            // late fires once and is next due 50 ms after that firing.
            for (auto& [id, timer] : timers)
            {
                if (std::chrono::steady_clock::now() < timer.due || timerSupport == nullptr)
                    continue;
                timer.due = std::chrono::steady_clock::now() + std::chrono::milliseconds (timer.periodMs);
                timerSupport->on_timer (plugin, id);
            }
        }
        return true;
    }

    // Any thread: the plug-in may call from its audio thread.
    void record (const std::string& call)
    {
        // Plug-in callbacks may arrive on the audio thread while a test reads the list, so every
        // access takes the lock.
        const std::lock_guard<std::mutex> lock (callsLock);
        calls.push_back (call);
    }

    // The calls made since the last take, and a fresh start.
    std::vector<std::string> takeCalls()
    {
        const std::lock_guard<std::mutex> lock (callsLock);
        // Swaps in an empty vector under the same lock, so no call lands between reading the list
        // and clearing it.
        return std::exchange (calls, {});
    }

    struct Timer
    {
        uint32_t periodMs = 0;
        // The next time pumpUntil should fire this timer; registration sets it to the registration
        // time.
        std::chrono::steady_clock::time_point due;
    };

    clap_host_t host {};
    bool offerTimers = true;
    bool offerFds = true;
    // An ordered map, so within one pass due timers fire in ascending id order.
    std::map<clap_id, Timer> timers;
    // The stored flags are kept but not read by polling, which always asks for POLLIN.
    std::map<int, clap_posix_fd_flags_t> fds;
    // Starts at 1 and only grows, so an id is not handed out again after it is unregistered.
    clap_id nextTimerId = 1;
    // Atomic so the plug-in can bump the counters from any thread while a test reads them.
    std::atomic<int> latencyChanges { 0 };
    std::atomic<int> restartRequests { 0 };
    std::atomic<bool> callbackPending { false };
    std::atomic<int> dirtyMarks { 0 };
    std::atomic<int> flushRequests { 0 };
    std::atomic<int> valueRescans { 0 };
    std::atomic<int> resizeRequests { 0 };

private:
    std::mutex callsLock;
    std::vector<std::string> calls;

#if defined(_WIN32)
    // The plug-in's own message loop runs on the thread's window messages, as in a host's loop.
    static void dispatchSystemEvents (const clap_plugin_t*)
    {
        // With no handles, this waits up to 1 ms for any input to the thread's queue; the loop
        // then drains every queued message to its window procedure.
        MsgWaitForMultipleObjects (0, nullptr, FALSE, 1, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageA (&message);
        }
    }
#else
    // Waits a millisecond at most for the registered descriptors and hands the ready ones over.
    void dispatchSystemEvents (const clap_plugin_t* plugin)
    {
        // Fetched on each pass. Without fd support, ready descriptors are polled but not reported.
        const auto* fdSupport = static_cast<const clap_plugin_posix_fd_support_t*> (plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));
        std::vector<pollfd> polled;
        // Each descriptor is polled for readability only, whatever flags it was registered with.
        for (const auto& [fd, flags] : fds)
            polled.push_back ({ fd, POLLIN, 0 });
        // With nothing to poll, the sleep keeps the loop from spinning at full speed.
        if (! polled.empty())
            ::poll (polled.data(), polled.size(), 1);
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Any nonzero revents, including error or hang-up bits, is reported to the plug-in as
        // CLAP_POSIX_FD_READ.
        for (const auto& p : polled)
            if (p.revents != 0 && fdSupport != nullptr)
                fdSupport->on_fd (plugin, p.fd, CLAP_POSIX_FD_READ);
    }
#endif

    // Defined after the class: their functions use it whole.
    static const clap_host_latency_t latencyExtension;
    static const clap_host_params_t paramsExtension;
    static const clap_host_gui_t guiExtension;
    static const clap_host_state_t stateExtension;
    static const clap_host_audio_ports_t audioPortsExtension;
    static const clap_host_timer_support_t timerExtension;
    static const clap_host_posix_fd_support_t fdExtension;
};

// Aggregate initialisation fills the function pointers in the struct's field order, so the lambdas
// in these definitions must follow that order.
inline const clap_host_latency_t TestHost::latencyExtension {
    [] (const clap_host_t* h) {
        from (h).record ("latency.changed");
        ++from (h).latencyChanges;
    },
};

// Fields in order are rescan, clear and request_flush. valueRescans counts a rescan only when the
// VALUES bit is set, so VALUES combined with INFO counts once and INFO alone not at all.
inline const clap_host_params_t TestHost::paramsExtension {
    [] (const clap_host_t* h, clap_param_rescan_flags flags) {
        from (h).record ("params.rescan " + std::to_string (flags));
        if ((flags & CLAP_PARAM_RESCAN_VALUES) != 0)
            ++from (h).valueRescans;
    },
    [] (const clap_host_t* h, clap_id id, clap_param_clear_flags flags) {
        from (h).record ("params.clear " + std::to_string (id) + " " + std::to_string (flags));
    },
    [] (const clap_host_t* h) {
        from (h).record ("params.request_flush");
        ++from (h).flushRequests;
    },
};

// request_resize always accepts the size, while request_show and request_hide answer false.
inline const clap_host_gui_t TestHost::guiExtension {
    [] (const clap_host_t* h) { from (h).record ("gui.resize_hints_changed"); },
    [] (const clap_host_t* h, uint32_t width, uint32_t height) {
        from (h).record ("gui.request_resize " + std::to_string (width) + "x" + std::to_string (height));
        ++from (h).resizeRequests;
        return true;
    },
    [] (const clap_host_t* h) {
        from (h).record ("gui.request_show");
        return false;
    },
    [] (const clap_host_t* h) {
        from (h).record ("gui.request_hide");
        return false;
    },
    [] (const clap_host_t* h, bool wasDestroyed) { from (h).record (std::string ("gui.closed ") + (wasDestroyed ? "1" : "0")); },
};

inline const clap_host_state_t TestHost::stateExtension {
    [] (const clap_host_t* h) {
        from (h).record ("state.mark_dirty");
        ++from (h).dirtyMarks;
    },
};

// Answers true for every flag, so the plug-in sees any rescan it asks about as supported.
inline const clap_host_audio_ports_t TestHost::audioPortsExtension {
    [] (const clap_host_t* h, uint32_t flag) {
        from (h).record ("audio_ports.is_rescan_flag_supported " + std::to_string (flag));
        return true;
    },
    [] (const clap_host_t* h, uint32_t flags) { from (h).record ("audio_ports.rescan " + std::to_string (flags)); },
};

// due is set to the registration time, so the first pass after registration fires the timer at
// once. A period of 0 makes it fire on every pass.
inline const clap_host_timer_support_t TestHost::timerExtension {
    [] (const clap_host_t* h, uint32_t periodMs, clap_id* id) {
        auto& self = from (h);
        self.record ("timer_support.register_timer");
        *id = self.nextTimerId++;
        self.timers[*id] = { periodMs, std::chrono::steady_clock::now() };
        return true;
    },
    [] (const clap_host_t* h, clap_id id) {
        from (h).record ("timer_support.unregister_timer");
        // erase returns the number removed, so an unknown or already removed id gives false.
        return from (h).timers.erase (id) == 1;
    },
};

inline const clap_host_posix_fd_support_t TestHost::fdExtension {
    [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
        from (h).record ("posix_fd_support.register_fd");
        // emplace does not overwrite an existing entry, so registering the same fd twice returns
        // false and keeps the first flags.
        return from (h).fds.emplace (fd, flags).second;
    },
    [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
        from (h).record ("posix_fd_support.modify_fd");
        auto& flagsByFd = from (h).fds;
        // The count check makes an unknown fd fail, instead of letting operator[] insert it.
        if (flagsByFd.count (fd) == 0)
            return false;
        flagsByFd[fd] = flags;
        return true;
    },
    [] (const clap_host_t* h, int fd) {
        from (h).record ("posix_fd_support.unregister_fd");
        return from (h).fds.erase (fd) == 1;
    },
};

// A created and initialised plug-in; deactivated and destroyed at the end.
class PluginInstance
{
public:
    // Throws when the factory returns null or init fails. Without an id argument, the default
    // plug-in id is used.
    PluginInstance (const ClapLibrary& library, TestHost& testHost, const char* id = "com.tarnwick.velmora")
        : host (testHost)
    {
        plugin = library.factory()->create_plugin (library.factory(), &host.host, id);
        if (plugin == nullptr || ! plugin->init (plugin))
            throw std::runtime_error ("plug-in not created");
    }
    // A CLAP plug-in must be deactivated before it is destroyed; the active flag tells whether
    // that is needed.
    ~PluginInstance()
    {
        if (active)
            plugin->deactivate (plugin);
        plugin->destroy (plugin);
    }
    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;

    // Null when the plug-in lacks the extension. The caller must pick the Extension type that
    // matches id.
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    // Records the plug-in's answer, so deactivate and the destructor act only on an activation
    // that succeeded.
    bool activate (double rate, uint32_t minFrames, uint32_t maxFrames)
    {
        active = plugin->activate (plugin, rate, minFrames, maxFrames);
        return active;
    }
    // A second call, or a call after a failed activation, does not reach the plug-in.
    void deactivate()
    {
        if (active)
            plugin->deactivate (plugin);
        active = false;
    }

    TestHost& host;
    const clap_plugin_t* plugin = nullptr;
    bool active = false;
};

// Parameter-value events in, anything out.
struct EventQueues
{
    EventQueues()
    {
        in.ctx = this;
        in.size = [] (const clap_input_events_t* list) {
            return static_cast<uint32_t> (static_cast<EventQueues*> (list->ctx)->inEvents.size());
        };
        // An out-of-range index gives null instead of reading past the vector.
        in.get = [] (const clap_input_events_t* list, uint32_t index) -> const clap_event_header_t* {
            auto& events = static_cast<EventQueues*> (list->ctx)->inEvents;
            return index < events.size() ? &events[index].header : nullptr;
        };
        out.ctx = this;
        // Each pushed event is copied whole using its header's size, so events of any type and
        // length are kept. outCapacity counts the pushes left: at 0 every push returns false. The
        // default is 1048576.
        out.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* event) {
            auto& self = *static_cast<EventQueues*> (list->ctx);
            if (self.outCapacity == 0)
                return false;
            --self.outCapacity;
            const auto* bytes = reinterpret_cast<const uint8_t*> (event);
            self.outEvents.emplace_back (bytes, bytes + event->size);
            return true;
        };
    }
    EventQueues (const EventQueues&) = delete;
    EventQueues& operator= (const EventQueues&) = delete;

    // Events keep the order in which they were added; nothing sorts them by time, and time is the
    // sample offset within the block. The -1 fields make the value apply to every note, port,
    // channel and key.
    void addValue (clap_id id, double value, uint32_t time = 0)
    {
        clap_event_param_value_t event {};
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = id;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        inEvents.push_back (event);
    }

    std::vector<const clap_event_header_t*> outHeaders() const
    {
        std::vector<const clap_event_header_t*> result;
        for (const auto& bytes : outEvents)
            result.push_back (reinterpret_cast<const clap_event_header_t*> (bytes.data()));
        return result;
    }

    // The output events as "begin <id>", "value <id> <value>", "end <id>" or "type <n>".
    std::vector<std::string> outSummary() const
    {
        std::vector<std::string> result;
        for (const auto* header : outHeaders())
        {
            // The id is read through the gesture layout for every event. For gesture and value
            // events param_id follows the header in both layouts; for other types the id is
            // computed but unused.
            const auto id = std::to_string (reinterpret_cast<const clap_event_param_gesture_t*> (header)->param_id);
            if (header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
                result.push_back ("begin " + id);
            else if (header->type == CLAP_EVENT_PARAM_GESTURE_END)
                result.push_back ("end " + id);
            else if (header->type == CLAP_EVENT_PARAM_VALUE)
                result.push_back ("value " + id + " " + std::to_string (reinterpret_cast<const clap_event_param_value_t*> (header)->value));
            else
                result.push_back ("type " + std::to_string (header->type));
        }
        return result;
    }

    // The summary of one edit of a parameter in a gesture of its own.
    static std::vector<std::string> oneEdit (clap_id id, double value)
    {
        // std::to_string(double) prints six decimals, as outSummary does. Example: oneEdit (3,
        // 0.25) gives "begin 3", "value 3 0.250000", "end 3".
        const auto name = std::to_string (id);
        return { "begin " + name, "value " + name + " " + std::to_string (value), "end " + name };
    }

    clap_input_events_t in {};
    clap_output_events_t out {};
    std::vector<clap_event_param_value_t> inEvents;
    std::vector<std::vector<uint8_t>> outEvents;
    std::size_t outCapacity = 1 << 20;
};

// Stereo or mono float buffers for one process call, in-place or out-of-place.
struct AudioBlock
{
    // The channel vectors are sized before their pointers are taken and are never resized, so the
    // pointers stay valid. In place, the output pointers refer to the input buffers, and the
    // output shows the processed input. The event lists are left null for the test to set.
    AudioBlock (uint32_t channelCount, uint32_t frames, bool inPlace)
        : input (channelCount, std::vector<float> (frames)), output (channelCount, std::vector<float> (frames))
    {
        for (uint32_t c = 0; c < channelCount; ++c)
        {
            inputPointers.push_back (input[c].data());
            outputPointers.push_back (inPlace ? input[c].data() : output[c].data());
        }
        inBuffer.data32 = inputPointers.data();
        inBuffer.channel_count = channelCount;
        outBuffer.data32 = outputPointers.data();
        outBuffer.channel_count = channelCount;
        process.frames_count = frames;
        // -1 tells the plug-in that no steady sample time is available.
        process.steady_time = -1;
        process.audio_inputs = &inBuffer;
        process.audio_inputs_count = 1;
        process.audio_outputs = &outBuffer;
        process.audio_outputs_count = 1;
    }
    AudioBlock (const AudioBlock&) = delete;
    AudioBlock& operator= (const AudioBlock&) = delete;

    // Reads through outputPointers, so an in-place block returns the input buffers.
    const float* out (uint32_t channel) const { return outputPointers[channel]; }

    std::vector<std::vector<float>> input, output;
    std::vector<float*> inputPointers, outputPointers;
    clap_audio_buffer_t inBuffer {}, outBuffer {};
    clap_process_t process {};
};

// Memory streams that move at most `chunk` bytes per call, as a host's streams may.
struct MemoryOutStream
{
    // write accepts at most chunk bytes per call and fails with -1 once failAfter bytes are
    // stored. Example: chunk 4, failAfter 10, writing 16 bytes repeatedly gives 4, 4, 2, then -1.
    explicit MemoryOutStream (std::size_t chunkSize = SIZE_MAX, std::size_t failAfterBytes = SIZE_MAX)
        : chunk (chunkSize), failAfter (failAfterBytes)
    {
        stream.ctx = this;
        stream.write = [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
            auto& self = *static_cast<MemoryOutStream*> (s->ctx);
            if (self.bytes.size() >= self.failAfter)
                return -1;
            const auto n = std::min<uint64_t> ({ size, self.chunk, self.failAfter - self.bytes.size() });
            const auto* data = static_cast<const uint8_t*> (buffer);
            self.bytes.insert (self.bytes.end(), data, data + n);
            return static_cast<int64_t> (n);
        };
    }
    MemoryOutStream (const MemoryOutStream&) = delete;
    MemoryOutStream& operator= (const MemoryOutStream&) = delete;

    clap_ostream_t stream {};
    std::vector<uint8_t> bytes;
    std::size_t chunk, failAfter;
};

struct MemoryInStream
{
    // read returns at most chunk bytes per call; at the end it returns 0, or -1 when failAtEnd is
    // set. Example: 10 bytes with chunk 4 give 4, 4, 2, then 0.
    explicit MemoryInStream (std::vector<uint8_t> data, std::size_t chunkSize = SIZE_MAX, bool failAtEnd = false)
        : bytes (std::move (data)), chunk (chunkSize), fail (failAtEnd)
    {
        stream.ctx = this;
        stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
            auto& self = *static_cast<MemoryInStream*> (s->ctx);
            if (self.position == self.bytes.size())
                return self.fail ? -1 : 0;
            // n never exceeds the bytes left, so the memcpy stays inside both the data and the
            // caller's size.
            const auto n = std::min<uint64_t> ({ size, self.chunk, self.bytes.size() - self.position });
            std::memcpy (buffer, self.bytes.data() + self.position, n);
            self.position += n;
            return static_cast<int64_t> (n);
        };
    }
    MemoryInStream (const MemoryInStream&) = delete;
    MemoryInStream& operator= (const MemoryInStream&) = delete;

    clap_istream_t stream {};
    std::vector<uint8_t> bytes;
    std::size_t position = 0;
    std::size_t chunk;
    bool fail;
};
} // namespace velmora::test
