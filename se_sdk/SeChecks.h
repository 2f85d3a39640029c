// The six points where the module base checks the host's contract. A failed
// check is reported as "Assertion failed: <condition>, file
// ..\..\se_sdk\SEModule_base, line <line>": the condition texts and line numbers
// below are part of the interface, and the base, the validator and the tests all
// take them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

namespace se {

struct CheckPoint {
    const char* condition;
    int line;
};

// [processBlock] A block of no frames.
inline constexpr CheckPoint kCheckBlockFrames{"sampleFrames > 0", 184};
// [processBlock] The last run of a block, before the audio function.
inline constexpr CheckPoint kCheckRunFrames{"sampleFrames > 0", 193};
// [processBlock] The next queued event's stamp is not below the clock.
inline constexpr CheckPoint kCheckNextEventStamp{"next_event->time_stamp >= current_sample_clock", 203};
// [handleEvent] An event falls due exactly at the clock.
inline constexpr CheckPoint kCheckEventAtClock{"e->time_stamp == SampleClock()", 236};
// [getPin] The pins exist.
inline constexpr CheckPoint kCheckPinsBuilt{"m_pins != 0", 127};
// [addEvent] A new event's stamp is not below the clock.
inline constexpr CheckPoint kCheckQueuedStamp{"p_event->time_stamp >= SampleClock()", 281};

inline constexpr std::array<CheckPoint, 6> kCheckPoints = {kCheckBlockFrames,    kCheckRunFrames,
                                                           kCheckNextEventStamp, kCheckEventAtClock,
                                                           kCheckPinsBuilt,      kCheckQueuedStamp};

// Writes the report of a failed check into `out` (NUL-terminated, cut to `size`),
// without allocating: a report must work even when the heap is exhausted.
inline void formatFailedCheck(char* out, std::size_t size, const CheckPoint& point)
{
    std::snprintf(out, size, "Assertion failed: %s, file ..\\..\\se_sdk\\SEModule_base, line %d", point.condition,
                  point.line);
}

}  // namespace se
