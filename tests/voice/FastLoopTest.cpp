// The fast loop against the reference loop, bit for bit, through the built
// library as a host drives it: twin instances of one process, one opened with
// the reference switch set, fed the same streams, events, block sizes and
// offsets, under each precision a host thread may have. Every case is a row of
// one table: its rate, its streams, its blocks and its setting events.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ControlWord.h"
#include "HostInstance.h"
#include "Mxcsr.h"
#include "VoiceFixture.h"
#include "VoiceSwitch.h"
#include "VoiceVocabulary.h"

namespace {

using harness::HostInstance;
using voice::Pin;
using voice::Setting;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::int32_t kMaxBlock = 4096;
constexpr std::int32_t kMaxOffset = 37;
constexpr float kCorrection = 0.000125f;  // the default of "Pitch Correction", in seconds

std::uint32_t bits(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

float uniform(std::mt19937& random)
{
    return static_cast<float>(random() >> 8) / 16777216.0f;
}

std::string hex(std::uint32_t x)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", x);
    return text;
}

float pick(std::mt19937& random, std::initializer_list<float> values)
{
    return values.begin()[random() % values.size()];
}

// Every x87 register empty, as code after a call into the module relies on.
bool x87StackEmpty()
{
    const x87::Environment env = x87::environment();
    x87::setEnvironment(env);  // storing it masked every exception: put the word back
    return (env.rest[0] & 0xFFFFu) == 0xFFFFu;
}

// One frame's input streams.
struct Frame {
    float air = 0.0f;
    float mod1 = 0.0f;
    float mod2 = 0.0f;
    float cutoff = 0.0f;
};

// A setting's value event, at a frame counted from the first.
struct SettingEvent {
    std::uint32_t stamp;
    Setting setting;
    float value;
};

// The twins: one instance running the reference loop and one the fast loop,
// each with its own buffers, long enough for every block at every offset.
class Twins {
public:
    explicit Twins(float fs)
    {
        {
            harness::VoiceSwitchScope on(voice::kReferenceLoopSwitch);
            reference = open(fs);
        }
        fast = open(fs);
    }

    void set(std::int32_t at, const Frame& frame)
    {
        for (Voice* v : {&reference, &fast}) {
            v->in[voice::index(voice::Stream::AirIn)][at] = frame.air;
            v->in[voice::index(voice::Stream::Modulation1)][at] = frame.mod1;
            v->in[voice::index(voice::Stream::Modulation2)][at] = frame.mod2;
            v->in[voice::index(voice::Stream::LpCutoff)][at] = frame.cutoff;
        }
    }

    void queue(const SettingEvent& event)
    {
        for (Voice* v : {&reference, &fast}) {
            v->host->queueFloat(event.stamp, voice::id(voice::pinOf(event.setting)), event.value);
        }
    }

    // Processes one block in both: the reference instance under a thread's
    // default MXCSR, the fast one under the host's `hostMxcsr`, which must
    // change no output bit. Answers the fast instance's MXCSR after its block.
    mxcsr::Word process(std::int32_t offset, std::int32_t size, mxcsr::Word hostMxcsr)
    {
        const mxcsr::Word saved = mxcsr::word();
        mxcsr::setWord(mxcsr::kDefault);
        reference.host->process(offset, size);
        mxcsr::setWord(hostMxcsr);
        fast.host->process(offset, size);
        const mxcsr::Word after = mxcsr::word();
        mxcsr::setWord(saved);
        return after;
    }

    float referenceOutput(std::int32_t at) const { return reference.out[at]; }
    float fastOutput(std::int32_t at) const { return fast.out[at]; }

private:
    struct Voice {
        std::unique_ptr<HostInstance> host;
        std::array<std::vector<float>, voice::kStreamCount> in;
        std::vector<float> out;
    };

