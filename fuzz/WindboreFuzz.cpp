// Fuzz target: the input is a sequence of host actions against the voice, made
// through the binary interface of its record: dispatcher requests with their
// arguments, events of any type and stamp, blocks with offsets and frame counts,
// stream samples, host answers and entry control words.
//
// Actions stay inside the host's contract only where that contract is what
// protects memory: stream buffers really hold bufferOffset + frames samples,
// records passed by address are real records, deferred calls are real calls,
// and rates and pin counts are bounded so that one input cannot ask for
// gigabytes. Everything else (opcodes, stamps, pin ids, values, counts, rates
// below 1 Hz, NaN, infinities) is free.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Module.h"
#include "SeOpcodes.h"
#include "SeRecords.h"
#include "SeReport.h"
#include "x87.h"

namespace {

constexpr std::size_t kBufferSamples = 1024 + 4096;  // largest offset + largest block
constexpr std::int32_t kMaxBlock = 4096;
// Every open allocates two ten-second lines at the rate of the moment: low rates
// keep an execution fast, and the bound keeps one input from asking for gigabytes.
constexpr float kMaxRate = 4000.0f;
constexpr int kMaxInstances = 3;

class Input {
public:
    Input(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
    bool empty() const { return pos >= size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::uint32_t word()
    {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return w;
    }
    std::int32_t integer() { return static_cast<std::int32_t>(word()); }
    float real()
    {
        const std::uint32_t bits = word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A sample: mostly tame values, sometimes any bit pattern.
    float sample()
    {
        static constexpr float kTame[] = {0.0f, 0.1f, 0.00025f, 0.00012f, 0.3f, -0.0f, 1.0f, -1.0f, 1e-39f, 1e30f};
        const std::uint8_t pick = byte();
        return pick < 200 ? kTame[pick % std::size(kTame)] : real();
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

struct HostState;
// The host of the input being run: the callback, which has no context argument, reaches it here.
HostState* currentHost = nullptr;

struct Instance {
    SeModuleRecord* record = nullptr;
    std::array<void*, 8> variables{};  // from describePin, for the stream pins
    bool opened = false;
};

struct HostState {
    std::uint32_t clock = 0;
    std::int32_t pinCount = 8;
    std::array<std::vector<float>, 5> buffers;
    std::vector<Instance> instances;
    std::size_t current = 0;
    std::uint16_t entryWord = 0x037F;
    std::uint16_t lastOpenWord = 0;  // the entry word of the most recent open of any instance
};

// Every output sample outside the block keeps this pattern.
constexpr std::uint32_t kGuardBits = 0x7FC5A5A5u;
constexpr std::int32_t kGuardSpan = 16;

// A broken promise of the module: stop here so that libFuzzer keeps the input.
void require(bool holds)
{
    if (!holds) {
        __builtin_trap();
    }
}

std::intptr_t SE_CDECL hostCallback(SeModuleRecord*, std::int32_t opcode, std::int32_t index, std::int32_t, void*, float)
{
    switch (opcode) {
    case se::kHostClock: return static_cast<std::intptr_t>(currentHost->clock);
    case se::kHostPinCount: return currentHost->pinCount;
    case se::kHostPinBuffer:
        // Every stream pin without a variable shares the first buffer.
        return reinterpret_cast<std::intptr_t>(currentHost->buffers[static_cast<std::size_t>(index >= 0 && index < 5 ? index : 0)].data());
    default: return 0;
    }
}

void SE_CDECL deferredCall(std::int32_t) {}

void silentReporter(const char*) {}

// Runs one entry call under the host's chosen control word, and puts this
// harness's own word back afterwards.
// Answers the word the module left.
template <typename Call>
x87::ControlWord underEntryWord(Call call)
{
    const x87::ControlWord own = x87::controlWord();
    x87::clearExceptionFlags();
    x87::setControlWord(currentHost->entryWord);
    call();
    const x87::ControlWord left = x87::controlWord();
    x87::setControlWord(own);
    return left;
}

std::int32_t dispatch(Instance& instance, std::uint32_t opcode, std::int32_t index, std::int32_t value, void* ptr,
                      float opt)
{
    std::int32_t result = 0;
    underEntryWord([&] {
        result = instance.record->dispatcher(instance.record, static_cast<std::int32_t>(opcode), index, value, ptr, opt);
    });
    return result;
}

// Finite rates above the bound fold back under it; zero, negative, tiny, NaN and infinite rates pass.
float boundedRate(float rate)
{
    return std::isfinite(rate) && std::fabs(rate) > kMaxRate ? std::fmod(rate, kMaxRate) : rate;
}

void bindStreams(Instance& instance)
{
    for (std::size_t pin = 0; pin < 5; ++pin) {
        if (instance.variables[pin] != nullptr) {
            float* buffer = currentHost->buffers[pin].data();
            std::memcpy(instance.variables[pin], &buffer, sizeof buffer);
        }
    }
}

void createInstance(HostState& host, Input& in)
{
    Instance instance;
    instance.record = (new Module(in.byte() % 8 == 0 ? nullptr : &hostCallback))->record();
    for (std::int32_t pin = 0; pin < 5; ++pin) {
        SePinProperties props{};
        if (instance.record->dispatcher(instance.record, se::kDescribePin, pin, 0, &props, 0.0f) != 0 &&
            props.datatype == se::kDatatypeStream) {
            instance.variables[static_cast<std::size_t>(pin)] = props.variable;
        }
    }
    bindStreams(instance);
    // Lines of at most about 1000 Hz x 10 s stay in the allocator's reused small chunks.
    const float rate = 20.0f + 4.0f * static_cast<float>(in.byte());
    instance.record->dispatcher(instance.record, se::kSetSampleRate, 0, 0, nullptr, rate);
    host.instances.push_back(instance);
    host.current = host.instances.size() - 1;
}

void closeInstance(HostState& host, std::size_t which)
{
    Instance& instance = host.instances[which];
    dispatch(instance, se::kClose, 0, 0, nullptr, 0.0f);
    host.instances.erase(host.instances.begin() + static_cast<std::ptrdiff_t>(which));
    host.current = 0;
}

void queueEvent(Instance& instance, Input& in)
{
    SeEventWords words{};
    const std::uint8_t stampKind = in.byte();
    const auto delta = static_cast<std::int16_t>(in.word() & 0xFFFFu);
    words.time_stamp = stampKind % 4 == 0 ? in.word() : currentHost->clock + static_cast<std::uint32_t>(stampKind % 2 == 0 ? delta : (delta & 0x7FFF));
    const std::uint8_t typeKind = in.byte();
    words.type = typeKind < 160 ? se::kEventPinValue : typeKind < 200 ? se::kEventShortMessage
                 : typeKind < 215 ? se::kEventDeferredCall : in.integer();
    words.int1 = in.byte() % 4 == 0 ? in.integer() : in.byte() % 3;
    const std::uint8_t pinKind = in.byte();
    const std::int32_t pin = pinKind < 220 ? pinKind % 9 : in.integer();
    words.int2 = pinKind % 2 == 0 ? std::bit_cast<std::int32_t>(in.sample()) : in.integer();
    words.ptr = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
    if (words.type == se::kEventDeferredCall) {
        // A real call record; the module owns and releases it once queued.
        words.ptr = in.byte() % 8 == 0 ? nullptr : new SeDeferredCall{in.integer(), in.byte() % 4 == 0 ? nullptr : &deferredCall};
    }
    dispatch(instance, se::kQueueEvent, 0, 0, &words, 0.0f);
}

void processBlock(HostState& host, Instance& instance, Input& in)
{
    const std::int32_t offset = static_cast<std::int32_t>(in.word() % 1025);
    const std::uint8_t kind = in.byte();
    // Mostly short blocks, so that an execution stays short; now and then a long one.
    std::int32_t frames = kind < 200 ? 1 + static_cast<std::int32_t>(in.word() % 64)
                          : kind < 240 ? 1 + static_cast<std::int32_t>(in.word() % 600)
                          : kind < 245 ? 1 + static_cast<std::int32_t>(in.word() % kMaxBlock)
                                       : -static_cast<std::int32_t>(in.word() & 0x7FFFFFFF);  // zero or negative
    for (std::size_t pin = 0; pin < 4; ++pin) {
        const float value = in.sample();
        const bool ramp = in.byte() % 2 == 0;
        for (std::int32_t i = 0; i < std::max(frames, 0); ++i) {
            host.buffers[pin][static_cast<std::size_t>(offset + i)] = ramp ? value * static_cast<float>(i) : value;
        }
    }
    std::vector<float>& out = host.buffers[4];
    const std::int32_t end = offset + std::max(frames, 0);
    const auto guardAt = [&](std::int32_t i) {
        return i >= 0 && i < static_cast<std::int32_t>(out.size()) && (i < offset || i >= end);
    };
    for (std::int32_t i = offset - kGuardSpan; i < end + kGuardSpan; ++i) {
        if (guardAt(i)) {
            out[static_cast<std::size_t>(i)] = std::bit_cast<float>(kGuardBits);
        }
    }
    const x87::ControlWord left =
        underEntryWord([&] { instance.record->process(instance.record, offset, frames); });
    for (std::int32_t i = offset - kGuardSpan; i < end + kGuardSpan; ++i) {
        require(!guardAt(i) || std::bit_cast<std::uint32_t>(out[static_cast<std::size_t>(i)]) == kGuardBits);
    }
    // After a block of an opened voice the thread holds the word the latest open saved.
    if (instance.opened && frames > 0) {
        require(left == static_cast<x87::ControlWord>(host.lastOpenWord | x87::kExceptionMasks));
    }
    if (frames > 0) {
        host.clock += static_cast<std::uint32_t>(frames);
    }
}

void runAction(HostState& host, Input& in)
{
    if (host.instances.empty()) {
        createInstance(host, in);
    }
    Instance& instance = host.instances[host.current % host.instances.size()];
    switch (in.byte() % 12) {
    case 0: {
        const x87::ControlWord left = underEntryWord(
            [&] { instance.record->dispatcher(instance.record, se::kOpen, 0, 0, nullptr, 0.0f); });
        // Open masks the six exceptions and keeps every other bit.
        require(left == static_cast<x87::ControlWord>(host.entryWord | x87::kExceptionMasks));
        instance.opened = true;
        host.lastOpenWord = host.entryWord;
        break;
    }
    case 1: {
        const float rate = in.byte() % 16 == 0 ? in.real() : static_cast<float>(1 + in.word() % 1000);
        const std::int32_t index = in.integer();
        const std::int32_t value = in.integer();
        dispatch(instance, se::kSetSampleRate, index, value, nullptr, boundedRate(rate));
        break;
    }
    case 2:
    case 3:
    case 4: processBlock(host, instance, in); break;
    case 5:
    case 6: queueEvent(instance, in); break;
    case 7: {
        // Any request: records passed by address are real records of their size.
        std::array<std::uint8_t, 64> scratch{};
        const std::uint32_t opcode = in.byte() % 4 == 0 ? in.word() : in.byte() % 11;
        if (opcode == se::kOpen || opcode == se::kClose || opcode == se::kQueueEvent) {
            break;  // each has its own action
        }
        const std::int32_t index = in.integer();
        const std::int32_t value = in.integer();
        const float opt = opcode == se::kSetSampleRate ? boundedRate(in.real()) : in.real();
        dispatch(instance, opcode, index, value, scratch.data(), opt);
        break;
    }
    case 8: host.clock = in.byte() % 2 == 0 ? in.word() : host.clock - (in.word() % 5000); dispatch(instance, se::kResyncClock, 0, 0, nullptr, 0.0f); break;
    case 9: host.pinCount = static_cast<std::int32_t>(in.byte() % 17); break;
    case 10:
        // The host thread's word at entry: any rounding and precision, exceptions masked or not.
        host.entryWord = static_cast<std::uint16_t>(0x0040 | (in.word() & 0x0F3F));
        break;
    case 11:
        if (in.byte() % 3 == 0 && host.instances.size() > 0) {
            closeInstance(host, host.current % host.instances.size());
        } else if (host.instances.size() < kMaxInstances) {
            createInstance(host, in);
        } else {
            host.current = in.byte();
        }
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (se::setReporter(&silentReporter), true);
    (void)quiet;
    HostState host;
    for (auto& buffer : host.buffers) {
        buffer.assign(kBufferSamples, 0.0f);
    }
    currentHost = &host;
    Input in(data, size);
    for (int actions = 0; !in.empty() && actions < 128; ++actions) {
        runAction(host, in);
    }
    while (!host.instances.empty()) {
        closeInstance(host, host.instances.size() - 1);
    }
    currentHost = nullptr;
    return 0;
}
