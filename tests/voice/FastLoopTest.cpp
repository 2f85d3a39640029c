// The fast loop against the reference loop, bit for bit, through the built
// library as a host drives it: two instances of one process, one opened with
// the reference switch set, fed the same seeded random streams, events, block
// sizes and offsets, under each precision a host thread may have.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "ControlWord.h"
#include "HostInstance.h"
#include "Mxcsr.h"
#include "VoiceSwitch.h"
#include "VoiceFixture.h"

namespace {

using harness::HostInstance;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::int32_t kMaxBlock = 4096;
constexpr std::int32_t kMaxOffset = 37;

std::uint32_t bits(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

// Every x87 register empty, as code after a call into the module relies on.
bool x87StackEmpty()
{
    x87::Environment env;
    asm volatile("fnstenv %0" : "=m"(env));
    asm volatile("fldenv %0" : : "m"(env));  // fnstenv masked every exception: put the word back
    return (env.rest[0] & 0xFFFFu) == 0xFFFFu;
}

// One input stream: a value per frame, from a kind drawn at the start.
class Stream {
public:
    enum Kind { Steady, Stepped, Modulated, Noisy };

    // `typical` draws an ordinary value of the pin, `special` an unusual one.
    Stream(std::mt19937& random, std::function<float(std::mt19937&)> typical, std::function<float(std::mt19937&)> special)
        : drawTypical(std::move(typical)), drawSpecial(std::move(special))
    {
        kind = static_cast<Kind>(random() % 4);
        value = draw(random);
        rate = 1e-4f + 1e-3f * uniform(random);
        specialEvery = random() % 3 == 0 ? 0 : 50 + random() % 3000;
    }

    float next(std::mt19937& random)
    {
        ++frame;
        if (specialEvery != 0 && random() % specialEvery == 0) {
            return drawSpecial(random);
        }
        switch (kind) {
        case Steady:
            return value;
        case Stepped:
            if (random() % 700 == 0) {
                value = draw(random);
            }
            return value;
        case Modulated:
            // Vibrato: a new value in every frame.
            return value * (1.0f + 0.003f * std::sin(rate * static_cast<float>(frame)));
        case Noisy:
            return value * (1.0f + 0.05f * (uniform(random) - 0.5f));
        }
        return value;
    }

    static float uniform(std::mt19937& random) { return static_cast<float>(random() >> 8) / 16777216.0f; }

private:
    // A value to hold: now and then an unusual one.
    float draw(std::mt19937& random) { return random() % 4 == 0 ? drawSpecial(random) : drawTypical(random); }

    std::function<float(std::mt19937&)> drawTypical;
    std::function<float(std::mt19937&)> drawSpecial;
    Kind kind;
    float value;
    float rate;
    std::uint32_t specialEvery;
    std::uint32_t frame = 0;
};

float pick(std::mt19937& random, std::initializer_list<float> values)
{
    return values.begin()[random() % values.size()];
}

// Delay streams: pitches across the range, and delays of less than one sample,
// zero, negative, beyond the line, infinite and NaN.
Stream delayStream(std::mt19937& random, float fs)
{
    return Stream(
        random,
        [](std::mt19937& r) { return 1.0f / (55.0f + 1700.0f * Stream::uniform(r)) / 20.0f; },
        [fs](std::mt19937& r) {
            return pick(r, {0.0f, -0.0f, 0.3f / fs / 10.0f, 1.0f / fs / 10.0f, 2.0f / fs / 10.0f, -0.3f / fs / 10.0f,
                            -0.7f / fs / 10.0f, -1.5f / fs / 10.0f, -1.0f / 10.0f, 2.0f, 0.9999f, -2.5f, 1e30f, kInf,
                            -kInf, kNaN});
        });
}

Stream airStream(std::mt19937& random)
{
    return Stream(
        random, [](std::mt19937& r) { return 0.05f + 0.06f * Stream::uniform(r); },
        [](std::mt19937& r) { return pick(r, {0.0f, 1.0f, -1.0f, 1e30f, -1e30f, kNaN, kInf, -kInf, 1e-40f}); });
}

Stream cutoffStream(std::mt19937& random)
{
    return Stream(
        random, [](std::mt19937& r) { return 0.05f + 0.5f * Stream::uniform(r); },
        [](std::mt19937& r) { return pick(r, {0.0f, -0.0f, -0.2f, 1.0f, 3.0f, kNaN, kInf, -kInf}); });
}

// Blocks from 1 to 4096 frames, short ones often.
std::int32_t blockSize(std::mt19937& random)
{
    switch (random() % 6) {
    case 0:
        return 1;
    case 1:
        return 1 + static_cast<std::int32_t>(random() % 8);
    case 2:
        return pick(random, {8.0f, 64.0f, 512.0f, 4096.0f});
    case 3:
        return 1 + static_cast<std::int32_t>(random() % 64);
    default:
        return 1 + static_cast<std::int32_t>(random() % kMaxBlock);
    }
}

// An instance with its own buffers, long enough for every block at every offset.
struct Voice {
    explicit Voice(float fs) : host(std::make_unique<HostInstance>(windboreLibrary()))
    {
        host->setSampleRate(fs);
        for (std::int32_t pin = 0; pin < 5; ++pin) {
            buffers[pin].assign(kMaxBlock + kMaxOffset, 0.0f);
            host->bindStream(pin, buffers[pin].data());
        }
    }
    std::unique_ptr<HostInstance> host;
    std::vector<float> buffers[5];
};

// An instance opened with the reference switch set, for a fast one to match.
std::unique_ptr<Voice> openedReference(float fs)
{
    harness::VoiceSwitchScope on(voice::kReferenceLoopSwitch);
    auto voice = std::make_unique<Voice>(fs);
    voice->host->open();
    return voice;
}

struct Setting {
    std::int32_t pin;
    float value;
};

Setting randomSetting(std::mt19937& random)
{
    switch (random() % 3) {
    case 0:
        return {5, pick(random, {1.0f, 3.5f, 20.0f, 200.0f, 0.0f, -3.0f, kNaN, kInf})};
    case 1:
        return {6, pick(random, {0.0f, 0.000125f, 0.0003f, -0.0001f, 0.01f, kNaN})};
    default:
        return {7, pick(random, {0.0f, 0.3f, 0.5f, 0.7f, 0.95f, 1.02f, -0.5f, kNaN, -kInf})};
    }
}

// Renders one seeded scenario through both loops, up to the first difference;
// answers how many frames sounded.
std::uint32_t compareScenario(std::uint32_t seed, std::uint16_t word)
{
    std::mt19937 random(seed);
    const float fs = pick(random, {44100.0f, 48000.0f, 44100.0f, 100.0f, 3.0f, 8000.0f});
    const std::uint32_t frames = fs < 1000.0f ? 6000 : 40000;

    harness::ControlWordScope scope(word);
    const std::unique_ptr<Voice> reference = openedReference(fs);
    Voice fast(fs);
    fast.host->open();

    Stream streams[4] = {airStream(random), delayStream(random, fs), delayStream(random, fs), cutoffStream(random)};
    std::uint32_t done = 0;
    std::uint32_t sounding = 0;
    while (done < frames) {
        const std::int32_t size = std::min<std::int32_t>(blockSize(random), static_cast<std::int32_t>(frames - done));
        const std::int32_t offset = static_cast<std::int32_t>(random() % (kMaxOffset + 1));
        for (std::int32_t pin = 0; pin < 4; ++pin) {
            for (std::int32_t n = 0; n < size; ++n) {
                const float x = streams[pin].next(random);
                reference->buffers[pin][offset + n] = x;
                fast.buffers[pin][offset + n] = x;
            }
        }
        if (random() % 4 == 0) {
            const Setting setting = randomSetting(random);
            const std::uint32_t stamp = done + static_cast<std::uint32_t>(random() % static_cast<std::uint32_t>(size));
            reference->host->queueFloat(stamp, setting.pin, setting.value);
            fast.host->queueFloat(stamp, setting.pin, setting.value);
        }
        reference->host->process(offset, size);
        fast.host->process(offset, size);
        if (!x87StackEmpty()) {
            ADD_FAILURE() << "seed " << seed << ": the x87 stack is not empty after a block";
            return sounding;
        }
        for (std::int32_t n = 0; n < size; ++n) {
            const float expected = reference->buffers[4][offset + n];
            const float actual = fast.buffers[4][offset + n];
            if (bits(expected) != bits(actual)) {
                ADD_FAILURE() << "seed " << seed << ", rate " << fs << ": frame " << done + n << " (block of " << size
                              << " at offset " << offset << "): reference " << std::hexfloat << expected << ", fast "
                              << actual;
                return sounding;
            }
            sounding += expected != 0.0f;
        }
        done += static_cast<std::uint32_t>(size);
    }
    return sounding;
}

TEST(FastLoop, RendersTheReferenceBitsOnRandomStreams)
{
    for (std::uint16_t word : {std::uint16_t{0x027F}, std::uint16_t{0x037F}, std::uint16_t{0x007F}}) {
        SCOPED_TRACE(testing::Message() << "control word " << std::hex << word);
        std::uint32_t sounding = 0;
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            sounding += compareScenario(seed, word);
        }
        EXPECT_GT(sounding, 100000u) << "the scenarios must make the voice sound";
    }
}

}  // namespace

