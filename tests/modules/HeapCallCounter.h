#pragma once

#include <cstddef>
#include <string>

namespace velmora::test
{
// Counts the heap calls (malloc, calloc, realloc, the aligned forms and free) that code in one
// loaded module makes on the calling thread while a HeapCallScope is alive. On Linux a call
// counts when the module appears anywhere on its stack; on Windows when the module's own code
// makes it (HeapCallCounterWindows.cpp). The host's own allocations around the call never count.
namespace heap
{
// Finds the loaded module named `fileName` (on Linux the end of its path, on Windows its file
// name); false when none is loaded.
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
