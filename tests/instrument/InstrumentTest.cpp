// The instrument core as every player host drives it: events at frames, blocks of
// any size, controls and settings, with the voice linked in.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <variant>
#include <vector>

#include "CountingAllocator.h"
#include "EventCursor.h"
#include "Instrument.h"
#include "ModuleLibrary.h"
#include "Mxcsr.h"
#include "x87.h"

namespace {

using instrument::Control;
using instrument::Instrument;

constexpr double kRate = 48000.0;

// The voice's library, loaded as a host loads it (the voice's entry is named `main`,
// which a test program cannot link in beside its own).
SeMainEntry voiceEntry()
{
    static const auto library = harness::ModuleLibrary::loadOrThrow(VOICE_LIBRARY);
    return library->mainEntry();
}

struct Midi {
    std::vector<std::uint8_t> bytes;
};
struct ControlValue {
    Control control;
    float value;
};
struct SettingValue {
    voice::Setting setting;
    float value;
};
struct Event {
    std::uint32_t frame;
    std::variant<Midi, ControlValue, SettingValue> what;
};

void apply(Instrument& core, const Event& e)
{
    if (const auto* m = std::get_if<Midi>(&e.what)) {
        core.playMidi(m->bytes.data(), static_cast<std::uint32_t>(m->bytes.size()));
    } else if (const auto* c = std::get_if<ControlValue>(&e.what)) {
        core.setControl(c->control, c->value);
    } else {
        const auto& s = std::get<SettingValue>(e.what);
        core.setSetting(s.setting, s.value);
    }
}

// Plays `events` (in frame order) over out.size() frames, in blocks whose sizes `nextBlock` draws.
template <typename NextBlock>
void playInto(Instrument& core, const std::vector<Event>& events, std::vector<float>& out, NextBlock nextBlock)
{
    const auto frames = static_cast<std::uint32_t>(out.size());
    std::size_t next = 0;
    for (std::uint32_t start = 0; start < frames;) {
        const std::uint32_t block = std::min<std::uint32_t>(static_cast<std::uint32_t>(nextBlock()), frames - start);
        instrument::EventCursor cursor(block, [&](std::uint32_t from, std::uint32_t count) {
            core.render(out.data() + start + from, count);
        });
        for (; next < events.size() && events[next].frame < start + block; ++next) {
            cursor.advanceTo(static_cast<std::int64_t>(events[next].frame) - start);
            apply(core, events[next]);
        }
        cursor.finish();
        start += block;
    }
}

template <typename NextBlock>
std::vector<float> play(Instrument& core, const std::vector<Event>& events, std::uint32_t frames, NextBlock nextBlock)
{
    std::vector<float> out(frames, -1.0f);
    playInto(core, events, out, nextBlock);
    return out;
}

std::vector<float> play(const std::vector<Event>& events, std::uint32_t frames, std::uint32_t block = 256,
                        double rate = kRate)
{
    Instrument core(voiceEntry(), rate);
    return play(core, events, frames, [block] { return block; });
}

Event note(std::uint32_t frame, int key, int velocity)
{
    return {frame, Midi{{0x90, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)}}};
}
Event noteOff(std::uint32_t frame, int key)
{
    return {frame, Midi{{0x80, static_cast<std::uint8_t>(key), 0}}};
}
Event cc(std::uint32_t frame, int controller, int value)
{
    return {frame, Midi{{0xB0, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value)}}};
}

// Notes with a legato change, a rest long enough for the voice to fall idle, a
// pitch bend, the mod wheel, a breath control, port-style controls and settings.
std::vector<Event> phrase()
{
    return {note(100, 69, 100),
            note(12000, 72, 90),
            noteOff(12500, 69),
            {20000, ControlValue{Control::Vibrato, 20.0f}},
            noteOff(30000, 72),
            cc(40000, 71, 70),
            {50000, SettingValue{voice::Setting::PitchCorrection, 0.00013f}},
            note(150000, 76, 110),
            {151000, ControlValue{Control::LpCutoff, 2500.0f}},
            {160000, Midi{{0xE0, 0x00, 0x50}}},
            {170000, ControlValue{Control::Breath, 0.6f}},
            noteOff(190000, 76),
            note(300000, 64, 80),
            noteOff(320000, 64)};
}
constexpr std::uint32_t kPhraseFrames = 340000;

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) {
            return i;
        }
    }
    return a.size() == b.size() ? a.size() : std::min(a.size(), b.size());
}

