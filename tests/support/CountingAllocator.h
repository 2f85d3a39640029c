// Counts what the program's global operator new hands out while counting is on.
// Linking AllocationCounter.cpp into a program replaces its global operator new
// and delete; natively that covers the module library loaded into the program
// too, since the library takes the operators from the program.
#pragma once

#include <cstdint>

namespace bench {

struct AllocationTally {
    std::int64_t allocations = 0;   // calls of any operator new
    std::int64_t bytes = 0;         // bytes those calls asked for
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

}  // namespace bench
