// What the probe module asks of its host and reports to it, beyond the host
// services every module uses. The probe exercises the module base through the
// binary interface: the host decides the pins it describes and sees, in its call
// log, every run of the audio function and every hook the base calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace probe {

// Host opcodes private to the probe. Every log call passes a sample clock in ptr.
enum Opcode : std::int32_t {
    // [describePin] index: pin id; ptr: the SePinProperties being filled. The host
    // answers 1 to describe the pin and fills direction, datatype, name,
    // default_value and flags itself; a non-null `variable` asks the probe for a
    // variable, which the probe then puts there (null again for an id at or above
    // kVariablePins).
    kDescribe = 1000,
    // [audio function] index: buffer offset; value: count; ptr: SampleClock().
    kRun = 1001,
    // [pinChanged] index: pin id; value: the pin's status during the hook; ptr: SampleClock().
    kPinChanged = 1002,
    // [shortMessage] index: first; value: second; ptr: the clock argument.
    kShortMessage = 1003,
    // [open, after the base's open] A non-zero answer keeps the base's silent audio
    // function; 0 installs the probe's logging one.
    kKeepSilent = 1004,
    // [describeModule] ptr: the SeModuleProperties; the answer is the probe's answer.
    kDescribeModule = 1005,
};

// Each pin with a variable gets its own cell inside the probe object; the variable
// lies kVariableOffset bytes into it, so the bytes around a variable are the
// probe's own and a test can see that a store touched nothing beside it.
inline constexpr std::int32_t kVariablePins = 32;
inline constexpr std::size_t kCellBytes = 24;
inline constexpr std::size_t kVariableOffset = 8;

}  // namespace probe