double peak(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double p = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        p = std::max(p, static_cast<double>(std::fabs(x[i])));
    }
    return p;
}

TEST(Instrument, BlocksOfAnySizeGiveTheBitsOfOneBlock)
{
    const auto events = phrase();
    const auto whole = play(events, kPhraseFrames, kPhraseFrames);
    ASSERT_GT(peak(whole, 1000, 12000), 0.01) << "the first note sounds";
    for (const std::uint32_t block : {1u, 37u, 64u, 256u, 257u, 4096u}) {
        EXPECT_EQ(firstDifference(play(events, kPhraseFrames, block), whole), whole.size()) << "blocks of " << block;
    }
    Instrument core(voiceEntry(), kRate);
    std::mt19937 random(7);
    const auto drawn = play(core, events, kPhraseFrames, [&] { return 1 + random() % 3000; });
    EXPECT_EQ(firstDifference(drawn, whole), whole.size()) << "blocks of random sizes";
}

// After the rest the voice is idle; the next note must sound exactly as the same
// note does from a fresh instrument that has played nothing before it.
TEST(Instrument, ANoteAfterSilenceSoundsAsInAFreshRender)
{
    const std::vector<Event> earlier = {note(100, 62, 100), noteOff(20000, 62), note(100000, 69, 90),
                                        noteOff(130000, 69)};
    const std::vector<Event> alone = {note(100000, 69, 90), noteOff(130000, 69)};
    const std::uint32_t frames = 150000;
    const auto both = play(earlier, frames);
    const auto fresh = play(alone, frames);
    ASSERT_GT(peak(both, 1000, 20000), 0.01);
    EXPECT_EQ(peak(both, 85000, 100000), 0.0) << "the rest is silence once the voice is idle and the output stage has settled";
    ASSERT_GT(peak(fresh, 101000, 130000), 0.01);
    const std::vector<float> tail(both.begin() + 100000, both.end()), freshTail(fresh.begin() + 100000, fresh.end());
    EXPECT_EQ(firstDifference(tail, freshTail), tail.size());
}

// A second and a third note after silence need spares: a host that may allocate
// refreshes it between blocks, and each such note still sounds as from fresh.
TEST(Instrument, EveryNoteAfterSilenceStartsFreshWhenTheSpareIsRefreshed)
{
    const std::uint32_t gap = 90000, frames = 4 * gap;
    std::vector<Event> events;
    for (std::uint32_t n = 0; n < 4; ++n) {
        events.push_back(note(n * gap + 10, 69, 100));
        events.push_back(noteOff(n * gap + 20000, 69));
    }
    Instrument core(voiceEntry(), kRate);
    std::vector<float> out(frames);
    std::size_t next = 0;
    for (std::uint32_t start = 0; start < frames; start += 512) {
        const std::uint32_t block = std::min(512u, frames - start);
        std::uint32_t done = 0;
        for (; next < events.size() && events[next].frame < start + block; ++next) {
            core.render(out.data() + start + done, events[next].frame - start - done);
            done = events[next].frame - start;
            apply(core, events[next]);
        }
        core.render(out.data() + start + done, block - done);
        core.refreshSpare();
    }
    const auto single = play({note(10, 69, 100), noteOff(20000, 69)}, gap);
    for (std::uint32_t n = 1; n < 4; ++n) {
        const std::vector<float> part(out.begin() + n * gap, out.begin() + (n + 1) * gap);
        EXPECT_EQ(firstDifference(part, single), single.size()) << "note " << n;
    }
}

