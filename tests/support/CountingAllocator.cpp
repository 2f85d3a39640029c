#include "AllocationCounter.h"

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

// Every block carries its size and its header length just below the address
// handed out, so that a release can count the bytes whichever form of delete
// is used.
struct Header {
    std::size_t size;
    std::size_t headerBytes;
};
constexpr std::size_t kMinHeader = 16;
static_assert(sizeof(Header) <= kMinHeader);

void* allocate(std::size_t size, std::size_t alignment)
{
    const std::size_t headerBytes = alignment > kMinHeader ? alignment : kMinHeader;
    const std::size_t total = (headerBytes + size + alignment - 1) / alignment * alignment;
    void* raw = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, total) : std::malloc(total);
    if (raw == nullptr) {
        return nullptr;
    }
    auto* user = static_cast<unsigned char*>(raw) + headerBytes;
    const Header header{size, headerBytes};
    std::memcpy(user - sizeof(Header), &header, sizeof(Header));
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
    if (counting.load(std::memory_order_relaxed)) {
        releasedBytes.fetch_add(static_cast<std::int64_t>(header.size), std::memory_order_relaxed);
    }
    std::free(user - header.headerBytes);
}

constexpr std::size_t kDefaultAlignment = alignof(std::max_align_t);

}  // namespace

namespace bench {

AllocationCounting::AllocationCounting()
{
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

}  // namespace bench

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
