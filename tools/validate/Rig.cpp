/*
 * Plays the host for one module instance: lays input samples into guarded buffers, queues events
 * stamped on a running clock, processes block after block and collects the output. The constructor
 * leaves the instance unopened, so a check can arrange the conditions of open itself. hostClock
 * links the calls: processing advances it, and settings and events take their time stamps from it.
 * The helpers below cut a length into blocks and compare or test samples.
 */
#include "Rig.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Check.h"
#include "ControlWord.h"
#include "Mxcsr.h"
#include "ProcessState.h"

namespace validate {

namespace {

// Marks every sample around a block. Quiet NaN, so that a module that reads
// outside its block poisons its output instead of passing unnoticed.
constexpr std::uint32_t kGuardBits = 0x7FC5A5A5u;
// Guards kept after a block's end, and also the least buffer length. Guards before a block come
// only from its offset, so offset 0 has none.
constexpr std::size_t kGuardSamples = 64;

float guardSample() { return std::bit_cast<float>(kGuardBits); }

}  // namespace

// Compares bits, since a NaN is unequal even to itself.
bool isGuard(float sample) { return std::bit_cast<std::uint32_t>(sample) == kGuardBits; }

// A one-sample stream is a constant for the whole render. A longer one is indexed without a bounds
// check, so it must cover the frames rendered; an empty one must not be read.
float Inputs::at(int pin, std::size_t frame) const
{
    const std::vector<float>& stream = streams[static_cast<std::size_t>(pin)];
    return stream.size() == 1 ? stream[0] : stream[frame];
}

Inputs sustainingInputs()
{
    Inputs inputs;
    inputs.streams[kAirIn] = {0.1f};
    inputs.streams[kModulation1] = {0.00025f};
    inputs.streams[kModulation2] = {0.00012f};
    inputs.streams[kLpCutoff] = {0.3f};
    return inputs;
}

// The last block takes what is left: 1000 frames in blocks of 256 give 256, 256, 256 and 232. size
// must be above 0, or the loop would not advance.
std::vector<Block> evenBlocks(std::size_t total, std::int32_t size, std::int32_t offset)
{
    std::vector<Block> blocks;
    for (std::size_t done = 0; done < total;) {
        const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(size), total - done));
        blocks.push_back({offset, frames});
        done += static_cast<std::size_t>(frames);
    }
    return blocks;
}

// Draws a size and then an offset for each block, so a generator in the same state gives the same
// blocks. The last size is cut to end exactly at total.
std::vector<Block> randomBlocks(std::size_t total, std::mt19937_64& random, std::int32_t maxSize,
                                std::int32_t maxOffset)
{
    std::uniform_int_distribution<std::int32_t> size(1, maxSize);
    std::uniform_int_distribution<std::int32_t> offset(0, maxOffset);
    std::vector<Block> blocks;
    for (std::size_t done = 0; done < total;) {
        const auto frames =
            static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(size(random)), total - done));
        blocks.push_back({offset(random), frames});
        done += static_cast<std::size_t>(frames);
    }
    return blocks;
}

// The value travels as its bit pattern, 1.0f as 0x3F800000, and the pin number in the pointer
// word. The time stamp stays 0 until render sets it, because frame counts from the start of that
// render.
TimedEvent valueEvent(std::uint32_t frame, std::int32_t pin, float value)
{
    SeEventWords words{};
    words.type = 0;
    words.int2 = std::bit_cast<std::int32_t>(value);
    words.ptr = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
    return {frame, words};
}

Rig::Rig(const harness::ModuleLibrary& library, RigOptions options)
    : instance(std::make_unique<harness::HostInstance>(library)), rigOptions(options)
{
    instance->describePins();
    instance->setSampleRate(rigOptions.sampleRate);
    instance->setBlockSize(512);
    instance->answers().clock = rigOptions.hostClock;
}

void Rig::open()
{
    instance->open();
    hostClock = rigOptions.hostClock;
}

// Stamped with the current clock, which is the first frame of the next block.
void Rig::setSetting(std::int32_t pin, float value)
{
    instance->queueFloat(hostClock, pin, value);
}

void Rig::bindBuffers(std::size_t samples)
{
    // Binding follows assign, which may move the samples to new memory and leave an earlier
    // address stale.
    for (std::size_t pin = 0; pin < buffers.size(); ++pin) {
        buffers[pin].assign(samples, guardSample());
        instance->bindStream(static_cast<std::int32_t>(pin), buffers[pin].data());
    }
}

std::vector<float>& Rig::buffer(std::int32_t pin, std::size_t samples)
{
    // The buffers share one length, so the output's stands for them all. Growing refills them with
    // guards, so ask for the size before laying samples in.
    if (buffers[kOutput].size() < std::max(samples, kGuardSamples)) {
        bindBuffers(std::max(samples, kGuardSamples));
    }
    return buffers[static_cast<std::size_t>(pin)];
}

