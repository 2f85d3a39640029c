/*
 * Replaces the global operator new and delete with versions on malloc and free that count
 * allocations while counting is on. The switch and the counter are atomic because any thread may
 * allocate.
 */
#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_count{0};

void* allocate(std::size_t size) noexcept
{
    if (g_counting) {
        ++g_count;
    }
    // malloc(0) may return null, which operator new would take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace lv2test {

void countAllocations(bool on)
{
    g_counting = on;
}

int allocationsCounted()
{
    return g_count;
}

void resetAllocationCount()
{
    g_count = 0;
}

}  // namespace lv2test

void* operator new(std::size_t size)
{
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
