// Codes shared with the host: dispatcher requests, host services, pin
// directions and data types, flags and event types.
#pragma once

#include <cstdint>

namespace se {

inline constexpr std::uint32_t kModuleMagic = 0x5345504C;

// Requests the host sends through dispatcherEntry. Compared unsigned: above 10 nothing happens.
enum DispatcherOpcode : std::uint32_t {
    kOpen = 0,            // build pins, then the module's own open
    kClose = 1,           // dispatcherEntry destroys the instance afterwards and answers 1
    kSetSampleRate = 2,   // opt: rate in hertz
    kSetBlockSize = 3,    // value: frames
    kHostQuery4 = 4,      // ptr; answers 0 or 1
    kHostQuery5 = 5,      // ptr; answers 0 or 1
    kDescribePin = 6,     // index: pin id; ptr: SePinProperties
    kQueueEvent = 7,      // ptr: SeEventWords, copied during the call
    kResyncClock = 8,     // take the host's clock again
    kDescribeModule = 9,  // ptr: SeModuleProperties
    kQueueEmpty = 10,     // 1 when no event is queued
    kLastDispatcherOpcode = kQueueEmpty,
};

// Services the module asks of the host through callHost.
enum HostOpcode : std::int32_t {
    kHostPinStatus = 0,  // index: pin id, value: status, ptr: sample clock
    kHostPinValue = 2,   // index: pin id, value: the event's value word
    kHostClock = 3,      // answers the host's sample clock
    kHostPinBuffer = 7,  // index: pin id; answers the pin's buffer address
    kHostPinCount = 14,  // answers the number of pins the host made for the instance
};

enum PinDirection : std::int32_t {
    kDirectionInput = 0,
    kDirectionOutput = 1,
    kDirectionSetting = 3,
};

enum PinDatatype : std::int32_t {
    kDatatypeInt16 = 0,      // 16-bit variable, low 16 bits stored
    kDatatypeHostValue = 1,  // no variable, value passed back to the host
    kDatatypeBool = 4,       // one-byte variable, 1 for a non-zero value
    kDatatypeStream = 5,     // pointer-sized variable holding the sample buffer's address
    kDatatypeWord32 = 6,     // 32-bit variable, stored bit for bit
};

// Pin status words: an event's int1 for a pin value, and the value of host
// service 0. Their meaning is the host's; the base knows one of them.
enum PinStatus : std::int32_t {
    kPinStatusNone = 0,       // a pin's status after init
    kPinStatusMomentary = 1,  // seen by pinChanged, read as none again afterwards
    kPinStatusRunning = 2,    // what the voice reports for its output once open
};

// SePinProperties::flags: the base repeats the last described pin for every further host pin.
inline constexpr std::int32_t kPinFlagRepeat = 8;

enum EventType : std::int32_t {
    kEventPinValue = 0,      // int1: status, int2: value word, ptr: pin id
    kEventShortMessage = 2,  // int1 and the low 16 bits of int2 passed on
    kEventDeferredCall = 3,  // ptr: SeDeferredCall, released after the call
};

}  // namespace se