void Rig::processRaw(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    if (entryWord) {
        const std::uint16_t saved = x87::controlWord();
        const std::uint32_t sse = mxcsr::word();
        loadControlWord(*entryWord);
        instance->process(bufferOffset, sampleFrames);
        // Read straight after the call, and the former word is restored before the bookkeeping, so
        // that nothing else runs under the module's word or the entry word.
        const std::uint16_t after = x87::controlWord();
        loadControlWord(saved);
        wordsAfter.push_back(after);
        sseChangeCount += mxcsr::word() != sse ? 1 : 0;
    } else {
        instance->process(bufferOffset, sampleFrames);
    }
    // Zero and negative frame counts reach the module but do not move the clock.
    if (sampleFrames > 0) {
        hostClock += static_cast<std::uint32_t>(sampleFrames);
    }
}

std::vector<float> Rig::render(const Inputs& inputs, const std::vector<Block>& blocks,
                               const std::vector<TimedEvent>& events)
{
    std::vector<float> output;
    output.reserve(totalFrames(blocks));
    const std::uint32_t start = hostClock;
    std::size_t nextEvent = 0;
    std::size_t frame = 0;
    for (const Block& block : blocks) {
        const auto offset = static_cast<std::size_t>(block.offset);
        const auto frames = static_cast<std::size_t>(block.frames);
        buffer(kOutput, offset + frames + kGuardSamples);
        for (int pin = 0; pin < kInputCount; ++pin) {
            std::vector<float>& buffer = buffers[static_cast<std::size_t>(pin)];
            // Clears what the previous block left, so only this block's frames hold real input.
            std::fill(buffer.begin(), buffer.end(), guardSample());
            for (std::size_t i = 0; i < frames; ++i) {
                buffer[offset + i] = inputs.at(pin, frame + i);
            }
        }
        std::vector<float>& out = buffers[kOutput];
        std::fill(out.begin(), out.end(), guardSample());

        // Events must be in frame order. With blocks of 256, an event at frame 300 is queued with
        // the second block; one at or past the total is not queued.
        for (; nextEvent < events.size() && events[nextEvent].frame < frame + frames; ++nextEvent) {
            SeEventWords words = events[nextEvent].words;
            // Unsigned, so it wraps with the clock: a start of 0xFFFFFF00 plus 0x200 gives 0x100.
            words.time_stamp = start + events[nextEvent].frame;
            instance->queueEvent(words);
        }
        processRaw(block.offset, block.frames);

        for (std::size_t i = 0; i < out.size(); ++i) {
            const bool inside = i >= offset && i < offset + frames;
            if (!inside && std::bit_cast<std::uint32_t>(out[i]) != kGuardBits) {
                throw CheckFailure("the module wrote output sample " + std::to_string(i) + " outside the block (offset " +
                                   std::to_string(offset) + ", " + std::to_string(frames) + " frames)");
            }
        }
        // Samples inside the block that the module left unwritten are still guards and pass into
        // the result, where isGuard or allFinite can find them.
        output.insert(output.end(), out.begin() + static_cast<std::ptrdiff_t>(offset),
                      out.begin() + static_cast<std::ptrdiff_t>(offset + frames));
        frame += frames;
    }
    return output;
}

// Rounds down, then applies the minimum: half a second at 11025 Hz is 5512.5, so 5512 frames.
std::size_t framesFor(double seconds, float rate, std::size_t minimum)
{
    const double frames = std::floor(seconds * static_cast<double>(rate));
    return std::max(minimum, static_cast<std::size_t>(frames));
}

std::size_t totalFrames(const std::vector<Block>& blocks)
{
    std::size_t total = 0;
    for (const Block& block : blocks) {
        total += static_cast<std::size_t>(block.frames);
    }
    return total;
}

// Stricter than ==: 0.0f and -0.0f differ, while NaNs with equal bits match.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp may not be handed the null data of an empty vector.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Gives -1 for identical vectors. If one is the start of the other, the shorter length is the
// answer: 500 against 512 samples gives 500.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(common);
}

// A from beyond the end is clamped, leaving an empty range, which counts as finite.
bool allFinite(const std::vector<float>& samples, std::size_t from)
{
    return std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())), samples.end(),
                       [](float x) { return std::isfinite(x); });
}

bool allZero(const std::vector<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; });
}

// NaN counts as non-zero and -0.0f as zero; an empty vector gives false here and true in allZero.
bool anyNonZero(const std::vector<float>& samples)
{
    return std::any_of(samples.begin(), samples.end(), [](float x) { return x != 0.0f; });
}

}  // namespace validate
