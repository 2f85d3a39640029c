// The records and function types that cross the boundary between the host and
// a module library. The byte offsets are the binary contract on the 32-bit x86
// target (checked below); on a 64-bit build the pointer-sized fields widen and
// nothing else changes.
#pragma once

#include <cstddef>
#include <cstdint>

// Every function that crosses the boundary, in either direction, is cdecl.
#if defined(__i386__)
#define SE_CDECL __attribute__((cdecl))
#else
#define SE_CDECL
#endif

// What the host calls, defined by the module: on 32-bit Windows the host keeps
// the stack aligned to 4 bytes only, so each entry aligns it to 16 once and the
// module's own functions, compiled to expect 16, need not realign it again.
#if defined(_WIN32) && defined(__i386__)
#define SE_ENTRY SE_CDECL __attribute__((force_align_arg_pointer))
#else
#define SE_ENTRY SE_CDECL
#endif

struct SeModuleRecord;

extern "C" {

// The host's service function. Called by the module with its own record first.
// The answer is pointer-sized so that host opcode 7 can carry a buffer address
// on a 64-bit build; on the 32-bit target it is the contract's 32-bit integer.
using SeHostCallback = std::intptr_t(SE_CDECL*)(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                                 std::int32_t value, void* ptr, float opt);

// [any thread, one at a time per instance] Every host request: describe, rates, open, close, events.
using SeDispatcherEntry = std::int32_t(SE_CDECL*)(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                                   std::int32_t value, void* ptr, float opt);

// [after open, once per block] Renders sampleFrames frames from bufferOffset on.
using SeProcessEntry = void(SE_CDECL*)(SeModuleRecord* record, std::int32_t bufferOffset, std::int32_t sampleFrames);

// The library's exported `main`: one new instance per call, or null when it cannot be made.
using SeMainEntry = SeModuleRecord*(SE_CDECL*)(SeHostCallback callback);

// A function called by a deferred-call event with the record's argument.
using SeDeferredFunction = void(SE_CDECL*)(std::int32_t argument);

}  // extern "C"

// The host-visible record inside every module object: 108 bytes on the 32-bit
// target. The module writes it only when constructed and reads only `object`.
struct SeModuleRecord {
    std::uint32_t magic;                 // @0  0x5345504C, bytes 4C 50 45 53
    SeDispatcherEntry dispatcher;        // @4  the module's dispatcherEntry
    std::int32_t hostWords8[6];          // @8  host-defined, 0
    void* object;                        // @32 the module object holding this record
    std::int32_t hostWord36;             // @36 host-defined, 0
    std::int32_t hostWord40;             // @40 host-defined, 1
    SeProcessEntry process;              // @44 the module's processEntry
    std::int32_t hostWords48[15];        // @48 host-defined, 0
};

// One pin's description, filled by the module's describePin (32 bytes on the 32-bit target).
struct SePinProperties {
    void* variable;             // @0  module variable bound to the pin, or null
    std::int32_t direction;     // @4  se::PinDirection
    std::int32_t datatype;      // @8  se::PinDatatype
    const char* name;           // @12 static NUL-terminated text
    const char* default_value;  // @16 static decimal text; left alone for a pin without a default
    std::int32_t hostWord20;    // @20 host-defined, never written by the module
    std::int32_t flags;         // @24 se::kPinFlagRepeat or 0
    std::int32_t hostWord28;    // @28 host-defined, never written by the module
};

// The module's identity. The module writes these three words and nothing else
// of the host's (possibly larger) record.
struct SeModuleProperties {
    const char* name;       // @0
    const char* unique_id;  // @4
    const char* about;      // @8 several lines separated by line feeds
};

// The five event words the host hands over with dispatcher opcode 7.
struct SeEventWords {
    std::uint32_t time_stamp;  // @0  sample-clock frame at which the event applies
    std::int32_t type;         // @4  se::EventType, any other code is ignored
    std::int32_t int1;         // @8
    std::int32_t int2;         // @12
    void* ptr;                 // @16 pin id as a number, or a deferred-call record
};

// A deferred call: the argument, then the function it is passed to.
struct SeDeferredCall {
    std::int32_t argument;        // @0
    SeDeferredFunction function;  // @4
};

#if defined(__i386__)
static_assert(sizeof(void*) == 4);
static_assert(sizeof(SeModuleRecord) == 108);
static_assert(offsetof(SeModuleRecord, magic) == 0);
static_assert(offsetof(SeModuleRecord, dispatcher) == 4);
static_assert(offsetof(SeModuleRecord, hostWords8) == 8);
static_assert(offsetof(SeModuleRecord, object) == 32);
static_assert(offsetof(SeModuleRecord, hostWord36) == 36);
static_assert(offsetof(SeModuleRecord, hostWord40) == 40);
static_assert(offsetof(SeModuleRecord, process) == 44);
static_assert(offsetof(SeModuleRecord, hostWords48) == 48);

static_assert(sizeof(SePinProperties) == 32);
static_assert(offsetof(SePinProperties, variable) == 0);
static_assert(offsetof(SePinProperties, direction) == 4);
static_assert(offsetof(SePinProperties, datatype) == 8);
static_assert(offsetof(SePinProperties, name) == 12);
static_assert(offsetof(SePinProperties, default_value) == 16);
static_assert(offsetof(SePinProperties, hostWord20) == 20);
static_assert(offsetof(SePinProperties, flags) == 24);
static_assert(offsetof(SePinProperties, hostWord28) == 28);

static_assert(sizeof(SeModuleProperties) == 12);
static_assert(offsetof(SeModuleProperties, name) == 0);
static_assert(offsetof(SeModuleProperties, unique_id) == 4);
static_assert(offsetof(SeModuleProperties, about) == 8);

static_assert(sizeof(SeEventWords) == 20);
static_assert(offsetof(SeEventWords, time_stamp) == 0);
static_assert(offsetof(SeEventWords, type) == 4);
static_assert(offsetof(SeEventWords, int1) == 8);
static_assert(offsetof(SeEventWords, int2) == 12);
static_assert(offsetof(SeEventWords, ptr) == 16);

static_assert(sizeof(SeDeferredCall) == 8);
static_assert(offsetof(SeDeferredCall, argument) == 0);
static_assert(offsetof(SeDeferredCall, function) == 4);
#endif
