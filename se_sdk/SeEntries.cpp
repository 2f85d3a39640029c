/*
 * Carries the host's C-style calls into the C++ module object, where a request that throws answers
 * 0 and a block that throws just ends.
 */
#include "SeEntries.h"

#include "SEModule_base.h"
#include "SeOpcodes.h"

namespace se {
namespace {

SEModule_base* moduleOf(SeModuleRecord* record)
{
    // No pointer adjustment happens from void*, so the field must have been stored as an
    // SEModule_base pointer.
    return static_cast<SEModule_base*>(record->object);
}

}  // namespace

// No C++ exception may unwind into the host: whatever a module throws ends here.
std::int32_t SE_ENTRY dispatcherEntry(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                      std::int32_t value, void* ptr, float opt)
{
    SEModule_base* module = moduleOf(record);
    std::int32_t result = 0;
    try {
        result = module->dispatch(opcode, index, value, ptr, opt);
    } catch (...) {
        result = 0;
    }
    // Reached even when dispatch threw, so close still destroys the module, and the record inside
    // it.
    if (static_cast<std::uint32_t>(opcode) == kClose) {
        delete module;
        return 1;
    }
    return result;
}

void SE_ENTRY processEntry(SeModuleRecord* record, std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    try {
        moduleOf(record)->processBlock(bufferOffset, sampleFrames);
    } catch (...) {
    }
}

}  // namespace se