namespace {

// Neither a step judged late nor a steady stretch may outlive a change of
// "Pitch Correction": a new delay on "Modulation 1" in frame 100, the
// correction in the next frame or in the middle of the steady frames after it.
TEST(FastLoop, APitchCorrectionAfterANewDelayIsTaken)
{
    for (const auto& [word, correctionFrame] : {std::pair<std::uint16_t, std::uint32_t>{0x027F, 101},
                                               {0x037F, 101}, {0x027F, 600}, {0x037F, 600}}) {
        SCOPED_TRACE(testing::Message() << "control word " << std::hex << word << std::dec << ", correction at "
                                        << correctionFrame);
        harness::ControlWordScope scope(word);
        const std::unique_ptr<Voice> reference = openedReference(44100.0f);
        Voice fast(44100.0f);
        fast.host->open();
        for (Voice* voice : {reference.get(), &fast}) {
            for (std::int32_t n = 0; n < 1024; ++n) {
                voice->buffers[0][n] = 0.07f + 0.02f * std::sin(0.05f * static_cast<float>(n));
                voice->buffers[1][n] = n < 100 ? 0.0001f : 0.00012f;
                voice->buffers[2][n] = 0.0001f;
                voice->buffers[3][n] = 0.3f;
            }
            voice->host->queueFloat(correctionFrame, 6, 0.0003f);
            voice->host->process(0, 1024);
        }
        std::uint32_t sounding = 0;
        for (std::int32_t n = 0; n < 1024; ++n) {
            ASSERT_EQ(bits(fast.buffers[4][n]), bits(reference->buffers[4][n])) << "frame " << n;
            sounding += reference->buffers[4][n] != 0.0f;
        }
        EXPECT_GT(sounding, 500u);
    }
}

}  // namespace

