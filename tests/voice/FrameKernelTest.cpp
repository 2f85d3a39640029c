// The assembly frame kernel against its plain definition, call by call: both
// run on copies of one seeded random argument record (voice state, lines,
// streams, read points or steady indexes, pipelined or not) under each
// precision the loop's control word may have, and every output is compared:
// the frames answered, the lines' position, each field of the voice's state,
// each output sample and each sample of both lines' arrays. A difference
// names the field and the frame or sample where it lies.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FrameKernel.h"
#include "x87.h"

namespace {

constexpr std::uint32_t kUnwritten = 0x7FC0BEEF;  // a NaN no frame writes: output left alone

std::uint32_t bits(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

float uniform(std::mt19937& random, float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(random() >> 8) / 16777216.0f;
}

// Everything a call reads or writes, owned; args() points a record into it.
struct KernelCall {
    std::uint32_t length = 0;
    std::vector<float> bufferA, diffA, bufferB, diffB;
    VoiceState voice;
    std::vector<DLDelay::ReadPoint> pointA, pointB;  // empty: the steady form
    std::vector<float> air, cutoff, out;
    std::uint32_t writeIndex = 0;
    std::uint32_t prevIndex = 0;
    float level = 0.0f;
    bool pipelined = false;
    DLDelay::ReadPoint steadyA{}, steadyB{};
    // After the call.
    std::uint32_t frames = 0;

    FrameKernelArgs args()
    {
        FrameKernelArgs k;
        k.voice = pointerBits(&voice);
        k.bufferA = pointerBits(bufferA.data());
        k.diffA = pointerBits(diffA.data());
        k.bufferB = pointerBits(bufferB.data());
        k.diffB = pointerBits(diffB.data());
        k.pointA = pointA.empty() ? 0 : pointerBits(pointA.data());
        k.pointB = pointB.empty() ? 0 : pointerBits(pointB.data());
        k.air = pointerBits(air.data());
        k.cutoff = pointerBits(cutoff.data());
        k.out = pointerBits(out.data());
        k.writeIndex = writeIndex;
        k.prevIndex = prevIndex;
        k.length = length;
        k.count = static_cast<std::uint32_t>(air.size());
        k.level = level;
        k.pipelined = pipelined ? 1u : 0u;
        k.indexA = steadyA.index;
        k.fractionA = steadyA.fraction;
        k.indexB = steadyB.index;
        k.fractionB = steadyB.fraction;
        return k;
    }

    void call(std::uint32_t (*kernel)(FrameKernelArgs*))
    {
        FrameKernelArgs k = args();
        frames = kernel(&k);
        writeIndex = k.writeIndex;
        prevIndex = k.prevIndex;
    }
};

// A read `behind` samples behind the write of the frame at `write`, round the line.
std::int32_t behindWrite(std::uint32_t write, std::uint32_t behind, std::uint32_t length)
{
    return static_cast<std::int32_t>((write + length - behind % length) % length);
}

// A seeded call. `clearOfFlight`: every read lies kFramesInFlight or more samples
// behind its frame's write, as the pipelined form needs.
KernelCall randomCall(std::mt19937& random, bool steady, bool clearOfFlight)
{
    KernelCall c;
    const std::uint32_t lengths[] = {16, 64, 1000, 4096};
    c.length = lengths[random() % 4];
    const auto count = static_cast<std::uint32_t>(1 + random() % 300);
    const auto fill = [&](std::vector<float>& v, float spread) {
        v.resize(c.length);
        for (float& x : v) {
            x = uniform(random, -spread, spread);
        }
    };
    fill(c.bufferA, 1.0f);
    fill(c.diffA, 0.5f);
    fill(c.bufferB, 1.0f);
    fill(c.diffB, 0.5f);
    c.writeIndex = random() % c.length;
    c.prevIndex = c.writeIndex == 0 ? c.length - 1 : c.writeIndex - 1;
    setLowPass(c.voice.lowPass, uniform(random, 200.0f, 8000.0f), 88200.0f);
    setHighPass(c.voice.highPass, uniform(random, 1.0f, 200.0f), 88200.0f);
    for (FilterSection* section : {&c.voice.lowPass, &c.voice.highPass}) {
        section->x1 = uniform(random, -0.3f, 0.3f);
        section->y1 = uniform(random, -0.3f, 0.3f);
    }
    c.voice.feedback = uniform(random, -0.2f, 0.2f);
    c.voice.lastLpCutoff = uniform(random, 0.1f, 0.5f);
    c.level = uniform(random, 0.0f, 1.0f);
    // Streams: now and then a frame the kernel must leave to its caller.
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t draw = random() % 400;
        c.air.push_back(draw == 0   ? std::numeric_limits<float>::quiet_NaN()
                        : draw == 1 ? -std::numeric_limits<float>::infinity()
                                    : uniform(random, 0.0f, 0.12f));
        c.cutoff.push_back(draw == 2 ? c.voice.lastLpCutoff * 0.5f : draw == 3 ? -c.voice.lastLpCutoff : c.voice.lastLpCutoff);
    }
    // +0 and -0 differ in their bits, which is what the kernel compares.
    if (c.voice.lastLpCutoff == 0.0f && random() % 2 == 0) {
        c.cutoff.back() = -0.0f;
    }
    c.out.assign(count, std::bit_cast<float>(kUnwritten));
    // Reads: any distance behind the write, or only those clear of the frames in flight.
    const auto distance = [&] {
        const std::uint32_t nearest = clearOfFlight ? kFramesInFlight : 0;
        return nearest + random() % (c.length - nearest);
    };
    if (steady) {
        // One index per line, one sample further each frame, inside the arrays
        // throughout. Its distance behind the write, round the line, stays the
        // same from frame to frame.
        const auto readFor = [&] {
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::int32_t index = behindWrite(c.writeIndex, distance(), c.length);
                if (static_cast<std::uint32_t>(index) + count <= c.length) {
                    return DLDelay::ReadPoint{index, uniform(random, 0.0f, 1.0f)};
                }
            }
            return DLDelay::ReadPoint{-1, 0.0f};
        };
        c.steadyA = readFor();
        c.steadyB = readFor();
    } else {
        std::uint32_t write = c.writeIndex;
        for (std::uint32_t n = 0; n < count; ++n) {
            c.pointA.push_back({behindWrite(write, distance(), c.length), uniform(random, 0.0f, 1.0f)});
            c.pointB.push_back({behindWrite(write, distance(), c.length), uniform(random, 0.0f, 1.0f)});
            write = write + 1 == c.length ? 0 : write + 1;
        }
    }
    return c;
}