// A scale of every key A1 to D7 at velocity 127, as a player's loudest: the voice's
// offset is gone over the music and the loudest peaks lie near -6 dBFS.
TEST(Instrument, AScaleAtFullStrengthPeaksNearMinusSixDecibelsWithNoOffset)
{
    for (const double rate : {44100.0, 48000.0}) {
        std::vector<Event> events;
        const auto frameOf = [rate](double seconds) { return static_cast<std::uint32_t>(seconds * rate); };
        for (int key = 33; key <= 98; ++key) {
            const double start = 0.1 + (key - 33) * 0.5;
            events.push_back(note(frameOf(start), key, 127));
            events.push_back(noteOff(frameOf(start + 0.4), key));
        }
        const auto out = play(events, frameOf(0.1 + 66 * 0.5 + 0.5), 256, rate);
        double sum = 0.0;
        for (const float x : out) {
            sum += x;
        }
        const double dc = sum / static_cast<double>(out.size());
        const double peakDb = 20.0 * std::log10(peak(out, 0, out.size()));
        EXPECT_LT(std::fabs(dc), 0.002) << rate << " Hz";
        EXPECT_GT(peakDb, -8.0) << rate << " Hz";
        EXPECT_LT(peakDb, -4.0) << rate << " Hz";
    }
}

TEST(Instrument, ProcessAllocatesNothing)
{
    Instrument core(voiceEntry(), kRate);
    std::vector<Event> events = phrase();
    // Settings changed through the voice's event queue are the voice's business; here none changes.
    std::erase_if(events, [](const Event& e) {
        const auto* m = std::get_if<Midi>(&e.what);
        return std::holds_alternative<SettingValue>(e.what) || (m != nullptr && m->bytes[0] == 0xB0);
    });
    std::vector<float> out(kPhraseFrames);
    testsupport::AllocationCounting counting;
    playInto(core, events, out, [] { return 300u; });
    EXPECT_EQ(counting.tally().allocations, 0);
}

TEST(Instrument, RatesFrom8To384KilohertzPlayAndOthersAreRefused)
{
    for (const double rate : {8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0}) {
        const auto frames = static_cast<std::uint32_t>(rate * 0.5);
        const auto out = play({note(10, 69, 100)}, frames, 512, rate);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); })) << rate;
    }
    for (const double rate : {7999.0, 384001.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(Instrument(voiceEntry(), rate), instrument::InstrumentError) << rate;
    }
}

TEST(Instrument, ABlockOfNoFramesWritesNothingAndMovesNothing)
{
    Instrument core(voiceEntry(), kRate);
    float sentinel = 7.0f;
    core.render(&sentinel, 0);
    EXPECT_EQ(sentinel, 7.0f);
    EXPECT_EQ(core.frame(), 0u);
    core.render(nullptr, 0);
    EXPECT_EQ(core.frame(), 0u);
}

// Running status, real-time bytes inside a message, stray data bytes and several
// messages in one event are the same performance as the plain messages.
TEST(Instrument, MidiBytesAsHostsSendThemPlayTheirMessages)
{
    const std::vector<Event> plain = {note(100, 69, 100), note(10000, 72, 100), noteOff(20000, 69),
                                      noteOff(20000, 72)};
    const struct {
        const char* what;
        std::vector<Event> events;
    } cases[] = {
        {"running status", {note(100, 69, 100), {10000, Midi{{72, 100}}}, {20000, Midi{{0x80, 69, 0, 72, 0}}}}},
        {"real-time bytes", {{100, Midi{{0xF8, 0x90, 69, 0xFE, 100}}}, note(10000, 72, 100), noteOff(20000, 69),
                             noteOff(20000, 72)}},
        {"stray data first", {{50, Midi{{69, 100, 5}}}, note(100, 69, 100), note(10000, 72, 100),
                              noteOff(20000, 69), noteOff(20000, 72)}},
        {"split message", {{100, Midi{{0x90, 69}}}, {100, Midi{{100}}}, note(10000, 72, 100), noteOff(20000, 69),
                           noteOff(20000, 72)}},
    };
    const auto expected = play(plain, 30000);
    ASSERT_GT(peak(expected, 1000, 20000), 0.01);
    for (const auto& c : cases) {
        EXPECT_EQ(firstDifference(play(c.events, 30000), expected), expected.size()) << c.what;
    }
    // A system message ends running status: the data bytes after it play nothing.
    const auto ended = play({note(100, 69, 100), {10000, Midi{{0xF0, 0x7E, 0xF7, 72, 100}}}, noteOff(20000, 69)}, 30000);
    const auto without = play({note(100, 69, 100), noteOff(20000, 69)}, 30000);
    EXPECT_EQ(firstDifference(ended, without), without.size());
}

