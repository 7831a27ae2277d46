#pragma once

#include <cstddef>
#include <string>

namespace velmora::test
{
// Counts the heap calls (malloc, calloc, realloc, the aligned forms and free) that code in one
// loaded module makes on the calling thread while a HeapCallScope is alive. A call counts when
// the module appears anywhere on its stack, so the host's own allocations around the call do not.
namespace heap
{
// Finds the loaded shared object whose path ends with `fileName`; false when none is loaded.
bool watchModule (const std::string& fileName);
void unwatchModule();

struct Counts
{
    std::size_t allocations = 0;
    std::size_t frees = 0;
};
Counts counts();
void resetCounts();
// A symbolised stack of the first counted call since the last reset, for the failure message.
std::string firstOffendingStack();
} // namespace heap

class HeapCallScope
{
public:
    HeapCallScope();
    ~HeapCallScope();
    HeapCallScope (const HeapCallScope&) = delete;
    HeapCallScope& operator= (const HeapCallScope&) = delete;
};
} // namespace velmora::test
