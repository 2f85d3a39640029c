#include "VoiceHost.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "FloatingPointScope.h"
#include "SeOpcodes.h"

namespace instrument {

namespace {

// The callback finds its VoiceHost in host-defined words of the record, which the
// module never reads: no registry, so no lock.
void storeHost(SeModuleRecord* record, VoiceHost* host)
{
    static_assert(sizeof record->hostWords48 >= sizeof host);
    std::memcpy(record->hostWords48, &host, sizeof host);
}

VoiceHost* loadHost(const SeModuleRecord* record)
{
    VoiceHost* host = nullptr;
    std::memcpy(&host, record->hostWords48, sizeof host);
    return host;
}

}  // namespace

VoiceHost::VoiceHost(SeMainEntry entry, float sampleRate)
{
    // The module calls nothing of the host during main, so the record can name its host afterwards.
    record = entry(&hostCallback);
    if (record == nullptr || record->magic != se::kModuleMagic) {
        throw VoiceHostError("the voice's entry answered no module record");
    }
    storeHost(record, this);
    try {
        findPins();
        open(sampleRate);
        for (const voice::Setting setting : voice::kSettings) {
            changeSetting(setting, voice::playerDefault(setting));
        }
        // One frame of silence applies those settings here, where the voice's event
        // nodes may be released: a first block on a real-time thread would release
        // them there. Every voice a player runs is made ready so.
        process(1);
    } catch (...) {
        dispatch(se::kClose, 0, 0, nullptr);
        throw;
    }
}

VoiceHost::~VoiceHost()
{
    dispatch(se::kClose, 0, 0, nullptr);
}

std::int32_t VoiceHost::dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr, float opt)
{
    return record->dispatcher(record, opcode, index, value, ptr, opt);
}

void VoiceHost::findPins()
{
    inputPins.fill(-1);
    settingPins.fill(-1);
    settings.fill(std::numeric_limits<float>::quiet_NaN());
    for (std::int32_t id = 0; id < kMaxPins; ++id) {
        SePinProperties props{};
        if (dispatch(se::kDescribePin, id, 0, &props) == 0) {
            break;
        }
        pinCount = id + 1;
        const std::string_view name = props.name != nullptr ? props.name : "";
        const bool stream = props.datatype == se::kDatatypeStream;
        float* buffer = nullptr;
        const auto input = voice::streamNamed(name);
        if (stream && props.direction == se::kDirectionInput && input) {
            inputPins[voice::index(*input)] = id;
            buffer = inputs[voice::index(*input)].data();
        }
        if (stream && props.direction == se::kDirectionOutput && name == voice::name(voice::Pin::Output)) {
            outputPin = id;
            buffer = outputBlock.data();
        }
        if (buffer != nullptr) {
            // A stream pin's variable holds its buffer's address; without one, service 7 answers it.
            if (props.variable != nullptr) {
                std::memcpy(props.variable, &buffer, sizeof buffer);
            } else {
                pinBuffers[static_cast<std::size_t>(id)] = buffer;
            }
        }
        const auto setting = voice::settingNamed(name);
        if (props.direction == se::kDirectionSetting && props.datatype == se::kDatatypeWord32 && setting) {
            const std::size_t s = voice::index(*setting);
            settingPins[s] = id;
            // The voice's own value until a change is sent; unknown (always sent) without a variable.
            if (props.variable != nullptr) {
                std::memcpy(&settings[s], props.variable, sizeof(float));
            }
        }
    }
    bool complete = outputPin >= 0;
    for (auto id : inputPins) {
        complete = complete && id >= 0;
    }
    for (auto id : settingPins) {
        complete = complete && id >= 0;
    }
    if (!complete) {
        throw VoiceHostError("the module lacks a pin of the voice");
    }
}

void VoiceHost::open(float sampleRate)
{
    FloatingPointScope scope;
    dispatch(se::kSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(se::kSetBlockSize, 0, kChunkFrames, nullptr);
    dispatch(se::kOpen, 0, 0, nullptr);
}

void VoiceHost::changeSetting(voice::Setting which, float value)
{
    float& held = settings[voice::index(which)];
    if (std::bit_cast<std::uint32_t>(held) == std::bit_cast<std::uint32_t>(value)) {
        return;
    }
    held = value;
    SeEventWords words{};
    words.time_stamp = sampleClock;
    words.type = se::kEventPinValue;
    words.int2 = std::bit_cast<std::int32_t>(value);
    words.ptr = reinterpret_cast<void*>(static_cast<std::intptr_t>(settingPins[voice::index(which)]));
    dispatch(se::kQueueEvent, 0, 0, &words);
}

void VoiceHost::process(int frames)
{
    FloatingPointScope scope;
    record->process(record, 0, frames);
    sampleClock += static_cast<std::uint32_t>(frames);
}

// Answers the services the module asks for: the clock (3), the pin count (14) and
// buffers of pins without a variable (7); the pin status (0) and values (2) need nothing.
std::intptr_t SE_CDECL VoiceHost::hostCallback(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                               std::int32_t, void*, float)
{
    const VoiceHost* host = record != nullptr ? loadHost(record) : nullptr;
    if (host == nullptr) {
        return 0;
    }
    switch (opcode) {
    case se::kHostClock:
        return static_cast<std::intptr_t>(host->sampleClock);
    case se::kHostPinCount:
        return host->pinCount;
    case se::kHostPinBuffer:
        return index >= 0 && index < kMaxPins
                   ? reinterpret_cast<std::intptr_t>(host->pinBuffers[static_cast<std::size_t>(index)])
                   : 0;
    default:
        return 0;
    }
}

}  // namespace instrument