TEST(Instrument, ControlsOutsideTheirRangePlayAsTheNearerEnd)
{
    for (std::size_t c = 0; c < instrument::kControlCount; ++c) {
        const auto control = static_cast<Control>(c);
        const instrument::ControlInfo& info = instrument::kControls[c];
        const auto minimum = static_cast<float>(info.minimum);
        const auto maximum = static_cast<float>(info.maximum);
        const struct {
            float given, played;
        } cases[] = {{maximum * 2.0f + 1.0f, maximum},
                     {minimum - 1.0f, minimum},
                     {std::numeric_limits<float>::quiet_NaN(), minimum},
                     {std::numeric_limits<float>::infinity(), maximum}};
        for (const auto& k : cases) {
            const auto given = play({{0, ControlValue{control, k.given}}, note(100, 69, 100)}, 20000);
            const auto played = play({{0, ControlValue{control, k.played}}, note(100, 69, 100)}, 20000);
            EXPECT_EQ(firstDifference(given, played), played.size()) << info.symbol << " given " << k.given;
        }
    }
}

// A setting that makes the loop grow without bound, or one that is not a number,
// never brings a NaN or an infinity out.
TEST(Instrument, TheOutputIsAlwaysFinite)
{
    for (const float level : {1.5f, 1e30f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()}) {
        const auto out = play({{0, SettingValue{voice::Setting::FeedbackLevel, level}}, note(100, 69, 127),
                               {5000, SettingValue{voice::Setting::HpCutoff, -level}}},
                              60000);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); })) << level;
    }
}

// The voice runs under its own floating-point state whatever the caller's, and
// the caller's comes back: x87 control word and flags, MXCSR.
TEST(Instrument, TheCallersFloatingPointStateNeitherChangesTheSoundNorIsChanged)
{
    const auto events = phrase();
    const auto expected = play(events, 60000);
    const x87::ControlWord saved = x87::controlWord();
    const mxcsr::Word savedCsr = mxcsr::word();
    for (const x87::ControlWord word : {x87::ControlWord{0x037F}, x87::ControlWord{0x0C7F}, x87::ControlWord{0x007F}}) {
        for (const std::uint32_t csr : {0x1F80u, 0x9FC0u, 0x7F80u}) {
            Instrument core(voiceEntry(), kRate);
            std::vector<float> out;
            bool changed = false;
            x87::setControlWord(word);
            mxcsr::setWord(csr);
            out = play(core, events, 60000, [&] {
                changed = changed || x87::controlWord() != word || x87::exceptionFlags() != 0 || mxcsr::word() != csr;
                return 256u;
            });
            changed = changed || x87::controlWord() != word || mxcsr::word() != csr;
            x87::setControlWord(saved);
            mxcsr::setWord(savedCsr);
            EXPECT_FALSE(changed) << std::hex << "word " << word << ", MXCSR " << csr;
            EXPECT_EQ(firstDifference(out, expected), expected.size()) << std::hex << "word " << word << ", MXCSR " << csr;
        }
    }
}

