/*
 * Replaces the C allocator's entry points for the whole program and counts the heap calls made on
 * a thread inside a HeapCallScope whose stack passes through one watched module. watchModule
 * records the address ranges of the module's loaded segments. Every hook calls note, which takes a
 * backtrace and counts the call as an allocation or a free when any frame lies in those ranges,
 * keeping the first such stack for firstOffendingStack. A test watches the module, resets the
 * counts, runs the code under a scope and then reads counts.
 */
#include "HeapCallCounter.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

// The C allocator is replaced for the whole test program and forwards to glibc's own entry
// points, so every heap call of every loaded module passes through here, operator new included.
extern "C" {
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
// One loaded segment of the watched module as a half-open address interval: begin is included, end
// is not.
struct Range
{
    std::uintptr_t begin = 0, end = 0;
};

constexpr int maxRanges = 16;
constexpr int maxFrames = 64;

// Written with release after the ranges it covers are filled, and read with acquire in
// inWatchedModule, so a reader sees only complete entries.
std::atomic<int> rangeCount { 0 };
Range ranges[maxRanges];

std::atomic<std::size_t> allocationCount { 0 };
std::atomic<std::size_t> freeCount { 0 };
std::atomic<bool> haveOffender { false };
void* offenderFrames[maxFrames];
int offenderFrameCount = 0;

// Both flags are per thread, so other threads are not counted; insideHook stops the count from
// recursing, since backtrace can itself allocate and come back through malloc while note is
// running.
thread_local bool counting = false;
thread_local bool insideHook = false;

bool inWatchedModule (void* address)
{
    const auto a = reinterpret_cast<std::uintptr_t> (address);
    const auto n = rangeCount.load (std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (a >= ranges[i].begin && a < ranges[i].end)
            return true;
    return false;
}

void note (bool isFree)
{
    if (! counting || insideHook)
        return;
    insideHook = true;
    void* frames[maxFrames];
    const auto count = backtrace (frames, maxFrames);
    // The walk stops at the first frame in the module, so a call counts once however many of its
    // frames lie there: a stack running test, module, operator new, malloc adds one.
    for (int i = 0; i < count; ++i)
    {
        if (! inWatchedModule (frames[i]))
            continue;
        (isFree ? freeCount : allocationCount).fetch_add (1);
        if (! haveOffender.exchange (true))
        {
            std::memcpy (offenderFrames, frames, sizeof (void*) * static_cast<std::size_t> (count));
            offenderFrameCount = count;
        }
        break;
    }
    insideHook = false;
}

struct Search
{
    const char* suffix;
    bool found = false;
};

// Called by dl_iterate_phdr for each loaded object; the first whose path ends in the suffix has
// its PT_LOAD segments appended after any ranges already held, up to maxRanges, and returning 1
// ends the iteration.
int collectRanges (dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<Search*> (data);
    const std::size_t nameLength = std::strlen (info->dlpi_name);
    const std::size_t suffixLength = std::strlen (search.suffix);
    if (nameLength < suffixLength || std::strcmp (info->dlpi_name + nameLength - suffixLength, search.suffix) != 0)
        return 0;
    int n = rangeCount.load();
    for (int i = 0; i < info->dlpi_phnum && n < maxRanges; ++i)
    {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        ranges[n].begin = info->dlpi_addr + header.p_vaddr;
        ranges[n].end = ranges[n].begin + header.p_memsz;
        ++n;
    }
    rangeCount.store (n, std::memory_order_release);
    search.found = true;
    return 1;
}
} // namespace

extern "C" {
void* malloc (std::size_t size)
{
    note (false);
    return __libc_malloc (size);
}
void* calloc (std::size_t count, std::size_t size)
{
    note (false);
    return __libc_calloc (count, size);
}
void* realloc (void* p, std::size_t size)
{
    note (false);
    return __libc_realloc (p, size);
}
void* memalign (std::size_t alignment, std::size_t size)
{
    note (false);
    return __libc_memalign (alignment, size);
}
void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    note (false);
    return __libc_memalign (alignment, size);
}
int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    note (false);
    // The alignment must be a power of two no smaller than a pointer: on a 64-bit build 8 or 16
    // pass, while 4 or 24 give EINVAL.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    *result = __libc_memalign (alignment, size);
    return *result == nullptr && size != 0 ? 12 /* ENOMEM */ : 0;
}
void free (void* p)
{
    if (p != nullptr)
        note (true);
    __libc_free (p);
}
}

namespace velmora::test
{
namespace heap
{
bool watchModule (const std::string& fileName)
{
    Search search { fileName.c_str() };
    dl_iterate_phdr (collectRanges, &search);
    return search.found;
}

void unwatchModule() { rangeCount.store (0); }

Counts counts() { return { allocationCount.load(), freeCount.load() }; }

// Also clears haveOffender, so the next counted call captures a fresh stack.
void resetCounts()
{
    allocationCount = 0;
    freeCount = 0;
    haveOffender = false;
}

std::string firstOffendingStack()
{
    if (! haveOffender)
        return {};
    std::string text;
    for (int i = 0; i < offenderFrameCount; ++i)
    {
        Dl_info info {};
        text += "  ";
        // A frame with a symbol name prints it; otherwise the object's path and the frame's offset
        // from its load base.
        if (dladdr (offenderFrames[i], &info) != 0 && info.dli_sname != nullptr)
            text += info.dli_sname;
        else if (info.dli_fname != nullptr)
        {
            // Hidden symbols have no name here; the offset goes to addr2line.
            char offset[32];
            std::snprintf (offset, sizeof (offset), " +0x%zx",
                           static_cast<std::size_t> (static_cast<char*> (offenderFrames[i]) - static_cast<char*> (info.dli_fbase)));
            text += std::string (info.dli_fname) + offset;
        }
        else
            text += "?";
        text += inWatchedModule (offenderFrames[i]) ? "  [module]\n" : "\n";
    }
    return text;
}
} // namespace heap

HeapCallScope::HeapCallScope()
{
    // backtrace loads its unwinder on first use, which allocates: do that outside any count.
    static const bool primed = [] {
        void* frames[2];
        return backtrace (frames, 2) >= 0;
    }();
    (void) primed;
    counting = true;
}

HeapCallScope::~HeapCallScope() { counting = false; }
} // namespace velmora::test