// False when randomCall found no steady reads that stay inside the arrays.
bool playable(const KernelCall& c)
{
    return !c.pointA.empty() || (c.steadyA.index >= 0 && c.steadyB.index >= 0);
}

// The first output where the kernel's call differs from the definition's.
std::optional<std::string> firstDifference(const KernelCall& kernel, const KernelCall& reference)
{
    std::ostringstream where;
    const auto differs = [&](const char* field, std::uint64_t actual, std::uint64_t expected, std::size_t at,
                             bool indexed) {
        if (actual == expected) {
            return false;
        }
        where << field;
        if (indexed) {
            where << " [" << at << "]";
        }
        where << ": kernel " << std::hex << actual << ", definition " << expected;
        return true;
    };
    if (differs("frames rendered", kernel.frames, reference.frames, 0, false) ||
        differs("writeIndex", kernel.writeIndex, reference.writeIndex, 0, false) ||
        differs("prevIndex", kernel.prevIndex, reference.prevIndex, 0, false)) {
        return where.str();
    }
    const auto sectionDiffers = [&](const char* name, const FilterSection& a, const FilterSection& b) {
        const std::pair<const char*, float FilterSection::*> fields[] = {
            {"b0", &FilterSection::b0}, {"b1", &FilterSection::b1}, {"a1", &FilterSection::a1},
            {"x1", &FilterSection::x1}, {"y1", &FilterSection::y1}};
        for (const auto& [field, member] : fields) {
            if (differs((std::string(name) + "." + field).c_str(), bits(a.*member), bits(b.*member), 0, false)) {
                return true;
            }
        }
        return false;
    };
    if (sectionDiffers("voice.lowPass", kernel.voice.lowPass, reference.voice.lowPass) ||
        sectionDiffers("voice.highPass", kernel.voice.highPass, reference.voice.highPass) ||
        differs("voice.feedback", bits(kernel.voice.feedback), bits(reference.voice.feedback), 0, false) ||
        differs("voice.lastLpCutoff", bits(kernel.voice.lastLpCutoff), bits(reference.voice.lastLpCutoff), 0,
                false)) {
        return where.str();
    }
    const std::pair<const char*, std::vector<float> KernelCall::*> arrays[] = {
        {"output sample of frame", &KernelCall::out},
        {"delayA sample", &KernelCall::bufferA},
        {"delayA difference", &KernelCall::diffA},
        {"delayB sample", &KernelCall::bufferB},
        {"delayB difference", &KernelCall::diffB}};
    for (const auto& [name, member] : arrays) {
        const std::vector<float>& a = kernel.*member;
        const std::vector<float>& b = reference.*member;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (differs(name, bits(a[i]), bits(b[i]), i, true)) {
                return where.str();
            }
        }
    }
    return std::nullopt;
}

