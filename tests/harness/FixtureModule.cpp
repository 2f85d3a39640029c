// A small module library for the harness's own tests, standing alone on the
// host-interface records. Its outputs are simple enough to predict by hand:
//   "Out" = "In" × "Gain", "Clock" = the module's sample clock at each frame,
//   "Control Word" = the x87 control word the process entry ran under.
// It splits blocks at queued value events as a host expects of any module, takes
// its "Clock" buffer from the host (service 7) and asks the host's unknown
// service 42 for dispatcher opcode 4. Built four ways: FIXTURE_MAIN_NULL makes
// `main` answer null, FIXTURE_BAD_MAGIC gives the record a wrong magic, and
// FIXTURE_REPEAT sets the repeat flag on its last pin: every further host pin is
// then an output stream without a variable that gets a copy of "Out".
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "SeExport.h"
#include "SeOpcodes.h"
#include "x87.h"

namespace {

enum Pin : std::int32_t { kIn, kGain, kOut, kClock, kControlWord, kPinCount };

struct Fixture {
    SeModuleRecord record{};
    SeHostCallback host = nullptr;
    float* in = nullptr;
    float* out = nullptr;
    float* clockOut = nullptr;
    float* controlWordOut = nullptr;
    float gain = 1.0f;
    std::uint32_t clock = 0;
    bool opened = false;
    std::vector<float*> copies;  // repeated pins
    std::vector<SeEventWords> queue;  // ordered by stamp, equal stamps in arrival order

    std::intptr_t callHost(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0, void* ptr = nullptr)
    {
        return host != nullptr ? host(&record, opcode, index, value, ptr, 0.0f) : 0;
    }

    void open()
    {
        clock = static_cast<std::uint32_t>(callHost(se::kHostClock));
        const auto hostPins = static_cast<std::int32_t>(callHost(se::kHostPinCount));
#if defined(FIXTURE_REPEAT)
        for (std::int32_t id = kPinCount; id < hostPins; ++id) {
            copies.push_back(reinterpret_cast<float*>(callHost(se::kHostPinBuffer, id)));
        }
#else
        static_cast<void>(hostPins);
#endif
        clockOut = reinterpret_cast<float*>(callHost(se::kHostPinBuffer, kClock));
        callHost(se::kHostPinStatus, kOut, 2, reinterpret_cast<void*>(static_cast<std::uintptr_t>(clock)));
        opened = true;
    }

    void render(std::int32_t offset, std::int32_t frames)
    {
        if (!opened) {
            return;
        }
        const auto word = static_cast<float>(x87::controlWord());
        for (std::int32_t i = offset; i < offset + frames; ++i) {
            out[i] = in[i] * gain;
            if (clockOut != nullptr) {
                clockOut[i] = static_cast<float>(clock + static_cast<std::uint32_t>(i - offset));
            }
            controlWordOut[i] = word;
            for (float* copy : copies) {
                copy[i] = out[i];
            }
        }
        clock += static_cast<std::uint32_t>(frames);
    }

    void apply(const SeEventWords& event)
    {
        if (event.type == se::kEventPinValue && reinterpret_cast<std::intptr_t>(event.ptr) == kGain) {
            gain = std::bit_cast<float>(event.int2);
        }
    }

    void process(std::int32_t offset, std::int32_t frames)
    {
        const std::uint32_t end = clock + static_cast<std::uint32_t>(frames);
        while (frames > 0) {
            if (!queue.empty() && queue.front().time_stamp <= clock) {
                apply(queue.front());
                queue.erase(queue.begin());
                continue;
            }
            const std::uint32_t until =
                queue.empty() || queue.front().time_stamp >= end ? end : queue.front().time_stamp;
            const auto d = static_cast<std::int32_t>(until - clock);
            render(offset, d);
            offset += d;
            frames -= d;
        }
    }

