// A module built directly on SEModule_base, for tests of the layer's internals:
// it describes the pins a test gives it, answers host services from fields and
// records the hooks the base calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "SEModule_base.h"

namespace sdktest {

struct HostCallRecord {
    SeModuleRecord* record;
    std::int32_t opcode;
    std::int32_t index;
    std::int32_t value;
    void* ptr;
    float opt;
};

class RecordingModule : public SEModule_base {
public:
    // The host services answer from these; every call is kept in `hostCalls`.
    struct Host {
        std::uint32_t clock = 0;
        std::int32_t pinCount = 0;
        std::intptr_t buffer = 0;  // host opcode 7
        std::vector<HostCallRecord> calls;
    };

    // One recording module at a time: the callback finds its host through `current`.
    explicit RecordingModule(Host* host) : SEModule_base(host != nullptr ? &answer : nullptr)
    {
        current() = host;
    }
    ~RecordingModule() override { current() = nullptr; }

    struct Described {
        std::int32_t datatype;
        void* variable;
        std::int32_t flags;
    };
    std::vector<Described> pins;
    std::vector<std::vector<unsigned char>> describeSaw;  // the record's bytes as describePin received it
    std::vector<std::pair<std::int32_t, std::int32_t>> changed;  // (pin id, status during the hook)

    bool describePin(std::int32_t index, SePinProperties* props) override
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(props);
        describeSaw.emplace_back(bytes, bytes + sizeof *props);
        if (index < 0 || static_cast<std::size_t>(index) >= pins.size()) {
            return false;
        }
        props->datatype = pins[static_cast<std::size_t>(index)].datatype;
        props->variable = pins[static_cast<std::size_t>(index)].variable;
        props->flags = pins[static_cast<std::size_t>(index)].flags;
        return true;
    }

    void pinChanged(SEPin* pin) override { changed.emplace_back(pin->id(), pin->status()); }

    // Members the tests reach; the base keeps them protected for derived modules.
    SEPin* pinArray() const { return m_pins; }
    SeEvent* queueHead() const { return m_events; }

private:
    static Host*& current()
    {
        static Host* host = nullptr;
        return host;
    }

    static std::intptr_t SE_CDECL answer(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                         std::int32_t value, void* ptr, float opt)
    {
        Host* host = current();
        host->calls.push_back({record, opcode, index, value, ptr, opt});
        switch (opcode) {
        case 3:
            return host->clock;
        case 14:
            return host->pinCount;
        case 7:
            return host->buffer;
        default:
            return 0;
        }
    }
};

// Queues one event through the request a host uses (opcode 7).
inline void queue(SEModule_base& module, std::uint32_t stamp, std::int32_t type, std::int32_t int1,
                  std::int32_t int2, void* ptr)
{
    SeEventWords words{stamp, type, int1, int2, ptr};
    module.dispatch(7, 0, 0, &words, 0.0f);
}

}  // namespace sdktest
