/*
 * Replaces the program's global new and delete, so that tests can count allocations, see blocks
 * left over and make requests fail. Each form of new ends in allocate, which may refuse, and
 * otherwise stores a small record below the block; each form of delete ends in release, which
 * reads that record back. The scope objects steer both through process-wide atomics, so
 * allocations on other threads are counted and refused too. The live count and the per-thread
 * count run whether or not a counting scope is open.
 */
#include "CountingAllocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> allocations{0};
std::atomic<std::int64_t> bytes{0};
std::atomic<std::int64_t> releasedBytes{0};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> refusalBudget{-1};  // allocations left before refusing; -1: never refuse
thread_local std::int64_t threadAllocations = 0;

// Every block carries its size and the address malloc gave just below the
// address handed out, so that a release can count the bytes whichever form of
// delete is used. An alignment above malloc's is met by over-allocating.
struct Header {
    std::size_t size;
    void* raw;
};
constexpr std::size_t kMinHeader = 16;
static_assert(sizeof(Header) <= kMinHeader);

// Spends one unit of the budget per request and tells whether none was left. On success the
// exchange leaves `left` at the old value: a budget of 1 becomes 0 and that request passes, while
// the next one finds 0 and is refused. A negative budget skips the loop and stays as it is.
bool refuse()
{
    std::int64_t left = refusalBudget.load(std::memory_order_relaxed);
    while (left > 0 && !refusalBudget.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 0;
}

void* allocate(std::size_t size, std::size_t alignment)
{
    if (refuse()) {
        return nullptr;
    }
    // A multiple of the alignment, being a power of two no smaller than it, so adding it to an
    // aligned base keeps the result aligned.
    const std::size_t headerBytes = alignment > kMinHeader ? alignment : kMinHeader;
    const std::size_t slack = alignment > alignof(std::max_align_t) ? alignment : 0;
    void* raw = std::malloc(headerBytes + size + slack);
    if (raw == nullptr) {
        return nullptr;
    }
    // Rounds down after adding the slack, so the base never falls before raw. With alignment 64
    // and raw at 1008, 1072 rounds to 1024 and the user address is 1088, leaving room for the
    // record below it. Without slack, malloc's own alignment makes the base equal raw.
    const auto base = (reinterpret_cast<std::uintptr_t>(raw) + slack) / alignment * alignment;
    auto* user = reinterpret_cast<unsigned char*>(base + headerBytes);
    const Header header{size, raw};
    std::memcpy(user - sizeof(Header), &header, sizeof(Header));
    live.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    }
    return user;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* p = allocate(size, alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void release(void* p) noexcept
{
    if (p == nullptr) {
        return;
    }
    auto* user = static_cast<unsigned char*>(p);
    Header header;
    std::memcpy(&header, user - sizeof(Header), sizeof(Header));
    // Counted outside the check below, since a block may be released in a different scope from the
    // one that allocated it.
    live.fetch_sub(1, std::memory_order_relaxed);
    if (counting.load(std::memory_order_relaxed)) {
        releasedBytes.fetch_add(static_cast<std::int64_t>(header.size), std::memory_order_relaxed);
    }
    std::free(header.raw);
}

constexpr std::size_t kDefaultAlignment = alignof(std::max_align_t);

}  // namespace

namespace testsupport {

AllocationCounting::AllocationCounting()
{
    // Totals are cleared before counting starts. They are shared, so an inner scope would clear an
    // outer one's totals and end its counting.
    allocations = 0;
    bytes = 0;
    releasedBytes = 0;
    counting = true;
}

AllocationCounting::~AllocationCounting()
{
    counting = false;
}

AllocationTally AllocationCounting::tally() const
{
    return {allocations.load(), bytes.load(), releasedBytes.load()};
}

AllocationRefusal::AllocationRefusal(std::int64_t allowed)
{
    refusalBudget = allowed;
}

AllocationRefusal::~AllocationRefusal()
{
    // Ends refusal altogether rather than restoring an earlier budget.
    refusalBudget = -1;
}

std::int64_t liveBlocks()
{
    return live.load();
}

std::int64_t allocationsOnThisThread()
{
    // Never reset, so callers compare two readings taken on the same thread.
    return threadAllocations;
}

}  // namespace testsupport

void* operator new(std::size_t size)
{
    return allocateOrThrow(size, kDefaultAlignment);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size, kDefaultAlignment);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms report a refusal as null, where the plain forms throw std::bad_alloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, kDefaultAlignment);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, kDefaultAlignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
// The size and alignment passed to delete are ignored, because the stored record already holds
// what release needs.
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
