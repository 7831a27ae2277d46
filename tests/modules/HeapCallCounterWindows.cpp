/*
 * Counts the heap calls that the watched module's own code makes on one thread, by rewriting the
 * module's import address table so its imports of the listed heap functions land on counting
 * wrappers. watchModule finds the loaded module by file name, and redirectImports walks its import
 * descriptors, keeping each real function pointer the first time a name is seen and recording
 * every slot it changes; unwatchModule writes those slots back. A wrapper counts only on the
 * thread that HeapCallScope stored, then forwards to the saved real function. The first counted
 * call's stack is kept and printed as module path plus offset.
 */
#include "HeapCallCounter.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// A module carries its own C++ runtime and reaches the heap only through its imports of the C
// runtime's and the system's heap functions. The watched module's import table is pointed at
// counting wrappers that forward to the real functions, so every heap call made by the
// module's own code passes through here, operator new included. Calls that a system library
// makes on the module's behalf are not seen.
namespace
{
// The thread a HeapCallScope is open on; 0 means no scope, and a scope opened on another thread
// takes its place.
std::atomic<DWORD> countingThread { 0 };
std::atomic<std::size_t> allocationCount { 0 };
std::atomic<std::size_t> freeCount { 0 };
std::atomic<bool> haveOffender { false };
void* offenderFrames[32];
USHORT offenderFrameCount = 0;

void note (bool isFree)
{
    if (countingThread.load() != GetCurrentThreadId())
        return;
    (isFree ? freeCount : allocationCount).fetch_add (1);
    // Only the first counted call since resetCounts captures a stack, skipping the two innermost
    // frames and keeping up to 32.
    if (! haveOffender.exchange (true))
        offenderFrameCount = CaptureStackBackTrace (2, 32, offenderFrames, nullptr);
}

// The real functions, taken from the import table before it is redirected.
struct Originals
{
    // Each field is filled from the first import slot found under its name, and a wrapper is
    // installed only for such a slot, so its field is set before the wrapper can run.
    void* (*malloc) (std::size_t) = nullptr;
    void* (*calloc) (std::size_t, std::size_t) = nullptr;
    void* (*realloc) (void*, std::size_t) = nullptr;
    void (*free) (void*) = nullptr;
    void* (*alignedMalloc) (std::size_t, std::size_t) = nullptr;
    void* (*alignedRealloc) (void*, std::size_t, std::size_t) = nullptr;
    void (*alignedFree) (void*) = nullptr;
    void* (*recalloc) (void*, std::size_t, std::size_t) = nullptr;
    LPVOID (WINAPI* heapAlloc)
    (HANDLE, DWORD, SIZE_T) = nullptr;
    LPVOID (WINAPI* heapReAlloc)
    (HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
    BOOL (WINAPI* heapFree)
    (HANDLE, DWORD, LPVOID) = nullptr;
    HLOCAL (WINAPI* localAlloc)
    (UINT, SIZE_T) = nullptr;
    HLOCAL (WINAPI* localFree)
    (HLOCAL) = nullptr;
} real;

void* countedMalloc (std::size_t size)
{
    note (false);
    return real.malloc (size);
}
void* countedCalloc (std::size_t count, std::size_t size)
{
    note (false);
    return real.calloc (count, size);
}
void* countedRealloc (void* p, std::size_t size)
{
    note (false);
    return real.realloc (p, size);
}
// Freeing null is passed on but not counted.
void countedFree (void* p)
{
    if (p != nullptr)
        note (true);
    real.free (p);
}
void* countedAlignedMalloc (std::size_t size, std::size_t alignment)
{
    note (false);
    return real.alignedMalloc (size, alignment);
}
void* countedAlignedRealloc (void* p, std::size_t size, std::size_t alignment)
{
    note (false);
    return real.alignedRealloc (p, size, alignment);
}
void countedAlignedFree (void* p)
{
    if (p != nullptr)
        note (true);
    real.alignedFree (p);
}
void* countedRecalloc (void* p, std::size_t count, std::size_t size)
{
    note (false);
    return real.recalloc (p, count, size);
}
LPVOID WINAPI countedHeapAlloc (HANDLE heap, DWORD flags, SIZE_T size)
{
    note (false);
    return real.heapAlloc (heap, flags, size);
}
LPVOID WINAPI countedHeapReAlloc (HANDLE heap, DWORD flags, LPVOID p, SIZE_T size)
{
    note (false);
    return real.heapReAlloc (heap, flags, p, size);
}
BOOL WINAPI countedHeapFree (HANDLE heap, DWORD flags, LPVOID p)
{
    if (p != nullptr)
        note (true);
    return real.heapFree (heap, flags, p);
}
HLOCAL WINAPI countedLocalAlloc (UINT flags, SIZE_T size)
{
    note (false);
    return real.localAlloc (flags, size);
}
HLOCAL WINAPI countedLocalFree (HLOCAL p)
{
    if (p != nullptr)
        note (true);
    return real.localFree (p);
}

// The functions whose imports are redirected, by name (the C runtime's from msvcrt.dll or the
// universal runtime, the system's from kernel32.dll).
struct Entry
{
    const char* name;
    void** original;
    void* replacement;
};

// Function is deduced from both arguments, so a wrapper whose type differs from its Originals
// field does not compile.
template <typename Function>
Entry entry (const char* name, Function& original, Function replacement)
{
    return { name, reinterpret_cast<void**> (&original), reinterpret_cast<void*> (replacement) };
}

// The table is built on the first call and searched by exact name; any other import gives nullptr
// and is left alone.
const Entry* findEntry (const char* name)
{
    // clang-format off
    static const Entry entries[] = {
        entry ("malloc", real.malloc, countedMalloc),           entry ("calloc", real.calloc, countedCalloc),
        entry ("realloc", real.realloc, countedRealloc),        entry ("free", real.free, countedFree),
        entry ("_aligned_malloc", real.alignedMalloc, countedAlignedMalloc),
        entry ("_aligned_realloc", real.alignedRealloc, countedAlignedRealloc),
        entry ("_aligned_free", real.alignedFree, countedAlignedFree),
        entry ("_recalloc", real.recalloc, countedRecalloc),
        entry ("HeapAlloc", real.heapAlloc, countedHeapAlloc),  entry ("HeapReAlloc", real.heapReAlloc, countedHeapReAlloc),
        entry ("HeapFree", real.heapFree, countedHeapFree),     entry ("LocalAlloc", real.localAlloc, countedLocalAlloc),
        entry ("LocalFree", real.localFree, countedLocalFree),
    };
    // clang-format on
    for (const auto& e : entries)
        if (std::strcmp (e.name, name) == 0)
            return &e;
    return nullptr;
}

// Import-table slots changed, to be put back.
struct Slot
{
    void** address = nullptr;
    void* previous = nullptr;
};
// At most 64 slots are changed; once full, further matching imports keep their real target and go
// uncounted.
constexpr int maxSlots = 64;
Slot slots[maxSlots];
int slotCount = 0;
HMODULE watched = nullptr;

// The import table may lie in read-only pages, so the slot is made writable for the store and its
// old protection then put back.
void writeSlot (void** address, void* value)
{
    DWORD protection = 0;
    VirtualProtect (address, sizeof (void*), PAGE_READWRITE, &protection);
    *address = value;
    VirtualProtect (address, sizeof (void*), protection, &protection);
}

// Goes from the DOS header's e_lfanew to the NT headers and the import directory, whose
// descriptors end at one with Name 0; a module without imports is left as it is.
void redirectImports (HMODULE module)
{
    auto* base = reinterpret_cast<std::uint8_t*> (module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return;
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + directory.VirtualAddress);
         library->Name != 0; ++library)
    {
        // Descriptors without OriginalFirstThunk are skipped, since the names are read from it
        // while FirstThunk holds the addresses being replaced.
        if (library->OriginalFirstThunk == 0)
            continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*> (base + library->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*> (base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses)
        {
            // An import by ordinal has no name to look up.
            if (IMAGE_SNAP_BY_ORDINAL (names->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*> (base + names->u1.AddressOfData);
            const auto* e = findEntry (reinterpret_cast<const char*> (byName->Name));
            if (e == nullptr || slotCount == maxSlots)
                continue;
            auto** slot = reinterpret_cast<void**> (&addresses->u1.Function);
            // The real function is kept from the first slot seen for the name only; later slots,
            // in this or another module, forward through that first pointer.
            if (*e->original == nullptr)
                *e->original = *slot;
            // The slot's current value is recorded so unwatchModule can write it back.
            slots[slotCount++] = { slot, *slot };
            writeSlot (slot, e->replacement);
        }
    }
}

// "module+offset" for an address, for the failure message.
std::string describe (void* address)
{
    HMODULE module = nullptr;
    char path[MAX_PATH] = "?";
    if (GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR> (address), &module)
        && module != nullptr)
        GetModuleFileNameA (module, path, MAX_PATH);
    char offset[32];
    std::snprintf (offset, sizeof (offset), " +0x%zx",
                   static_cast<std::size_t> (static_cast<char*> (address) - reinterpret_cast<char*> (module)));
    // The offset is from the owning module's load address, and when no module holds the address
    // the path stays "?"; frames in the watched module are marked.
    return std::string (path) + offset + (module == watched ? "  [module]" : "");
}
} // namespace

namespace velmora::test
{
namespace heap
{
bool watchModule (const std::string& fileName)
{
    // Any earlier redirection is undone first, so only one module is watched at a time;
    // GetModuleHandleA finds a module already loaded and loads none.
    unwatchModule();
    watched = GetModuleHandleA (fileName.c_str());
    if (watched == nullptr)
        return false;
    redirectImports (watched);
    return true;
}

void unwatchModule()
{
    // Slots are restored last-first, each to the value it held before redirection.
    while (slotCount > 0)
    {
        const auto& slot = slots[--slotCount];
        writeSlot (slot.address, slot.previous);
    }
    watched = nullptr;
}

Counts counts() { return { allocationCount.load(), freeCount.load() }; }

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
    for (USHORT i = 0; i < offenderFrameCount; ++i)
        text += "  " + describe (offenderFrames[i]) + "\n";
    return text;
}
} // namespace heap

// Counting follows the thread that opened the scope; the destructor clears it whatever thread is
// stored, so an inner scope's end stops an outer one too.
HeapCallScope::HeapCallScope() { countingThread = GetCurrentThreadId(); }

HeapCallScope::~HeapCallScope() { countingThread = 0; }
} // namespace velmora::test