namespace {

// Frames at the edges of their fast forms: reads from zero to nine samples
// behind the write (around the frames the fast loop keeps in flight), steady
// or moving a little in every frame,
// frames it must leave to the plain steps ("Air In" not finite, a new "LP
// Cutoff") at every distance from the start of a run, runs of every short
// length, and at 100 Hz writes that wrap round the line every 1000 frames.
TEST(FastLoop, ReadsNearTheWriteKeepTheReferenceBits)
{
    constexpr float kPitchCorrection = 0.000125f;  // the default of "Pitch Correction", in seconds
    constexpr std::int32_t kFrames = 2600;
    const float farDelay = 53.25f;
    std::vector<std::pair<float, float>> delays;  // samples, lines A and B
    for (float d = 0.0f; d <= 9.0f; d += 0.5f) {
        delays.push_back({d, d});
        delays.push_back({d, farDelay});
        delays.push_back({farDelay, d});
    }
    // Every other case moves both delays by up to half a sample in every frame.
    const auto wobble = [](std::size_t c, std::int32_t frame) {
        return c % 2 == 0 ? 0.0f : 0.5f * std::sin(0.05f * static_cast<float>(frame));
    };
    for (std::uint16_t word : {std::uint16_t{0x027F}, std::uint16_t{0x037F}, std::uint16_t{0x007F}}) {
        harness::ControlWordScope scope(word);
        for (const float fs : {100.0f, 44100.0f}) {
            std::uint32_t sounding = 0;
            for (std::size_t c = 0; c < delays.size(); ++c) {
                const auto [delayA, delayB] = delays[c];
                SCOPED_TRACE(testing::Message() << "word " << std::hex << word << std::dec << ", rate " << fs
                                                << ", delays " << delayA << " and " << delayB << " samples"
                                                << (c % 2 == 0 ? ", steady" : ", moving"));
                const std::unique_ptr<Voice> reference = openedReference(fs);
                Voice fast(fs);
                fast.host->open();
                // A frame to leave every `airEvery` frames, a new cutoff every `cutoffEvery`.
                const std::int32_t airEvery = 2 + static_cast<std::int32_t>(c % 11);
                const std::int32_t cutoffEvery = 3 + static_cast<std::int32_t>((c * 7) % 13);
                std::int32_t done = 0;
                for (std::int32_t block = 1; done < kFrames; block = block % 13 + 1) {
                    const std::int32_t size = std::min(block == 13 ? 700 : block, kFrames - done);
                    for (Voice* voice : {reference.get(), &fast}) {
                        for (std::int32_t n = 0; n < size; ++n) {
                            const std::int32_t frame = done + n;
                            const bool burst = frame % (airEvery * 40) < 3 * airEvery;
                            voice->buffers[0][n] = burst && frame % airEvery == 0 ? kNaN : 0.08f;
                            const float move = wobble(c, frame);
                            voice->buffers[1][n] = ((delayB + move) / fs + kPitchCorrection) / 10.0f;
                            voice->buffers[2][n] = (delayA + move) / fs / 10.0f;
                            voice->buffers[3][n] = (frame / cutoffEvery) % 7 == 0 ? 0.31f : 0.3f;
                        }
                        voice->host->process(0, size);
                    }
                    for (std::int32_t n = 0; n < size; ++n) {
                        ASSERT_EQ(bits(fast.buffers[4][n]), bits(reference->buffers[4][n]))
                            << "frame " << done + n << " (block of " << size << ")";
                        sounding += reference->buffers[4][n] != 0.0f;
                    }
                    done += size;
                }
            }
            EXPECT_GT(sounding, delays.size() * kFrames / 2) << "rate " << fs << ": the voice must sound";
        }
    }
}

}  // namespace

