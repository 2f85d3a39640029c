// HostInstance plays the host for one module instance: it calls `main` with the
// harness callback, answers the host services, logs every call the module makes,
// asks for descriptions, binds stream buffers through the pin variables, queues
// events through dispatcher opcode 7 and calls the process entry.
//
// One instance is driven from one thread at a time; instances on different
// threads run independently (the callback finds its instance through a registry
// keyed by record address).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HostError.h"
#include "ModuleLibrary.h"
#include "SeOpcodes.h"
#include "SeRecords.h"

namespace harness {

// One call the module made through its callback.
struct HostCall {
    std::int32_t opcode;
    std::int32_t index;
    std::int32_t value;
    void* ptr;
    float opt;
};

// What the harness answers to the host services 0, 2, 3, 7 and 14. Services 0 and 2
// answer 0. Unknown services answer `other` (or 0 when it is empty); an exception
// thrown by `other` is held, 0 goes back to the module, and the exception is
// rethrown to the harness caller when the module's entry returns.
struct HostAnswers {
    std::uint32_t clock = 0;                    // service 3
    std::optional<std::int32_t> pinCount;       // service 14; open() fills it with the described count when empty
    std::map<std::int32_t, void*> pinBuffers;   // service 7, by pin id; 0 for a pin not listed
    std::function<std::intptr_t(const HostCall&)> other;
};

struct ModuleDescription {
    std::string name;
    std::string uniqueId;
    std::string about;

    friend bool operator==(const ModuleDescription&, const ModuleDescription&) = default;
};

struct PinDescription {
    std::int32_t id = 0;
    void* variable = nullptr;
    std::int32_t direction = 0;
    std::int32_t datatype = 0;
    std::string name;
    std::optional<std::string> defaultValue;  // absent when the module left the field null
    std::int32_t flags = 0;

    bool isStream() const { return datatype == se::kDatatypeStream; }
    bool isInputStream() const { return isStream() && direction == se::kDirectionInput; }
    bool isOutputStream() const { return isStream() && direction == se::kDirectionOutput; }

    friend bool operator==(const PinDescription&, const PinDescription&) = default;
};

// Callback::Null hands `main` a null callback: the module then gets 0 from every
// service and the harness sees no calls.
enum class Callback { Harness, Null };

class HostInstance {
public:
    // Calls main; throws HostError when it answers null or the magic is not 0x5345504C.
    // Calls the module makes during main itself reach no instance and answer 0.
    explicit HostInstance(const ModuleLibrary& library, Callback callback = Callback::Harness);
    // Closes the instance (opcode 1) unless close() already did.
    ~HostInstance();
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    SeModuleRecord* record() const { return moduleRecord; }
    bool isOpen() const { return opened; }
    bool isClosed() const { return moduleRecord == nullptr; }

    // [any time before close] Raw request through the record's dispatcher entry.
    std::int32_t dispatch(std::uint32_t opcode, std::int32_t index = 0, std::int32_t value = 0, void* ptr = nullptr,
                          float opt = 0.0f);

    // [any time before close] Opcode 9; throws HostError when the module answers false.
    ModuleDescription describeModule();
    // [any time before close] Opcode 6 into a zeroed record; empty when the module answers false.
    std::optional<PinDescription> describePin(std::int32_t id);
    // Pins from id 0 up, until the module answers false (at most kMaxPins); asked once, then cached.
    const std::vector<PinDescription>& describePins();
    static constexpr std::int32_t kMaxPins = 4096;

    // [before open] Opcodes 2 and 3.
    void setSampleRate(float rate);
    void setBlockSize(std::int32_t frames);
    // Fills answers().pinCount from the descriptions when a test left it empty, then opcode 0.
    void open();
    // Opcode 1: the module destroys itself; the record is not used again.
    std::int32_t close();

    // [any time before close] Opcode 7 with the given words; the module copies them.
    void queueEvent(const SeEventWords& words);
    void queueValue(std::uint32_t stamp, std::int32_t pin, std::int32_t valueBits, std::int32_t status = 0);
    void queueFloat(std::uint32_t stamp, std::int32_t pin, float value, std::int32_t status = 0);
    // Opcode 10.
    bool queueEmpty();
    // Opcode 8: the module takes answers().clock again.
    void resyncClock();

    // Writes the buffer's address into the pin's described variable; for a stream pin
    // without a variable, lists it in answers().pinBuffers (service 7, asked at open).
    void bindStream(std::int32_t pin, float* buffer);
    // [before open for pins without a variable] Allocates one zero-filled buffer of
    // `frames` samples per stream pin (data type 5), including the pins the module's
    // repeat flag adds up to answers().pinCount, and binds each.
    void allocateStreams(std::size_t frames);
    // A buffer allocateStreams made; throws HostError for any other pin.
    std::span<float> stream(std::int32_t pin);
    // Pin id by its described name; throws HostError naming the valid names.
    std::int32_t pinId(const std::string& name);

    // [after open] Calls the process entry once.
    void process(std::int32_t bufferOffset, std::int32_t sampleFrames);

    HostAnswers& answers() { return hostAnswers; }
    const std::vector<HostCall>& calls() const { return callLog; }
    void clearCalls() { callLog.clear(); }

private:
    static std::intptr_t SE_CDECL hostCallback(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                               std::int32_t value, void* ptr, float opt);
    std::intptr_t answer(const HostCall& call);
    SeModuleRecord* liveRecord() const;
    void rethrowHeld();

    SeModuleRecord* moduleRecord = nullptr;
    bool opened = false;
    HostAnswers hostAnswers;
    std::vector<HostCall> callLog;
    std::optional<std::vector<PinDescription>> pinCache;
    std::map<std::int32_t, std::vector<float>> streams;
    std::exception_ptr held;
};

}  // namespace harness
