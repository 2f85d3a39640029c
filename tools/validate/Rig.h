// Rig: one module instance driven the way a careful host drives it, for the
// checks to vary one thing at a time. It describes the pins, announces rate and
// block size, opens, and renders blocks through buffers it owns, with guard
// samples around every block so that a write outside the block is caught.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "HostInstance.h"
#include "SeRecords.h"
#include "VoiceVocabulary.h"

namespace validate {

// The voice's pins, by id.
enum Pin : std::int32_t {
    kAirIn = voice::id(voice::Pin::AirIn),
    kModulation1 = voice::id(voice::Pin::Modulation1),
    kModulation2 = voice::id(voice::Pin::Modulation2),
    kLpCutoff = voice::id(voice::Pin::LpCutoff),
    kOutput = voice::id(voice::Pin::Output),
    kHpCutoff = voice::id(voice::Pin::HpCutoff),
    kPitchCorrection = voice::id(voice::Pin::PitchCorrection),
    kFeedbackLevel = voice::id(voice::Pin::FeedbackLevel),
};
inline constexpr int kInputCount = 4;

// Input streams of a render: per input pin either one constant sample or one
// sample per frame.
struct Inputs {
    std::array<std::vector<float>, kInputCount> streams;
    float at(int pin, std::size_t frame) const;
};

// Constant inputs on which the voice keeps sounding.
Inputs sustainingInputs();

// A block as the host hands it over: offset into the buffers and frame count.
struct Block {
    std::int32_t offset = 0;
    std::int32_t frames = 0;
};

// Blocks of `size` frames (the last one shorter) covering `total` frames, each at `offset`.
std::vector<Block> evenBlocks(std::size_t total, std::int32_t size, std::int32_t offset = 0);
// Random sizes from 1 to maxSize and random offsets from 0 to maxOffset.
std::vector<Block> randomBlocks(std::size_t total, std::mt19937_64& random, std::int32_t maxSize,
                                std::int32_t maxOffset);

// An event placed relative to the first frame of a render.
struct TimedEvent {
    std::uint32_t frame;
    SeEventWords words;  // time_stamp is filled in from `frame` and the clock at the render's start
};
TimedEvent valueEvent(std::uint32_t frame, std::int32_t pin, float value);

struct RigOptions {
    float sampleRate = 44100.0f;
    std::uint32_t hostClock = 0;  // the clock the host answers at open
};

class Rig {
public:
    explicit Rig(const harness::ModuleLibrary& library, RigOptions options = {});

    harness::HostInstance& host() { return *instance; }
    // The clock the module keeps, as the host expects it: the open clock plus every frame rendered.
    std::uint32_t clock() const { return hostClock; }
    void setClock(std::uint32_t clock) { hostClock = clock; }

    void open();
    void setSetting(std::int32_t pin, float value);  // a value event at the current clock

    // Renders the blocks in turn; each event is queued just before the block
    // that contains its frame. Answers the output of every frame. Fails the check
    // when the module writes outside a block.
    std::vector<float> render(const Inputs& inputs, const std::vector<Block>& blocks,
                              const std::vector<TimedEvent>& events = {});

    // One call of the process entry with raw arguments on the rig's buffers;
    // the clock advances only for a positive count.
    void processRaw(std::int32_t bufferOffset, std::int32_t sampleFrames);

    // The stream buffers the rig binds (pins 0 to 4), at least `samples` long.
    std::vector<float>& buffer(std::int32_t pin, std::size_t samples = 0);

    // When set, every process call is entered under this x87 control word (with
    // no exception pending) and the word the module leaves is recorded.
    void enterProcessUnder(std::optional<std::uint16_t> word) { entryWord = word; }
    const std::vector<std::uint16_t>& wordsAfterProcess() const { return wordsAfter; }
    // Process calls, among those recorded, that left the SSE control register changed.
    int sseChanges() const { return sseChangeCount; }

private:
    void bindBuffers(std::size_t samples);

    std::unique_ptr<harness::HostInstance> instance;
    RigOptions rigOptions;
    std::uint32_t hostClock = 0;
    std::array<std::vector<float>, kInputCount + 1> buffers;
    std::optional<std::uint16_t> entryWord;
    std::vector<std::uint16_t> wordsAfter;
    int sseChangeCount = 0;
};

// The bits the rig puts around every block and into buffers before a block.
bool isGuard(float sample);

// Frames in `seconds` of audio at `rate`, at least `minimum`.
std::size_t framesFor(double seconds, float rate, std::size_t minimum = 1);

// Total frames of a block list.
std::size_t totalFrames(const std::vector<Block>& blocks);

bool sameBits(const std::vector<float>& a, const std::vector<float>& b);
// Index of the first sample whose bits differ, for a reason text; -1 when equal.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b);
bool allFinite(const std::vector<float>& samples, std::size_t from = 0);
bool allZero(const std::vector<float>& samples);
bool anyNonZero(const std::vector<float>& samples);

}  // namespace validate