namespace {

// Modulation streams that hold the reads where the locating is most delicate:
// each case answers a frame's "Modulation 1" and "Modulation 2" from the
// frame's number, the write index there (a fresh instance writes at frame n
// mod length) and the random generator.
struct DelayCase {
    const char* name;
    float fs;
    std::function<void(std::uint32_t n, std::uint32_t writeIndex, std::mt19937& random, float& mod1, float& mod2)>
        streams;
    // "Pitch Correction" values taken at random moments, if any.
    std::vector<float> corrections;
};

constexpr float kCorrection = 0.000125f;

// A modulation sample for a delay of `samples` at fs, with the correction
// undone for delayB.
float modulationFor(double samples, float fs, float correction = 0.0f)
{
    return static_cast<float>((samples / fs + correction) / 10.0);
}

// A uniform value in [-spread, spread].
double jitter(std::mt19937& random, double spread)
{
    return spread * (2.0 * Stream::uniform(random) - 1.0);
}

std::vector<DelayCase> delayCases()
{
    const float fs = 44100.0f;
    const double maxDelay = 441000.0 - 1.0;
    return {
        // Positions a sample or two either side of 2^1 .. 2^18, one binade
        // after another, for both lines.
        {"binade edges", fs,
         [fs](std::uint32_t n, std::uint32_t w, std::mt19937& r, float& mod1, float& mod2) {
             const double edgeA = std::ldexp(1.0, 1 + static_cast<int>(n / 97 % 18));
             const double edgeB = std::ldexp(1.0, 1 + static_cast<int>(n / 89 % 18));
             mod2 = modulationFor(w - edgeA + jitter(r, 1.5), fs);
             mod1 = modulationFor(w - edgeB + jitter(r, 1.5), fs, kCorrection);
         },
         {}},
        // Positions around 0, where reads wrap, and exactly on it.
        {"positions about zero", fs,
         [fs](std::uint32_t, std::uint32_t w, std::mt19937& r, float& mod1, float& mod2) {
             mod2 = modulationFor(w + (r() % 3 == 0 ? 0.0 : jitter(r, 2.0)), fs);
             mod1 = modulationFor(w + jitter(r, 0.01), fs, kCorrection);
         },
         {}},
        // Delays either side of the longest the line holds, and of half a sample.
        {"delays about the line's end and half a sample", fs,
         [fs, maxDelay](std::uint32_t, std::uint32_t, std::mt19937& r, float& mod1, float& mod2) {
             mod2 = modulationFor(maxDelay + jitter(r, 2.0), fs);
             mod1 = modulationFor(0.5 + jitter(r, 0.01), fs, kCorrection);
         },
         {}},
        // "Modulation 1" over every binade of the correction's neighbourhood,
        // with random significands, under corrections of either sign and size.
        {"corrections against modulations of every size", 100.0f,
         [](std::uint32_t, std::uint32_t, std::mt19937& r, float& mod1, float& mod2) {
             const int e = -45 + static_cast<int>(r() % 44);
             mod1 = std::ldexp(1.0f + Stream::uniform(r), e) * (r() % 5 == 0 ? -1.0f : 1.0f);
             mod2 = modulationFor(3.0 + 900.0 * Stream::uniform(r), 100.0f);
         },
         {kCorrection, -0.0001f, 1e-9f, -1e-9f, 3e-7f, 2.5e-3f, 0.0f, -0.0f, 1e-40f}},
        // A fresh line's first delay, 0.1 × 10 = 1 s, the last delay it starts
        // with, which it has never set: the reads stay at its delay of 0 samples.
        {"a fresh line's delay held at the one it starts with", 100.0f,
         [](std::uint32_t n, std::uint32_t, std::mt19937&, float& mod1, float& mod2) {
             const double vibrato = 1.0 + 0.003 * std::sin(0.01 * n);
             mod2 = n < 3000 ? 0.1f : modulationFor(170.0 * vibrato, 100.0f);
             mod1 = modulationFor(120.0 * vibrato, 100.0f, kCorrection);
         },
         {}},
        // A vibrato broken by samples that are zero, denormal, huge, infinite or NaN.
        {"vibrato among unusual samples", fs,
         [fs](std::uint32_t n, std::uint32_t, std::mt19937& r, float& mod1, float& mod2) {
             const auto unusual = [&r] {
                 return pick(r, {0.0f, -0.0f, 1e-40f, -1e-40f, 0x1p-126f, 0x1p-127f, 1e30f, -1e30f,
                                 std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), kInf, -kInf,
                                 kNaN, 1e-30f});
             };
             const double vibrato = 1.0 + 0.003 * std::sin(0.0007 * n);
             mod2 = r() % 7 == 0 ? unusual() : modulationFor(170.0 * vibrato, fs);
             mod1 = r() % 9 == 0 ? unusual() : modulationFor(120.0 * vibrato, fs, kCorrection);
         },
         {}},
    };
}

