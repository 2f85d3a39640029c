// HostInstance plays the host for one module instance: it calls `main` with the
// harness callback, answers the host services, logs every call the module makes,
// asks for descriptions, binds stream buffers through the pin variables, queues
// events through dispatcher opcode 7 and calls the process entry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleLibrary.h"
#include "SeOpcodes.h"
#include "SeRecords.h"

namespace harness {

// Thrown when the module breaks the interface as seen from the host (main answers
// null, the record's magic is wrong, a stream pin has no variable to bind).
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One call the module made through its callback.
struct HostCall {
    std::int32_t opcode;
    std::int32_t index;
    std::int32_t value;
    void* ptr;
    float opt;
};

// What the harness answers to the host services. Unknown services answer `other`
// (or 0 when it is empty).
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
};

struct PinDescription {
    std::int32_t id = 0;
    void* variable = nullptr;
    std::int32_t direction = 0;
    std::int32_t datatype = 0;
    std::string name;
    std::optional<std::string> defaultValue;  // absent when the module left the field null
    std::int32_t flags = 0;
};

enum class Callback { Harness, Null };

class HostInstance {
public:
    // Calls main; throws HostError when it answers null or the magic is not 0x5345504C.
    explicit HostInstance(const ModuleLibrary& library, Callback callback = Callback::Harness);
    // Closes the instance (opcode 1) unless close() already did.
    ~HostInstance();
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    SeModuleRecord* record() const { return m_record; }
    bool isOpen() const { return m_opened; }
    bool isClosed() const { return m_record == nullptr; }

    // Raw request through the record's dispatcher entry.
    std::int32_t dispatch(std::uint32_t opcode, std::int32_t index = 0, std::int32_t value = 0, void* ptr = nullptr,
                          float opt = 0.0f);

    ModuleDescription describeModule();
    std::optional<PinDescription> describePin(std::int32_t id);
    // Pins from id 0 up, until the module answers false (at most 4096).
    const std::vector<PinDescription>& describePins();

    void setSampleRate(float rate);
    void setBlockSize(std::int32_t frames);
    // Fills answers().pinCount from the descriptions when a test left it empty, then opcode 0.
    void open();
    // Opcode 1: the module destroys itself; the record is not used again.
    std::int32_t close();

    void queueEvent(const SeEventWords& words);
    void queueValue(std::uint32_t stamp, std::int32_t pin, std::int32_t valueBits, std::int32_t status = 0);
    void queueFloat(std::uint32_t stamp, std::int32_t pin, float value, std::int32_t status = 0);
    bool queueEmpty();
    void resyncClock();

    // Processing: writes the buffer's address into the pin's described variable.
    void bindStream(std::int32_t pin, float* buffer);
    // Allocates one buffer of `frames` samples per stream pin (data type 5) with a
    // variable, zero-filled, and binds each.
    void allocateStreams(std::size_t frames);
    std::span<float> stream(std::int32_t pin);
    // Pin id by its described name; throws HostError naming the valid names.
    std::int32_t pinId(const std::string& name);

    // Calls the process entry once.
    void process(std::int32_t bufferOffset, std::int32_t sampleFrames);

    HostAnswers& answers() { return m_answers; }
    const std::vector<HostCall>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    static std::intptr_t SE_CDECL hostCallback(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                               std::int32_t value, void* ptr, float opt);
    std::intptr_t answer(const HostCall& call);

    SeModuleRecord* m_record = nullptr;
    bool m_opened = false;
    HostAnswers m_answers;
    std::vector<HostCall> m_calls;
    std::optional<std::vector<PinDescription>> m_pins;
    std::map<std::int32_t, std::vector<float>> m_streams;
};

}  // namespace harness
