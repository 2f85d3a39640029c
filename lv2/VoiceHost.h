// VoiceHost plays the host for one voice inside a real-time plug-in: it calls the
// module library's entry `main`, finds the voice's pins by name, binds its own
// stream buffers, opens the voice and then calls the process entry chunk by chunk.
// Everything is allocated while constructing; processing allocates nothing itself.
// A changed setting travels as a value event through dispatcher opcode 7, for which
// the module allocates one queue node: hosts send only real changes.
//
// The voice is opened and processed under the x87 control word 0x027F, as
// windbore-host renders by default, so both give the same bits; the caller's x87
// environment (control word and exception flags) is restored after every call.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

#include "SeRecords.h"

namespace lv2plugin {

// The voice's input streams, in the order of `VoiceHost::input`.
enum class Stream : int { AirIn, Modulation1, Modulation2, LpCutoff, Count };
// Its settings.
enum class Setting : int { HpCutoff, PitchCorrection, FeedbackLevel, Count };

template <typename E>
constexpr std::size_t index(E e)
{
    return static_cast<std::size_t>(e);
}

struct VoiceHostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class VoiceHost {
public:
    // Frames of one process call at most: the size of every stream buffer.
    static constexpr int kChunkFrames = 256;

    // [instantiate] A new voice from `entry`, opened at `sampleRate`. Throws
    // VoiceHostError when the module answers no record or lacks a pin of the voice.
    VoiceHost(SeMainEntry entry, float sampleRate);
    // Closes the voice (opcode 1).
    ~VoiceHost();
    VoiceHost(const VoiceHost&) = delete;
    VoiceHost& operator=(const VoiceHost&) = delete;

    // The buffer the next process call reads for `stream`, kChunkFrames samples.
    float* input(Stream stream) { return inputs[index(stream)].data(); }
    // What the last process call wrote, from sample 0.
    const float* output() const { return outputBlock.data(); }

    // The value the voice holds for a setting: its own at construction, then the last one sent.
    float setting(Setting which) const { return settings[index(which)]; }
    // [run] Queues `value` for the next frame when its bits differ from what the voice holds.
    void changeSetting(Setting which, float value);

    // [run] Renders `frames` (1 to kChunkFrames) from the input buffers into output().
    void process(int frames);

    // The number of the next frame the voice renders.
    std::uint32_t clock() const { return sampleClock; }

private:
    static std::intptr_t SE_CDECL hostCallback(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                               std::int32_t value, void* ptr, float opt);

    void findPins();
    void open(float sampleRate);
    std::int32_t dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr, float opt = 0.0f);

    SeModuleRecord* record = nullptr;
    std::int32_t pinCount = 0;
    std::array<std::int32_t, index(Stream::Count)> inputPins{};
    std::int32_t outputPin = -1;
    std::array<std::int32_t, index(Setting::Count)> settingPins{};
    std::array<float, index(Setting::Count)> settings{};
    std::array<std::array<float, kChunkFrames>, index(Stream::Count)> inputs{};
    std::array<float, kChunkFrames> outputBlock{};
    // Buffers for stream pins described without a variable (host service 7), by pin id.
    static constexpr std::int32_t kMaxPins = 64;
    std::array<float*, kMaxPins> pinBuffers{};
    std::uint32_t sampleClock = 0;
};

}  // namespace lv2plugin