    void enqueue(const SeEventWords& event)
    {
        auto at = std::upper_bound(queue.begin(), queue.end(), event.time_stamp,
                                   [](std::uint32_t stamp, const SeEventWords& e) { return stamp < e.time_stamp; });
        queue.insert(at, event);
    }

    bool describePin(std::int32_t id, SePinProperties& props)
    {
        struct Row {
            void* variable;
            std::int32_t direction;
            std::int32_t datatype;
            const char* name;
            const char* defaultValue;
        };
        const Row rows[kPinCount] = {
            {&in, se::kDirectionInput, se::kDatatypeStream, "In", "0"},
            {&gain, se::kDirectionSetting, se::kDatatypeWord32, "Gain", "1"},
            {&out, se::kDirectionOutput, se::kDatatypeStream, "Out", nullptr},
            {nullptr, se::kDirectionOutput, se::kDatatypeStream, "Clock", nullptr},
            {&controlWordOut, se::kDirectionOutput, se::kDatatypeStream, "Control Word", nullptr},
        };
        if (static_cast<std::uint32_t>(id) >= kPinCount) {
            return false;
        }
        const Row& row = rows[id];
        props.variable = row.variable;
        props.direction = row.direction;
        props.datatype = row.datatype;
        props.name = row.name;
        if (row.defaultValue != nullptr) {
            props.default_value = row.defaultValue;
        }
#if defined(FIXTURE_REPEAT)
        if (id == kPinCount - 1) {
            props.flags = se::kPinFlagRepeat;
        }
#endif
        return true;
    }
};

Fixture* fixtureOf(SeModuleRecord* record)
{
    return static_cast<Fixture*>(record->object);
}

[[maybe_unused]] std::int32_t SE_CDECL dispatcherEntry(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                      std::int32_t value, void* ptr, float)
{
    Fixture* f = fixtureOf(record);
    switch (static_cast<std::uint32_t>(opcode)) {
    case se::kOpen:
        f->open();
        return 0;
    case se::kClose:
        delete f;
        return 1;
    case se::kHostQuery4:
        return static_cast<std::int32_t>(f->callHost(42, index, value, ptr));
    case se::kDescribePin:
        return f->describePin(index, *static_cast<SePinProperties*>(ptr)) ? 1 : 0;
    case se::kQueueEvent: {
        SeEventWords event;
        std::memcpy(&event, ptr, sizeof event);
        f->enqueue(event);
        return 0;
    }
    case se::kResyncClock:
        f->clock = static_cast<std::uint32_t>(f->callHost(se::kHostClock));
        return 0;
    case se::kDescribeModule: {
        auto& props = *static_cast<SeModuleProperties*>(ptr);
        props.name = "Harness Fixture";
        props.unique_id = "harness fixture module";
        props.about = "Out = In x Gain\nClock and Control Word as seen by the module";
        return 1;
    }
    case se::kQueueEmpty:
        return f->queue.empty() ? 1 : 0;
    default:
        return 0;
    }
}

[[maybe_unused]] void SE_CDECL processEntry(SeModuleRecord* record, std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    fixtureOf(record)->process(bufferOffset, sampleFrames);
}

}  // namespace

SeModuleRecord* SE_CDECL seModuleMain(SeHostCallback callback)
{
#if defined(FIXTURE_MAIN_NULL)
    static_cast<void>(callback);
    return nullptr;
#elif defined(FIXTURE_BAD_MAGIC)
    // Static, so that the instance the harness refuses is no leak.
    static_cast<void>(callback);
    static SeModuleRecord record{};
    record.magic = 0x4C504553;
    return &record;
#else
    auto* f = new (std::nothrow) Fixture;
    if (f == nullptr) {
        return nullptr;
    }
    f->host = callback;
    f->record.magic = se::kModuleMagic;
    f->record.dispatcher = &dispatcherEntry;
    f->record.object = f;
    f->record.hostWord40 = 1;
    f->record.process = &processEntry;
    return &f->record;
#endif
}