// The call cut to its first `frames` frames.
KernelCall firstFrames(KernelCall c, std::size_t frames)
{
    for (std::vector<float>* stream : {&c.air, &c.cutoff, &c.out}) {
        stream->resize(frames);
    }
    if (!c.pointA.empty()) {
        c.pointA.resize(frames);
        c.pointB.resize(frames);
    }
    return c;
}

// Sets the loop's control word for a scope: every exception masked, rounding
// toward zero, the given precision.
class LoopWord {
public:
    explicit LoopWord(x87::Precision precision) : saved(x87::controlWord())
    {
        x87::setControlWord(x87::makeControlWord(x87::kExceptionMasks, precision, x87::Rounding::TowardZero));
    }
    ~LoopWord() { x87::setControlWord(saved); }
    LoopWord(const LoopWord&) = delete;
    LoopWord& operator=(const LoopWord&) = delete;

private:
    x87::ControlWord saved;
};

TEST(FrameKernel, EveryOutputIsTheDefinitionsOnSeededArguments)
{
    struct Form {
        const char* name;
        bool steady;
        bool pipelined;
    };
    const Form forms[] = {{"read points", false, false},
                          {"read points, pipelined", false, true},
                          {"steady reads", true, false},
                          {"steady reads, pipelined", true, true}};
    const std::pair<const char*, x87::Precision> precisions[] = {
        {"64-bit", x87::Precision::Extended}, {"53-bit", x87::Precision::Double}, {"24-bit", x87::Precision::Single}};
    std::uint32_t rendered = 0;
    std::uint32_t stopped = 0;
    for (const auto& [precisionName, precision] : precisions) {
        for (const Form& form : forms) {
            for (std::uint32_t seed = 1; seed <= 300; ++seed) {
                std::mt19937 random(seed);
                // The plain form takes reads at any distance; the pipelined one
                // only what its caller gives it: reads clear of the frames in
                // flight, in runs of kPipelinedRun frames or more.
                KernelCall reference = randomCall(random, form.steady, form.pipelined);
                if (!playable(reference) ||
                    (form.pipelined && reference.air.size() < static_cast<std::size_t>(kPipelinedRun))) {
                    continue;
                }
                reference.pipelined = form.pipelined;
                const KernelCall original = reference;
                KernelCall kernel = reference;
                {
                    LoopWord word(precision);
                    kernel.call(&windbore_frame_kernel);
                    reference.call(&windbore_frame_kernel_reference);
                }
                const std::optional<std::string> difference = firstDifference(kernel, reference);
                if (difference.has_value()) {
                    // The first frame whose call, cut there, differs already.
                    std::size_t frame = 0;
                    std::string first = *difference;
                    for (std::size_t frames = 1; frames <= reference.air.size(); ++frames) {
                        KernelCall cutKernel = firstFrames(original, frames);
                        KernelCall cutReference = cutKernel;
                        LoopWord word(precision);
                        cutKernel.call(&windbore_frame_kernel);
                        cutReference.call(&windbore_frame_kernel_reference);
                        if (const auto cut = firstDifference(cutKernel, cutReference)) {
                            frame = frames - 1;
                            first = *cut;
                            break;
                        }
                    }
                    FAIL() << precisionName << " precision, " << form.name << ", seed " << seed << " ("
                           << reference.air.size() << " frames asked, line of " << reference.length << "): frame "
                           << frame << ", " << first;
                }
                rendered += reference.frames;
                stopped += reference.frames < reference.air.size();
            }
        }
    }
    // The cases must render many frames and stop early often, or they show little.
    EXPECT_GT(rendered, 100000u);
    EXPECT_GT(stopped, 300u);
}

}  // namespace
