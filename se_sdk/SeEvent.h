// A node of the module's time-ordered event queue: the host's five event words
// and the link to the next node. The module owns every queued node.
#pragma once

#include <cstdint>

struct SeEvent {
    std::uint32_t time_stamp;  // sample-clock frame at which the event applies
    std::int32_t type;         // se::EventType; other codes are queued and ignored
    std::int32_t int1;
    std::int32_t int2;
    void* ptr;
    SeEvent* next;             // null at the tail
};

#if defined(__i386__)
static_assert(sizeof(SeEvent) == 24);
#endif
