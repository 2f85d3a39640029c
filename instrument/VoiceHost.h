// VoiceHost plays the host for one voice inside a real-time player: it calls the
// module library's entry `main`, finds the voice's pins by name, binds its own
// stream buffers, opens the voice and then calls the process entry chunk by chunk.
// Everything is allocated while constructing; processing allocates nothing itself.
// A changed setting travels as a value event through dispatcher opcode 7.
//
// A new voice is sent the player's default settings (voice::kPlayerDefaults) where
// they differ from what it holds and renders one frame of silence, all while
// constructing, so that a player starting from the defaults sends nothing in its
// first block and the voice's first block releases nothing.
//
// The voice is opened and processed under the player's floating-point state
// (FloatingPointScope.h), so every host gives the same bits; the caller's comes back
// after every call.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

#include "SeRecords.h"
#include "VoiceVocabulary.h"

namespace instrument {

struct VoiceHostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class VoiceHost {
public:
    // Frames of one process call at most: the size of every stream buffer.
    static constexpr int kChunkFrames = 256;

    // [any thread, allocates] A new voice from `entry`, opened at `sampleRate`. Throws
    // VoiceHostError when the module answers no record or lacks a pin of the voice.
    VoiceHost(SeMainEntry entry, float sampleRate);
    // [any thread, releases] Closes the voice (opcode 1).
    ~VoiceHost();
    VoiceHost(const VoiceHost&) = delete;
    VoiceHost& operator=(const VoiceHost&) = delete;

    // The buffer the next process call reads for `stream`, kChunkFrames samples.
    float* input(voice::Stream stream) { return inputs[voice::index(stream)].data(); }
    // What the last process call wrote, from sample 0.
    const float* output() const { return outputBlock.data(); }

    // The value the voice holds for a setting: its own at construction, then the last one sent.
    float setting(voice::Setting which) const { return settings[voice::index(which)]; }
    // [process] Queues `value` for the next frame when its bits differ from what the voice holds.
    void changeSetting(voice::Setting which, float value);

    // [process] Renders `frames` (1 to kChunkFrames) from the input buffers into output().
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
    std::array<std::int32_t, voice::kStreamCount> inputPins{};
    std::int32_t outputPin = -1;
    std::array<std::int32_t, voice::kSettingCount> settingPins{};
    std::array<float, voice::kSettingCount> settings{};
    std::array<std::array<float, kChunkFrames>, voice::kStreamCount> inputs{};
    std::array<float, kChunkFrames> outputBlock{};
    // Buffers for stream pins described without a variable (host service 7), by pin id.
    static constexpr std::int32_t kMaxPins = 64;
    std::array<float*, kMaxPins> pinBuffers{};
    std::uint32_t sampleClock = 0;
};

}  // namespace instrument
