// The module's side of one pin: applies the host's value events to the module
// variable by data type, calls the module's pinChanged hook, reports status.
#pragma once

#include <cstdint>

class SEModule_base;

class SEPin {
public:
    // Inert until init: no module, no variable, a data type that stores nothing.
    SEPin();
    virtual ~SEPin();

    // [open] Binds the pin. An audio pin without a variable asks the host for its buffer (host opcode 7).
    void init(SEModule_base* module, std::int32_t id, std::int32_t datatype, void* variable);

    // [block processing, at the event's frame] Applies a value event, then calls pinChanged.
    void deliverValue(std::int32_t status, std::int32_t value);

    // [any time after init] Reports a status for this pin to the host (host opcode 0).
    void sendStatus(std::uint32_t sampleClock, std::int32_t status);

    std::int32_t id() const { return m_id; }
    std::int32_t status() const { return m_status; }
    std::int32_t datatype() const { return m_datatype; }
    void* variable() const { return m_variable; }

private:
    void* m_variable;
    SEModule_base* m_module;
    std::int32_t m_id;
    std::int32_t m_status;
    std::int32_t m_datatype;
    void* m_buffer_slot;  // buffer address from the host for an audio pin without a variable
};
