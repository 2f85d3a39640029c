// The two entries whose addresses stand in every module record. Each finds its
// module object through the record's `object` field.
#pragma once

#include <cstdint>

#include "SeRecords.h"

namespace se {

// [host thread, one call at a time per instance] Forwards a request to the
// module's dispatch; after opcode 1 destroys the module and answers 1.
std::int32_t SE_ENTRY dispatcherEntry(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                      std::int32_t value, void* ptr, float opt);

// [host thread, once per block] Forwards the block to the module's processBlock.
void SE_ENTRY processEntry(SeModuleRecord* record, std::int32_t bufferOffset, std::int32_t sampleFrames);

}  // namespace se