// The output gain scales the sound by its decibels: every sample of a held note, once
// the gain has moved, is 10^(dB / 20) times the same note's at 0 dB. A change while
// the note sounds moves without a click: the largest second difference about it is
// no larger than the note's own at the louder gain (a step of the gain would be one
// sample-to-sample jump of the whole change).
TEST(Instrument, TheOutputGainScalesTheSoundByItsDecibelsAndMovesWithoutAClick)
{
    constexpr std::uint32_t kFrames = 24000;
    constexpr std::uint32_t kChange = 12000;
    const auto reference = play({note(0, 69, 100)}, kFrames);
    const auto bend = [](const std::vector<float>& s, std::uint32_t from, std::uint32_t to) {
        double largest = 0.0;
        for (std::uint32_t i = from; i < to; ++i) {
            largest = std::max(largest, std::fabs(static_cast<double>(s[i + 1]) - 2.0 * s[i] + s[i - 1]));
        }
        return largest;
    };
    for (const float decibels : {-40.0f, -12.0f, -0.5f, 6.0f, 12.0f}) {
        SCOPED_TRACE(testing::Message() << decibels << " dB");
        const double expected = std::pow(10.0, decibels / 20.0);
        const auto atStart = play({{0, ControlValue{Control::OutputGain, decibels}}, note(0, 69, 100)}, kFrames);
        const auto changed = play({note(0, 69, 100), {kChange, ControlValue{Control::OutputGain, decibels}}}, kFrames);
        for (const auto* played : {&atStart, &changed}) {
            double worst = 0.0;
            for (std::uint32_t i = kFrames - 4000; i < kFrames; ++i) {
                if (std::fabs(reference[i]) > 1e-3f) {
                    worst = std::max(worst, std::fabs(played->at(i) / reference[i] / expected - 1.0));
                }
            }
            EXPECT_LT(worst, 1e-5);
        }
        const double louder = std::max(1.0, expected);
        EXPECT_LE(bend(changed, kChange - 100, kChange + 2400), 1.05 * louder * bend(reference, kChange - 2400, kChange));
    }
    // Kept through a reset, as the host's parameters are.
    Instrument core(voiceEntry(), kRate);
    core.setControl(Control::OutputGain, -12.0f);
    core.reset();
    const auto afterReset = play(core, {note(0, 69, 100)}, kFrames, [] { return 256u; });
    EXPECT_NEAR(afterReset[kFrames - 100] / reference[kFrames - 100], std::pow(10.0, -12.0 / 20.0), 1e-5);
}

// A repeated key with no gap, as a notation program writes it, is tongued: the level
// dips by more than 10 dB between the two notes. With the legato pedal (CC68) held, or
// the legato control on "repeats", the note goes on: no dip of even 1 dB.
TEST(Instrument, ARepeatedKeyIsTonguedUnlessLegatoIsAskedFor)
{
    constexpr std::uint32_t kRepeat = 14400;  // 0.3 s
    const auto rms = [](const std::vector<float>& s, std::uint32_t from, std::uint32_t to) {
        double sum = 0.0;
        for (std::uint32_t i = from; i < to; ++i) {
            sum += static_cast<double>(s[i]) * s[i];
        }
        return std::sqrt(sum / (to - from));
    };
    const std::vector<Event> repeat = {note(2400, 69, 100), noteOff(kRepeat, 69), note(kRepeat, 69, 100),
                                       noteOff(26400, 69)};
    const struct {
        const char* name;
        std::vector<Event> before;
        bool tongued;
    } cases[] = {
        {"by default", {}, true},
        {"CC68 held", {cc(0, 68, 127)}, false},
        {"CC68 let go again", {cc(0, 68, 127), cc(1200, 68, 0)}, true},
        {"legato on repeats", {{0, ControlValue{Control::Legato, 2.0f}}}, false},
        {"legato off", {{0, ControlValue{Control::Legato, 0.0f}}}, true},
    };
    for (const auto& c : cases) {
        std::vector<Event> events = c.before;
        events.insert(events.end(), repeat.begin(), repeat.end());
        const auto s = play(events, 28800);
        const double steady = rms(s, kRepeat - 4800, kRepeat - 480);
        double dip = steady;
        for (std::uint32_t t = kRepeat - 480; t < kRepeat + 2400; t += 24) {
            dip = std::min(dip, rms(s, t, t + 192));  // 4 ms windows, two periods of A4
        }
        const double dipDb = 20.0 * std::log10(dip / steady);
        if (c.tongued) {
            EXPECT_LT(dipDb, -10.0) << c.name;
        } else {
            EXPECT_GT(dipDb, -1.0) << c.name;
        }
        EXPECT_GT(rms(s, kRepeat + 4800, kRepeat + 9600), 0.7 * steady) << c.name << ": the second note sounds";
    }
}

}  // namespace
