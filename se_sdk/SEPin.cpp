#include "SEPin.h"

#include <cstring>

#include "SEModule_base.h"
#include "SeOpcodes.h"

namespace {

// A pin open never initialised: no module to call, nowhere to store.
constexpr std::int32_t kInertId = -1;
constexpr std::int32_t kInertDatatype = -1;

template <typename T>
void store(void* variable, T value)
{
    // Module variables need not be aligned for T, and are not T objects to the compiler.
    std::memcpy(variable, &value, sizeof value);
}

}  // namespace

SEPin::SEPin()
    : m_variable(nullptr), m_module(nullptr), m_id(kInertId), m_status(se::kPinStatusNone), m_datatype(kInertDatatype),
      m_buffer_slot(nullptr)
{
}

SEPin::~SEPin() = default;

void SEPin::init(SEModule_base* module, std::int32_t id, std::int32_t datatype, void* variable)
{
    m_module = module;
    m_id = id;
    m_datatype = datatype;
    m_variable = variable;
    m_status = se::kPinStatusNone;
    if (variable == nullptr && datatype == se::kDatatypeStream) {
        m_buffer_slot = reinterpret_cast<void*>(m_module->callHost(se::kHostPinBuffer, id, 0, nullptr, 0.0f));
        m_variable = &m_buffer_slot;
    } else {
        m_buffer_slot = nullptr;
    }
}

void SEPin::deliverValue(std::int32_t status, std::int32_t value)
{
    if (m_module == nullptr) {
        return;
    }
    m_status = status;
    switch (m_datatype) {
    case se::kDatatypeInt16:
        if (m_variable != nullptr) {
            store(m_variable, static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
        }
        break;
    case se::kDatatypeHostValue:
        m_module->callHost(se::kHostPinValue, m_id, value, nullptr, 0.0f);
        break;
    case se::kDatatypeBool:
        if (m_variable != nullptr) {
            store(m_variable, static_cast<std::uint8_t>(value != 0 ? 1 : 0));
        }
        break;
    case se::kDatatypeWord32:
        if (m_variable != nullptr) {
            store(m_variable, value);
        }
        break;
    default:  // audio streams and unknown types store nothing
        break;
    }
    m_module->pinChanged(this);
    // Status 1 is momentary: only the hook sees it.
    if (status == se::kPinStatusMomentary) {
        m_status = se::kPinStatusNone;
    }
}

void SEPin::sendStatus(std::uint32_t sampleClock, std::int32_t status)
{
    if (m_module == nullptr) {
        return;
    }
    m_module->callHost(se::kHostPinStatus, m_id, status, reinterpret_cast<void*>(static_cast<std::uintptr_t>(sampleClock)),
                       0.0f);
}
