/*
 * Replaces every global operator new and delete form so that each allocation made on a thread
 * while that thread's counting flag is set adds one to a thread-local tally. AllocationCounter
 * saves the tally and the flag when it is built, turns the flag on, and puts the old flag back
 * when it is destroyed. count() is therefore the number of news since that counter began, and
 * nested counters each keep their own start point. Deletes are never counted. In sanitizer builds
 * the replacements are compiled out and the tally stays at zero.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>
#if defined(_WIN32)
 #include <malloc.h>
#endif

// Sanitizer builds keep their own operator new (it checks new/delete pairs); there the counter
// stays at zero and the Debug build's Eigen allocation check stands in.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VELMORA_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VELMORA_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef VELMORA_COUNT_ALLOCATIONS
 #define VELMORA_COUNT_ALLOCATIONS 1
#endif

namespace
{
// Thread-local, so allocations made on other threads never reach a counter. The pair sits outside
// the #if so the counter class still builds when the replacements are off.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
} // namespace

#if VELMORA_COUNT_ALLOCATIONS
namespace
{
void* allocate (std::size_t size) noexcept
{
    if (counting)
        ++allocations;
    // malloc(0) may return null, which orThrow would turn into bad_alloc; asking for one byte
    // keeps a zero-size new succeeding.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    if (counting)
        ++allocations;
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment. For example, size 40 with
    // alignment 32 gives (40+31)/32*32 = 64, and size 0 is bumped to one alignment unit.
    const auto rounded = (size + align - 1) / align * align;
 #if defined(_WIN32)
    return _aligned_malloc (rounded == 0 ? align : rounded, align); // no aligned_alloc in the Windows C runtime
 #else
    return std::aligned_alloc (align, rounded == 0 ? align : rounded);
 #endif
}

// Aligned blocks must go back to the allocator that made them: _aligned_free on Windows, free
// elsewhere.
void releaseAligned (void* p) noexcept
{
 #if defined(_WIN32)
    _aligned_free (p);
 #else
    std::free (p);
 #endif
}

// The throwing forms of new must report failure with bad_alloc rather than null; the nothrow forms
// skip this and return null.
void* orThrow (void* p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t size) { return orThrow (allocate (size)); }
void* operator new[] (std::size_t size) { return orThrow (allocate (size)); }
void* operator new (std::size_t size, std::align_val_t a) { return orThrow (allocateAligned (size, a)); }
void* operator new[] (std::size_t size, std::align_val_t a) { return orThrow (allocateAligned (size, a)); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }
// The size argument is ignored; every unaligned block came from malloc.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned (p); }
#endif

namespace velmora::test
{
// Records the tally and the current flag before switching counting on, so the destructor can hand
// the flag back to an enclosing counter.
AllocationCounter::AllocationCounter() : startCount (allocations), wasCounting (counting) { counting = true; }
AllocationCounter::~AllocationCounter() { counting = wasCounting; }
std::size_t AllocationCounter::count() const { return allocations - startCount; }
} // namespace velmora::test