    static Voice open(float fs)
    {
        Voice v{std::make_unique<HostInstance>(windboreLibrary()), {}, {}};
        v.host->setSampleRate(fs);
        for (const voice::Stream stream : voice::kStreams) {
            std::vector<float>& buffer = v.in[voice::index(stream)];
            buffer.assign(kMaxBlock + kMaxOffset, 0.0f);
            v.host->bindStream(voice::id(voice::pinOf(stream)), buffer.data());
        }
        v.out.assign(kMaxBlock + kMaxOffset, 0.0f);
        v.host->bindStream(voice::id(Pin::Output), v.out.data());
        v.host->open();
        return v;
    }

    Voice reference;
    Voice fast;
};

struct Block {
    std::int32_t size;
    std::int32_t offset;
};

// A case: `inputs` makes, from the case's random generator, the source of
// its frames' streams, which it asks frame by frame with the write index a
// fresh instance has there (frame mod the line's length).
using FrameSource = std::function<Frame(std::uint32_t frame, std::uint32_t writeIndex, std::mt19937& random)>;
struct Case {
    std::string name;
    float fs;
    std::uint32_t frames;
    std::uint32_t seed;
    std::function<FrameSource(std::mt19937& random)> inputs;
    // The size and offset of block number `block`.
    std::function<Block(std::mt19937& random, std::uint32_t block)> blocks;
    // An event for the block of `size` frames from `done`, if any.
    std::function<std::optional<SettingEvent>(std::mt19937& random, std::uint32_t block, std::uint32_t done,
                                              std::int32_t size)>
        settings;
    mxcsr::Word hostMxcsr = mxcsr::kDefault;
};

// Renders a case through both loops under the x87 control word `word`, up to
// the first difference; answers how many frames sounded.
std::uint32_t renderTwins(const Case& c, x87::ControlWord word)
{
    std::mt19937 random(c.seed);
    harness::ControlWordScope scope(word);
    Twins twins(c.fs);
    const FrameSource source = c.inputs(random);
    const auto length = static_cast<std::uint32_t>(c.fs * 10.0f);
    std::uint32_t sounding = 0;
    for (std::uint32_t done = 0, block = 0; done < c.frames; ++block) {
        Block b = c.blocks(random, block);
        b.size = std::min<std::int32_t>(b.size, static_cast<std::int32_t>(c.frames - done));
        for (std::int32_t n = 0; n < b.size; ++n) {
            const std::uint32_t frame = done + static_cast<std::uint32_t>(n);
            twins.set(b.offset + n, source(frame, frame % length, random));
        }
        if (c.settings) {
            if (const auto event = c.settings(random, block, done, b.size)) {
                twins.queue(*event);
            }
        }
        const mxcsr::Word after = twins.process(b.offset, b.size, c.hostMxcsr);
        for (std::int32_t n = 0; n < b.size; ++n) {
            const float expected = twins.referenceOutput(b.offset + n);
            const float actual = twins.fastOutput(b.offset + n);
            if (bits(expected) != bits(actual)) {
                ADD_FAILURE() << "frame " << done + static_cast<std::uint32_t>(n) << " (block of " << b.size
                              << " at offset " << b.offset << "): reference " << std::hexfloat << expected << ", fast "
                              << actual;
                return sounding;
            }
            sounding += expected != 0.0f;
        }
        if (after != c.hostMxcsr) {
            ADD_FAILURE() << "block " << block << ": the host's MXCSR " << std::hex << c.hostMxcsr << " came back as "
                          << after;
            return sounding;
        }
        if (!x87StackEmpty()) {
            ADD_FAILURE() << "block " << block << ": the x87 stack is not empty after it";
            return sounding;
        }
        done += static_cast<std::uint32_t>(b.size);
    }
    return sounding;
}

// Blocks from 1 to 4096 frames, short ones often, at random offsets.
Block randomBlock(std::mt19937& random, std::uint32_t)
{
    std::int32_t size = 0;
    switch (random() % 6) {
    case 0:
        size = 1;
        break;
    case 1:
        size = 1 + static_cast<std::int32_t>(random() % 8);
        break;
    case 2:
        size = static_cast<std::int32_t>(pick(random, {8.0f, 64.0f, 512.0f, 4096.0f}));
        break;
    case 3:
        size = 1 + static_cast<std::int32_t>(random() % 64);
        break;
    default:
        size = 1 + static_cast<std::int32_t>(random() % kMaxBlock);
    }
    return {size, static_cast<std::int32_t>(random() % (kMaxOffset + 1))};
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

// Delay streams: pitches across the range, and delays of less than one sample,
// zero, negative, beyond the line, infinite and NaN.
Stream delayStream(std::mt19937& random, float fs)
{
    return Stream(
        random, [](std::mt19937& r) { return 1.0f / (55.0f + 1700.0f * uniform(r)) / 20.0f; },
        [fs](std::mt19937& r) {
            return pick(r, {0.0f, -0.0f, 0.3f / fs / 10.0f, 1.0f / fs / 10.0f, 2.0f / fs / 10.0f, -0.3f / fs / 10.0f,
                            -0.7f / fs / 10.0f, -1.5f / fs / 10.0f, -1.0f / 10.0f, 2.0f, 0.9999f, -2.5f, 1e30f, kInf,
                            -kInf, kNaN});
        });
}

Stream airStream(std::mt19937& random)
{
    return Stream(
        random, [](std::mt19937& r) { return 0.05f + 0.06f * uniform(r); },
        [](std::mt19937& r) { return pick(r, {0.0f, 1.0f, -1.0f, 1e30f, -1e30f, kNaN, kInf, -kInf, 1e-40f}); });
}

Stream cutoffStream(std::mt19937& random)
{
    return Stream(
        random, [](std::mt19937& r) { return 0.05f + 0.5f * uniform(r); },
        [](std::mt19937& r) { return pick(r, {0.0f, -0.0f, -0.2f, 1.0f, 3.0f, kNaN, kInf, -kInf}); });
}

// Now and then a setting at a random frame of the block, usual or not.
std::optional<SettingEvent> randomSetting(std::mt19937& random, std::uint32_t, std::uint32_t done, std::int32_t size)
{
    if (random() % 4 != 0) {
        return std::nullopt;
    }
    const std::uint32_t stamp = done + static_cast<std::uint32_t>(random() % static_cast<std::uint32_t>(size));
    switch (random() % 3) {
    case 0:
        return SettingEvent{stamp, Setting::HpCutoff, pick(random, {1.0f, 3.5f, 20.0f, 200.0f, 0.0f, -3.0f, kNaN, kInf})};
    case 1:
        return SettingEvent{stamp, Setting::PitchCorrection,
                            pick(random, {0.0f, 0.000125f, 0.0003f, -0.0001f, 0.01f, kNaN})};
    default:
        return SettingEvent{stamp, Setting::FeedbackLevel,
                            pick(random, {0.0f, 0.3f, 0.5f, 0.7f, 0.95f, 1.02f, -0.5f, kNaN, -kInf})};
    }
}

// Random streams of every kind at rates from 3 Hz to 48 kHz, random blocks,
// offsets and settings.
std::vector<Case> randomCases()
{
    std::vector<Case> cases;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 draw(seed);
        const float fs = pick(draw, {44100.0f, 48000.0f, 44100.0f, 100.0f, 3.0f, 8000.0f});
        cases.push_back({"random streams, seed " + std::to_string(seed), fs, fs < 1000.0f ? 6000u : 40000u, seed,
                         [fs](std::mt19937& random) -> FrameSource {
                             auto streams = std::make_shared<std::array<Stream, 4>>(std::array<Stream, 4>{
                                 airStream(random), delayStream(random, fs), delayStream(random, fs),
                                 cutoffStream(random)});
                             return [streams](std::uint32_t, std::uint32_t, std::mt19937& r) {
                                 auto& s = *streams;
                                 const float air = s[0].next(r);
                                 const float mod1 = s[1].next(r);
                                 const float mod2 = s[2].next(r);
                                 return Frame{air, mod1, mod2, s[3].next(r)};
                             };
                         },
                         randomBlock, randomSetting});
    }
    return cases;
}

// Neither a step decided late nor a steady stretch may outlive a change of
// "Pitch Correction": a new delay on "Modulation 1" in frame 100, the
// correction in the next frame or in the middle of the steady frames after it.
std::vector<Case> correctionCases()
{
    std::vector<Case> cases;
    for (const std::uint32_t correctionFrame : {101u, 600u}) {
        cases.push_back({"a correction at frame " + std::to_string(correctionFrame) + " after a new delay", 44100.0f,
                         1024, 1,
                         [](std::mt19937&) -> FrameSource {
                             return [](std::uint32_t n, std::uint32_t, std::mt19937&) {
                                 return Frame{0.07f + 0.02f * std::sin(0.05f * static_cast<float>(n)),
                                              n < 100 ? 0.0001f : 0.00012f, 0.0001f, 0.3f};
                             };
                         },
                         [](std::mt19937&, std::uint32_t) { return Block{1024, 0}; },
                         [correctionFrame](std::mt19937&, std::uint32_t, std::uint32_t, std::int32_t) {
                             return std::optional<SettingEvent>{{correctionFrame, Setting::PitchCorrection, 0.0003f}};
                         }});
    }
    return cases;
}

// Frames at the edges of their fast forms: reads from zero to nine samples
// behind the write (around the frames the fast loop keeps in flight), steady
// or moving a little in every frame, frames it must leave to the plain steps
// ("Air In" not finite, a new "LP Cutoff") at every distance from the start of
// a run, runs of every short length, and at 100 Hz writes that wrap round the
// line every 1000 frames.
std::vector<Case> nearTheWriteCases()
{
    const float farDelay = 53.25f;
    std::vector<std::pair<float, float>> delays;  // samples, lines A and B
    for (float d = 0.0f; d <= 9.0f; d += 0.5f) {
        delays.push_back({d, d});
        delays.push_back({d, farDelay});
        delays.push_back({farDelay, d});
    }
    std::vector<Case> cases;
    for (const float fs : {100.0f, 44100.0f}) {
        for (std::size_t c = 0; c < delays.size(); ++c) {
            const auto [delayA, delayB] = delays[c];
            // Every other case moves both delays by up to half a sample in every frame.
            const bool moving = c % 2 != 0;
            // A frame to leave every `airEvery` frames, a new cutoff every `cutoffEvery`.
            const auto airEvery = static_cast<std::uint32_t>(2 + c % 11);
            const auto cutoffEvery = static_cast<std::uint32_t>(3 + (c * 7) % 13);
            cases.push_back(
                {"rate " + std::to_string(static_cast<int>(fs)) + ", delays " + std::to_string(delayA) + " and " +
                     std::to_string(delayB) + " samples" + (moving ? ", moving" : ", steady"),
                 fs, 2600, 1,
                 [=](std::mt19937&) -> FrameSource {
                     return [=](std::uint32_t frame, std::uint32_t, std::mt19937&) {
                         const bool burst = frame % (airEvery * 40) < 3 * airEvery;
                         const float move = moving ? 0.5f * std::sin(0.05f * static_cast<float>(frame)) : 0.0f;
                         return Frame{burst && frame % airEvery == 0 ? kNaN : 0.08f,
                                      ((delayB + move) / fs + kCorrection) / 10.0f, (delayA + move) / fs / 10.0f,
                                      (frame / cutoffEvery) % 7 == 0 ? 0.31f : 0.3f};
                     };
                 },
                 // Runs of 1 to 12 frames, then one of 700.
                 [](std::mt19937&, std::uint32_t block) {
                     const auto size = static_cast<std::int32_t>(block % 13 + 1);
                     return Block{size == 13 ? 700 : size, 0};
                 },
                 nullptr});
        }
    }
    return cases;
}

// A modulation sample for a delay of `samples` at fs, with the correction
// undone for delayB.
float modulationFor(double samples, float fs, float correction = 0.0f)
{
    return static_cast<float>((samples / fs + correction) / 10.0);
}

// A uniform value in [-spread, spread].
double jitter(std::mt19937& random, double spread)
{
    return spread * (2.0 * uniform(random) - 1.0);
}

// "Modulation 1" and "Modulation 2" of a frame from its number, the write
// index there and the random generator.
using Modulations = std::function<std::pair<float, float>(std::uint32_t n, std::uint32_t writeIndex, std::mt19937&)>;

// A vibrato broken by samples that are zero, denormal, huge, infinite or NaN.
std::pair<float, float> vibratoAmongUnusualSamples(std::uint32_t n, std::uint32_t, std::mt19937& r)
{
    const float fs = 44100.0f;
    const auto unusual = [&r] {
        return pick(r, {0.0f, -0.0f, 1e-40f, -1e-40f, 0x1p-126f, 0x1p-127f, 1e30f, -1e30f,
                        std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), kInf, -kInf, kNaN,
                        1e-30f});
    };
    const double vibrato = 1.0 + 0.003 * std::sin(0.0007 * n);
    const float mod2 = r() % 7 == 0 ? unusual() : modulationFor(170.0 * vibrato, fs);
    const float mod1 = r() % 9 == 0 ? unusual() : modulationFor(120.0 * vibrato, fs, kCorrection);
    return {mod1, mod2};
}

