// The program's global operator new and delete, replaced by counting ones that
// can be told to refuse. Linking CountingAllocator.cpp into a program replaces
// them; natively that covers the module library loaded into the program too,
// since the library takes the operators from the program. A Windows DLL carries
// its own runtime, so there only code linked into the program is seen.
#pragma once

#include <cstdint>

namespace testsupport {

struct AllocationTally {
    std::int64_t allocations = 0;    // calls of any operator new
    std::int64_t bytes = 0;          // bytes those calls asked for
    std::int64_t releasedBytes = 0;  // bytes of blocks released, whenever they were made
};

// Counts from construction to destruction, on every thread. Scopes do not nest.
class AllocationCounting {
public:
    AllocationCounting();
    ~AllocationCounting();
    AllocationCounting(const AllocationCounting&) = delete;
    AllocationCounting& operator=(const AllocationCounting&) = delete;

    AllocationTally tally() const;
};

// Lets `allowed` more allocations succeed and refuses every one after them,
// until the scope ends: operator new throws std::bad_alloc, the nothrow forms
// answer null. Scopes do not nest.
class AllocationRefusal {
public:
    explicit AllocationRefusal(std::int64_t allowed);
    ~AllocationRefusal();
    AllocationRefusal(const AllocationRefusal&) = delete;
    AllocationRefusal& operator=(const AllocationRefusal&) = delete;
};

// Calls of operator new the calling thread has made since it started, counted
// or not: around a host's audio-thread call, apart from its other threads' work.
std::int64_t allocationsOnThisThread();

// Blocks handed out and not yet released, counted from the program's start.
std::int64_t liveBlocks();

}  // namespace testsupport
