#include "VoiceHost.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "ControlWord.h"
#include "SeOpcodes.h"

namespace lv2plugin {

namespace {

// The voice runs under the word windbore-host uses by default; the caller's x87
// environment comes back as it was, including its exception flags: the voice
// leaves flags raised, which under a caller's unmasked word would trap at the
// caller's next x87 instruction.
class VoiceFloatingPoint {
public:
    VoiceFloatingPoint() : caller(x87::environment()) { x87::setControlWord(harness::kControlWord53Bit); }
    ~VoiceFloatingPoint() { x87::setEnvironment(caller); }
    VoiceFloatingPoint(const VoiceFloatingPoint&) = delete;
    VoiceFloatingPoint& operator=(const VoiceFloatingPoint&) = delete;

private:
    x87::Environment caller;
};

constexpr std::string_view kStreamNames[] = {"Air In", "Modulation 1", "Modulation 2", "LP Cutoff"};
constexpr std::string_view kOutputName = "Output";
constexpr std::string_view kSettingNames[] = {"HP Cutoff (Hz)", "Pitch Correction", "Feedback Level"};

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
        for (std::size_t s = 0; s < std::size(kStreamNames); ++s) {
            if (stream && props.direction == se::kDirectionInput && name == kStreamNames[s]) {
                inputPins[s] = id;
                buffer = inputs[s].data();
            }
        }
        if (stream && props.direction == se::kDirectionOutput && name == kOutputName) {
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
        for (std::size_t s = 0; s < std::size(kSettingNames); ++s) {
            if (props.direction == se::kDirectionSetting && props.datatype == se::kDatatypeWord32 &&
                name == kSettingNames[s]) {
                settingPins[s] = id;
                // The voice's own value until a change is sent; unknown (always sent) without a variable.
                if (props.variable != nullptr) {
                    std::memcpy(&settings[s], props.variable, sizeof(float));
                }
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
    VoiceFloatingPoint scope;
    dispatch(se::kSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(se::kSetBlockSize, 0, kChunkFrames, nullptr);
    dispatch(se::kOpen, 0, 0, nullptr);
}

void VoiceHost::changeSetting(Setting which, float value)
{
    float& held = settings[index(which)];
    if (std::bit_cast<std::uint32_t>(held) == std::bit_cast<std::uint32_t>(value)) {
        return;
    }
    held = value;
    SeEventWords words{};
    words.time_stamp = sampleClock;
    words.type = se::kEventPinValue;
    words.int2 = std::bit_cast<std::int32_t>(value);
    words.ptr = reinterpret_cast<void*>(static_cast<std::intptr_t>(settingPins[index(which)]));
    dispatch(se::kQueueEvent, 0, 0, &words);
}

void VoiceHost::process(int frames)
{
    VoiceFloatingPoint scope;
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

}  // namespace lv2plugin
