// The probe module: a module on the base's defaults whose pins, audio function
// and hooks are steered and observed by its host (ProbeProtocol.h).
#include <cstdint>
#include <new>

#include "ProbeProtocol.h"
#include "SEModule_base.h"
#include "SeExport.h"

namespace {

// Widens the 32-bit clock to pointer width before the cast, so it fits the ptr argument on either
// word size. The result is a number in pointer form and must not be dereferenced.
void* clockWord(std::uint32_t clock)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(clock));
}

class Probe : public SEModule_base {
public:
    explicit Probe(SeHostCallback callback) : SEModule_base(callback) {}

    void pinChanged(SEPin* pin) override
    {
        callHost(probe::kPinChanged, pin->id(), pin->status(), clockWord(SampleClock()), 0.0f);
    }

    void open() override
    {
        // Has to come first: the answer to kKeepSilent decides whether the audio function left by
        // the base stays or is replaced.
        SEModule_base::open();
        if (callHost(probe::kKeepSilent, 0, 0, nullptr, 0.0f) == 0) {
            processFunction = static_cast<ProcessFunction>(&Probe::logRun);
        }
    }

    bool describeModule(SeModuleProperties* props) override
    {
        return callHost(probe::kDescribeModule, 0, 0, props, 0.0f) != 0;
    }

    bool describePin(std::int32_t index, SePinProperties* props) override
    {
        if (callHost(probe::kDescribe, index, 0, props, 0.0f) == 0) {
            return false;
        }
        // A non-null variable coming back from the host is only a request, so it is overwritten
        // here. Id 31 gets the address 8 bytes into the last cell; id 32 gets null.
        if (props->variable != nullptr) {
            props->variable = index >= 0 && index < probe::kVariablePins
                                  ? static_cast<void*>(&cells[index][probe::kVariableOffset])
                                  : nullptr;
        }
        return true;
    }

    void shortMessage(std::uint32_t clock, std::int32_t first, std::int16_t second) override
    {
        callHost(probe::kShortMessage, first, second, clockWord(clock), 0.0f);
    }

private:
    void logRun(std::int32_t bufferOffset, std::int32_t count)
    {
        callHost(probe::kRun, bufferOffset, count, clockWord(SampleClock()), 0.0f);
    }

    // Cells of 24 bytes on an 8-byte boundary keep each variable, at offset 8, aligned to 8.
    alignas(8) unsigned char cells[probe::kVariablePins][probe::kCellBytes] = {};
};

}  // namespace

SE_MODULE_MAIN
{
    Probe* module = new (std::nothrow) Probe(callback);
    return module != nullptr ? module->record() : nullptr;
}