// Renders one case through both loops in random blocks, up to the first difference.
void compareCase(const DelayCase& c, std::uint16_t word, std::uint32_t seed, std::uint32_t frames)
{
    std::mt19937 random(seed);
    harness::ControlWordScope scope(word);
    const std::unique_ptr<Voice> reference = openedReference(c.fs);
    Voice fast(c.fs);
    fast.host->open();
    const auto length = static_cast<std::uint32_t>(c.fs * 10.0f);
    std::uint32_t done = 0;
    while (done < frames) {
        const std::int32_t size = std::min<std::int32_t>(blockSize(random), static_cast<std::int32_t>(frames - done));
        const std::int32_t offset = static_cast<std::int32_t>(random() % (kMaxOffset + 1));
        for (std::int32_t n = 0; n < size; ++n) {
            const std::uint32_t frame = done + static_cast<std::uint32_t>(n);
            float mod1 = 0.0f;
            float mod2 = 0.0f;
            c.streams(frame, frame % length, random, mod1, mod2);
            const float values[4] = {0.07f + 0.02f * std::sin(0.01f * static_cast<float>(frame)), mod1, mod2, 0.3f};
            for (std::int32_t pin = 0; pin < 4; ++pin) {
                reference->buffers[pin][offset + n] = values[pin];
                fast.buffers[pin][offset + n] = values[pin];
            }
        }
        if (!c.corrections.empty() && random() % 3 == 0) {
            const float correction = c.corrections[random() % c.corrections.size()];
            const std::uint32_t stamp = done + static_cast<std::uint32_t>(random() % static_cast<std::uint32_t>(size));
            reference->host->queueFloat(stamp, 6, correction);
            fast.host->queueFloat(stamp, 6, correction);
        }
        reference->host->process(offset, size);
        fast.host->process(offset, size);
        for (std::int32_t n = 0; n < size; ++n) {
            const float expected = reference->buffers[4][offset + n];
            const float actual = fast.buffers[4][offset + n];
            ASSERT_EQ(bits(expected), bits(actual))
                << c.name << ", seed " << seed << ": frame " << done + n << " (block of " << size << "): reference "
                << std::hexfloat << expected << ", fast " << actual;
        }
        done += static_cast<std::uint32_t>(size);
    }
}

