#pragma once

#include <cstddef>

namespace velmora::test
{
// Counts the global operator new calls made on this thread while an instance is alive
// (always zero in sanitizer builds, which keep their own operator new).
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t count() const;

    // False where the counter cannot see allocations (the sanitizer builds).
    static bool counts();

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace velmora::test
