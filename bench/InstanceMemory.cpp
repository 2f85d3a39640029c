// Heap bytes one open instance of the voice holds, by sample rate: its two
// delay lines (10 seconds of samples and of differences each) plus a constant
// for the module object, the line objects and the pins. Also shows that closing
// the instance gives every byte back.
#include <cstdint>
#include <cstdio>
#include <string>

#include "CountingAllocator.h"
#include "ModuleLibrary.h"
#include "SeOpcodes.h"
#include "SeRecords.h"

namespace {

// The least host an instance can be opened under: clock 0 and eight pins.
std::intptr_t SE_CDECL quietHost(SeModuleRecord*, std::int32_t opcode, std::int32_t, std::int32_t, void*, float)
{
    return opcode == se::kHostPinCount ? 8 : 0;
}

struct InstanceBytes {
    std::int64_t held = 0;      // after open
    std::int64_t leftOver = 0;  // after close
};

InstanceBytes measure(SeMainEntry entry, float rate)
{
    testsupport::AllocationCounting counting;
    SeModuleRecord* record = entry(&quietHost);
    if (record == nullptr) {
        return {};
    }
    record->dispatcher(record, se::kSetSampleRate, 0, 0, nullptr, rate);
    record->dispatcher(record, se::kOpen, 0, 0, nullptr, 0.0f);
    const testsupport::AllocationTally open = counting.tally();
    record->dispatcher(record, se::kClose, 0, 0, nullptr, 0.0f);
    const testsupport::AllocationTally closed = counting.tally();
    return {open.bytes - open.releasedBytes, closed.bytes - closed.releasedBytes};
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : WINDBORE_MODULE_PATH;
    std::string error;
    auto library = harness::ModuleLibrary::load(path, &error);
    if (!library) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int status = 0;
    for (const int rate : {44100, 48000, 96000}) {
        const InstanceBytes bytes = measure(library->mainEntry(), static_cast<float>(rate));
        // Each line holds 10 s of samples and as many differences, 4 bytes each.
        const std::int64_t lines = 2 * 2 * 4 * (10 * static_cast<std::int64_t>(rate));
        std::printf("figure\tmemory_%d\t%lld\t%lld\t%lld\n", rate, static_cast<long long>(bytes.held),
                    static_cast<long long>(lines), static_cast<long long>(bytes.held - lines));
        if (bytes.leftOver != 0) {
            std::fprintf(stderr, "%d Hz: %lld bytes still held after close\n", rate,
                         static_cast<long long>(bytes.leftOver));
            status = 1;
        }
    }
    return status;
}