TEST(FastLoop, LocatesTheReferenceReadsWhereTheArithmeticIsDelicate)
{
    for (std::uint16_t word : {std::uint16_t{0x027F}, std::uint16_t{0x037F}, std::uint16_t{0x007F}}) {
        SCOPED_TRACE(testing::Message() << "control word " << std::hex << word);
        for (const DelayCase& c : delayCases()) {
            compareCase(c, word, 7, c.fs > 1000.0f ? (1u << 18) + 4000u : 60000u);
        }
    }
}

// The host's MXCSR, whatever it holds, is its own again after every block, and
// changes no output bit: to nearest with no flags, with every flag, rounding
// down, flushing denormals, an exception unmasked.
TEST(FastLoop, LeavesTheThreadsMxcsrAsItWas)
{
    const std::vector<DelayCase> cases = delayCases();
    const DelayCase& unusual = cases.back();
    for (const std::uint32_t host : {0x1F80u, 0x1FBFu, 0x3F80u, 0x9FC0u, 0x1F00u}) {
        SCOPED_TRACE(testing::Message() << "MXCSR " << std::hex << host);
        std::mt19937 random(11);
        harness::ControlWordScope scope(0x027F);
        const std::unique_ptr<Voice> reference = openedReference(unusual.fs);
        Voice fast(unusual.fs);
        fast.host->open();
        for (std::uint32_t block = 0, frame = 0; block < 300; ++block) {
            const std::int32_t size = 1 + static_cast<std::int32_t>(random() % 200);
            for (std::int32_t n = 0; n < size; ++n, ++frame) {
                float mod1 = 0.0f;
                float mod2 = 0.0f;
                unusual.streams(frame, frame, random, mod1, mod2);
                for (Voice* voice : {reference.get(), &fast}) {
                    voice->buffers[0][n] = 0.08f;
                    voice->buffers[1][n] = mod1;
                    voice->buffers[2][n] = mod2;
                    voice->buffers[3][n] = 0.3f;
                }
            }
            if (block % 50 == 0) {
                const float correction = pick(random, {kCorrection, 1e-40f, kNaN});
                reference->host->queueFloat(frame - static_cast<std::uint32_t>(size), 6, correction);
                fast.host->queueFloat(frame - static_cast<std::uint32_t>(size), 6, correction);
            }
            const mxcsr::Word saved = mxcsr::word();
            mxcsr::setWord(host);
            reference->host->process(0, size);
            mxcsr::setWord(host);
            fast.host->process(0, size);
            const mxcsr::Word after = mxcsr::word();
            mxcsr::setWord(saved);
            ASSERT_EQ(after, host) << "block " << block;
            for (std::int32_t n = 0; n < size; ++n) {
                ASSERT_EQ(bits(fast.buffers[4][n]), bits(reference->buffers[4][n]))
                    << "block " << block << ", frame " << n;
            }
        }
    }
}

}  // namespace