FrameSource withModulations(Modulations modulations, std::function<Frame(std::uint32_t)> rest)
{
    return [modulations, rest](std::uint32_t n, std::uint32_t w, std::mt19937& random) {
        Frame frame = rest(n);
        std::tie(frame.mod1, frame.mod2) = modulations(n, w, random);
        return frame;
    };
}

// Modulation streams that hold the reads where the locating is most delicate,
// with "Pitch Correction" values taken at random moments in some.
std::vector<Case> delicateCases()
{
    const float fs = 44100.0f;
    const double maxDelay = 441000.0 - 1.0;
    struct Row {
        const char* name;
        float fs;
        Modulations modulations;
        std::vector<float> corrections;
    };
    const Row rows[] = {
        // Positions a sample or two either side of 2^1 .. 2^18, one binade
        // after another, for both lines.
        {"binade edges", fs,
         [fs](std::uint32_t n, std::uint32_t w, std::mt19937& r) {
             const double edgeA = std::ldexp(1.0, 1 + static_cast<int>(n / 97 % 18));
             const double edgeB = std::ldexp(1.0, 1 + static_cast<int>(n / 89 % 18));
             const float mod2 = modulationFor(w - edgeA + jitter(r, 1.5), fs);
             return std::pair{modulationFor(w - edgeB + jitter(r, 1.5), fs, kCorrection), mod2};
         },
         {}},
        // Positions around 0, where reads wrap, and exactly on it.
        {"positions about zero", fs,
         [fs](std::uint32_t, std::uint32_t w, std::mt19937& r) {
             const float mod2 = modulationFor(w + (r() % 3 == 0 ? 0.0 : jitter(r, 2.0)), fs);
             return std::pair{modulationFor(w + jitter(r, 0.01), fs, kCorrection), mod2};
         },
         {}},
        // Delays either side of the longest the line holds, and of half a sample.
        {"delays about the line's end and half a sample", fs,
         [fs, maxDelay](std::uint32_t, std::uint32_t, std::mt19937& r) {
             const float mod2 = modulationFor(maxDelay + jitter(r, 2.0), fs);
             return std::pair{modulationFor(0.5 + jitter(r, 0.01), fs, kCorrection), mod2};
         },
         {}},
        // "Modulation 1" over every binade of the correction's neighbourhood,
        // with random significands, under corrections of either sign and size.
        {"corrections against modulations of every size", 100.0f,
         [](std::uint32_t, std::uint32_t, std::mt19937& r) {
             const int e = -45 + static_cast<int>(r() % 44);
             const float mod1 = std::ldexp(1.0f + uniform(r), e) * (r() % 5 == 0 ? -1.0f : 1.0f);
             return std::pair{mod1, modulationFor(3.0 + 900.0 * uniform(r), 100.0f)};
         },
         {kCorrection, -0.0001f, 1e-9f, -1e-9f, 3e-7f, 2.5e-3f, 0.0f, -0.0f, 1e-40f}},
        // A fresh line's first delay, 0.1 × 10 = 1 s, the last delay it starts
        // with, which it has never set: the reads stay at its delay of 0 samples.
        {"a fresh line's delay held at the one it starts with", 100.0f,
         [](std::uint32_t n, std::uint32_t, std::mt19937&) {
             const double vibrato = 1.0 + 0.003 * std::sin(0.01 * n);
             const float mod2 = n < 3000 ? 0.1f : modulationFor(170.0 * vibrato, 100.0f);
             return std::pair{modulationFor(120.0 * vibrato, 100.0f, kCorrection), mod2};
         },
         {}},
        {"vibrato among unusual samples", fs, vibratoAmongUnusualSamples, {}},
    };
    std::vector<Case> cases;
    for (const Row& row : rows) {
        Case c{row.name, row.fs, row.fs > 1000.0f ? (1u << 18) + 4000u : 60000u, 7,
               [m = row.modulations](std::mt19937&) {
                   return withModulations(m, [](std::uint32_t n) {
                       return Frame{0.07f + 0.02f * std::sin(0.01f * static_cast<float>(n)), 0.0f, 0.0f, 0.3f};
                   });
               },
               randomBlock, nullptr};
        if (!row.corrections.empty()) {
            c.settings = [corrections = row.corrections](std::mt19937& random, std::uint32_t, std::uint32_t done,
                                                         std::int32_t size) -> std::optional<SettingEvent> {
                if (random() % 3 != 0) {
                    return std::nullopt;
                }
                const float correction = corrections[random() % corrections.size()];
                return SettingEvent{done + static_cast<std::uint32_t>(random() % static_cast<std::uint32_t>(size)),
                                    Setting::PitchCorrection, correction};
            };
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// The host's MXCSR, whatever it holds, is its own again after every block, and
// changes no output bit: to nearest with no flags, with every flag, rounding
// down, flushing denormals and reading them as zero, an exception unmasked.
// Now and then "Air In" is denormal, and "LP Cutoff" goes from 0 to a denormal.
std::vector<Case> hostMxcsrCases()
{
    std::vector<Case> cases;
    for (const mxcsr::Word host : {0x1F80u, 0x1FBFu, 0x3F80u, 0x9FC0u, 0x1F00u}) {
        Case c{"vibrato among unusual samples, host MXCSR " + hex(host), 44100.0f, 30000, 11,
               [](std::mt19937&) {
                   return withModulations(vibratoAmongUnusualSamples, [](std::uint32_t n) {
                       const std::uint32_t stretch = n / 700 % 9;
                       const float cutoff = stretch == 6 ? 0.0f : stretch == 7 ? 1e-40f : 0.3f;
                       return Frame{stretch == 4 ? 1e-40f : 0.08f, 0.0f, 0.0f, cutoff};
                   });
               },
               [](std::mt19937& random, std::uint32_t) {
                   return Block{1 + static_cast<std::int32_t>(random() % 200), 0};
               },
               [](std::mt19937& random, std::uint32_t block, std::uint32_t done,
                  std::int32_t) -> std::optional<SettingEvent> {
                   if (block % 50 != 0) {
                       return std::nullopt;
                   }
                   return SettingEvent{done, Setting::PitchCorrection, pick(random, {kCorrection, 1e-40f, kNaN})};
               }};
        c.hostMxcsr = host;
        cases.push_back(std::move(c));
    }
    return cases;
}

// What the fast loop keeps from call to call (its kernel's record, where each
// line read last and how far both may step on, which kernel may run) against
// changes between short calls: every few calls "Pitch Correction", "HP Cutoff"
// or "Feedback Level" takes a new value, at the call's first frame or inside it,
// and the streams hold still between steps of their own ("LP Cutoff", each
// line's delay, a non-finite "Air In"). Calls of 1, 2, 3 and 8 frames, and all
// four in turn; fresh instances at three rates, one whose writes wrap round the
// line every 1000 frames.
std::vector<Case> shortCallCases()
{
    struct Pattern {
        const char* name;
        std::array<std::int32_t, 4> sizes;
    };
    const Pattern patterns[] = {{"1", {1, 1, 1, 1}}, {"2", {2, 2, 2, 2}}, {"3", {3, 3, 3, 3}},
                                {"8", {8, 8, 8, 8}}, {"1, 2, 3, 8", {1, 2, 3, 8}}};
    std::vector<Case> cases;
    for (const float fs : {44100.0f, 48000.0f, 100.0f}) {
        for (const Pattern& pattern : patterns) {
            cases.push_back(
                {std::string("calls of ") + pattern.name + " frames at " + std::to_string(static_cast<int>(fs)) + " Hz", fs, 3000, 1,
                 [fs](std::mt19937&) -> FrameSource {
                     return [fs](std::uint32_t n, std::uint32_t, std::mt19937&) {
                         return Frame{n % 701 == 350 ? kNaN : 0.08f,
                                      modulationFor((n / 450) % 2 != 0 ? 41.75 : 37.5, fs),
                                      modulationFor((n / 530) % 2 != 0 ? 19.0 : 23.5, fs),
                                      (n / 390) % 2 != 0 ? 0.25f : 0.3f};
                     };
                 },
                 [sizes = pattern.sizes](std::mt19937&, std::uint32_t block) { return Block{sizes[block % 4], 0}; },
                 [](std::mt19937&, std::uint32_t block, std::uint32_t done, std::int32_t size) {
                     if (block % 5 != 2) {
                         return std::optional<SettingEvent>{};
                     }
                     const std::uint32_t kind = block / 5 % 3;
                     const std::uint32_t value = block / 15 % 3;
                     // Every other change inside the call, where it has more than one frame.
                     const std::uint32_t stamp = done + (block / 5 % 2) * static_cast<std::uint32_t>(size / 2);
                     const float values[3][3] = {{20.0f, 3.4375f, 200.0f}, {0.0003f, 0.000125f, -0.0001f},
                                                 {0.7f, 0.5f, 0.3f}};
                     const Setting settings[] = {Setting::HpCutoff, Setting::PitchCorrection, Setting::FeedbackLevel};
                     return std::optional<SettingEvent>{{stamp, settings[kind], values[kind][value]}};
                 }});
        }
    }
    return cases;
}

// The table: groups of cases, and the share of their frames that must sound
// under each control word, or they show little. Random streams are silent on
// purpose in many frames (rates of 3 Hz, no air, closed filters).
struct Group {
    const char* name;
    std::vector<Case> cases;
    double mustSound;
};

TEST(FastLoop, RendersTheReferenceBitsInEveryCase)
{
    const Group groups[] = {
        {"random streams", randomCases(), 0.1},
        {"a correction after a new delay", correctionCases(), 0.5},
        {"reads near the write", nearTheWriteCases(), 0.5},
        {"delicate reads", delicateCases(), 0.5},
        {"the host's MXCSR", hostMxcsrCases(), 0.5},
        {"changes between short calls", shortCallCases(), 0.5},
    };
    const x87::ControlWord words[] = {harness::kControlWord53Bit, harness::kControlWord64Bit,
                                      x87::makeControlWord(x87::kExceptionMasks, x87::Precision::Single,
                                                           x87::Rounding::Nearest)};
    for (const Group& group : groups) {
        double frames = 0.0;
        for (const Case& c : group.cases) {
            frames += c.frames;
        }
        for (const x87::ControlWord word : words) {
            std::uint32_t sounding = 0;
            for (const Case& c : group.cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", control word " << std::hex << word);
                sounding += renderTwins(c, word);
            }
            EXPECT_GT(sounding, group.mustSound * frames) << group.name << ", control word " << std::hex << word;
        }
    }
}

}  // namespace
