// The performer's controllers played through MIDI messages, with expectations from
// each control's definition: the breath each source and curve gives, the breath
// trigger, portamento and legato, registered parameters per channel, MPE bends, the
// A4 reference, tuning messages at their frame, the register and the vibratos.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ControlTable.h"
#include "MidiTuning.h"
#include "Performer.h"
#include "Tuning.h"

namespace performer {
namespace {

constexpr double kRate = 44100.0;
constexpr std::uint32_t kControlPoint = 1024;  // a multiple of kControlFrames after the events below

struct Message {
    std::uint32_t frame;
    std::vector<std::uint8_t> bytes;
};

struct Streams {
    std::vector<float> air, m1, m2, gain;
};

struct PlaySetup {
    std::vector<std::pair<Control, double>> controls;
    std::vector<CurvePoint> curve;
};

Streams play(const std::vector<Message>& messages, std::uint32_t frames, const PlaySetup& setup = {})
{
    PerformerConfig config;
    config.sampleRate = kRate;
    Performer p(config);
    for (const auto& [control, value] : setup.controls) {
        p.setControl(control, value);
    }
    p.setBreathCurve(setup.curve);
    Streams s{std::vector<float>(frames), std::vector<float>(frames), std::vector<float>(frames),
              std::vector<float>(frames)};
    std::uint32_t done = 0;
    const auto renderTo = [&](std::uint32_t until) {
        p.render(until - done, {&s.air[done], &s.m1[done], &s.m2[done], nullptr, &s.gain[done]});
        p.clearSettingChanges();
        done = until;
    };
    for (const Message& m : messages) {
        renderTo(m.frame);
        p.midiMessage(m.bytes.data(), static_cast<std::uint32_t>(m.bytes.size()));
    }
    renderTo(frames);
    return s;
}

VoiceTuning defaultTuning()
{
    VoiceTuning t;
    t.sampleRate = kRate;
    t.lpCutoffHz = static_cast<double>(0.3f) * 10000.0;
    return t;
}

DelayStreams streamsOf(double frequency)
{
    return delayStreamsFor(frequency, defaultTuning());
}

double cents(double c)
{
    return 440.0 * std::exp2(c / 1200.0);
}

// Plays a run of channel messages given as one byte string, three bytes each.
std::vector<Message> at(std::uint32_t frame, const std::vector<std::uint8_t>& threes)
{
    std::vector<Message> out;
    for (std::size_t i = 0; i + 2 < threes.size(); i += 3) {
        out.push_back({frame, {threes[i], threes[i + 1], threes[i + 2]}});
    }
    return out;
}

std::vector<Message> operator+(std::vector<Message> a, const std::vector<Message>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const Message& x, const Message& y) { return x.frame < y.frame; });
    return a;
}

TEST(Controls, TheTableIsWhole)
{
    std::vector<int> ccs;
    for (const ControlInfo& info : controlTable()) {
        SCOPED_TRACE(info.key);
        EXPECT_EQ(controlByKey(info.key), info.id);
        EXPECT_GE(info.defaultValue, info.minimum);
        EXPECT_LE(info.defaultValue, info.maximum);
        if (info.cc >= 0) {
            EXPECT_EQ(std::count(ccs.begin(), ccs.end(), info.cc), 0) << "CC " << info.cc << " twice";
            ccs.push_back(info.cc);
        }
        EXPECT_EQ(info.taper == Taper::Choice, !info.choices.empty());
    }
}

TEST(Controls, AControllerMapsByItsTaper)
{
    struct Case {
        Control control;
        int value;
        double expected;
    };
    const Case cases[] = {
        {Control::Breath, 127, 1.0},
        {Control::Breath, 64, 64.0 / 127.0},
        {Control::VibratoRate, 127, 10.0},
        {Control::PortamentoTime, 127, 2.0},
        {Control::PortamentoTime, 64, 2.0 * (64.0 / 127.0) * (64.0 / 127.0)},
        {Control::Portamento, 63, 0.0},
        {Control::Portamento, 64, 1.0},
        {Control::Register, 64, 1.0},
        {Control::Register, 0, 0.25},
        {Control::Register, 127, 4.0},
        {Control::Register, 32, 0.5},    // half way down: a ratio of 1/2 between 1 and 1/4
        {Control::Register, 200, 4.0},   // held to the range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(controlInfo(c.control).key) + " " + std::to_string(c.value));
        EXPECT_NEAR(controlFromCc(controlInfo(c.control), c.value), c.expected, 1e-12);
    }
    EXPECT_EQ(choiceValue(controlInfo(Control::BreathSource), "channel pressure"),
              static_cast<double>(BreathSource::ChannelPressure));
    EXPECT_FALSE(choiceValue(controlInfo(Control::BreathSource), "aftertouch"));
}

// The breath each source gives: "Air In" settles on the band's value for velocity x
// source level x expression (velocity 127 here, so the level is the source's own).
TEST(Breath, EachSourceGivesTheLevelItsControllerSends)
{
    struct Case {
        const char* name;
        BreathSource source;
        std::vector<std::uint8_t> messages;  // three bytes each, after the note-on
        double level;
    };
    const Case cases[] = {
        {"auto: CC2", BreathSource::Auto, {0xB0, 2, 64}, 64.0 / 127.0},
        {"auto: pressure after CC2", BreathSource::Auto, {0xB0, 2, 64, 0xD0, 32, 0}, 32.0 / 127.0},
        {"auto: CC2 after pressure", BreathSource::Auto, {0xD0, 32, 0, 0xB0, 2, 100}, 100.0 / 127.0},
        {"auto: poly pressure of the key", BreathSource::Auto, {0xA0, 69, 50}, 50.0 / 127.0},
        {"auto: another key's pressure is not the breath", BreathSource::Auto, {0xA0, 70, 50}, 1.0},
        {"cc2 with CC34", BreathSource::Cc2, {0xB0, 2, 64, 0xB0, 34, 64}, (64.0 * 128.0 + 64.0) / 16383.0},
        {"cc2 ignores pressure", BreathSource::Cc2, {0xD0, 10, 0}, 1.0},
        {"cc11, without the expression on top", BreathSource::Cc11, {0xB0, 11, 50}, 50.0 / 127.0},
        {"cc7 times the expression", BreathSource::Cc7, {0xB0, 7, 90, 0xB0, 11, 127}, 90.0 / 127.0},
        {"cc7 and the expression multiply", BreathSource::Cc7, {0xB0, 7, 127, 0xB0, 11, 64}, 64.0 / 127.0},
        {"channel pressure, any channel", BreathSource::ChannelPressure, {0xD5, 100, 0, 0xB0, 2, 10}, 100.0 / 127.0},
        {"poly pressure of the sounding key", BreathSource::PolyPressure, {0xA0, 69, 80, 0xA0, 70, 10}, 80.0 / 127.0},
        {"velocity only", BreathSource::Velocity, {0xB0, 2, 10, 0xD0, 10, 0}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.messages;
        std::vector<Message> messages = {{0, {0x90, 69, 127}}};
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
            // Channel pressure is two bytes long: the third is padding in the table.
            const bool twoBytes = (bytes[i] & 0xF0) == 0xD0;
            messages.push_back({100, twoBytes ? std::vector<std::uint8_t>{bytes[i], bytes[i + 1]}
                                              : std::vector<std::uint8_t>{bytes[i], bytes[i + 1], bytes[i + 2]}});
        }
        const Streams s = play(messages, 2000, {{{Control::BreathSource, static_cast<double>(c.source)}}, {}});
        EXPECT_EQ(s.air[1999], static_cast<float>(airInForBreath(c.level)));
    }
}

TEST(Breath, TheCurveShapesTheSourcesLevel)
{
    const double x = 64.0 / 127.0;  // CC2 64
    struct Case {
        const char* name;
        double shape;
        std::vector<CurvePoint> points;
        double level;
    };
    const Case cases[] = {
        {"linear", 0.0, {}, x},
        {"shape 0.5: the square root", 0.5, {}, std::sqrt(x)},
        {"shape -0.5: the square", -0.5, {}, x * x},
        {"shape 1: the fourth root", 1.0, {}, std::sqrt(std::sqrt(x))},
        {"points, between two", 0.0, {{0.0, 0.0}, {0.5, 0.8}, {1.0, 1.0}}, 0.8 + 0.2 * (x - 0.5) / 0.5},
        {"points win over the shape", -1.0, {{0.0, 0.2}, {1.0, 0.6}}, 0.2 + 0.4 * x},
        {"a single point is no curve", 0.0, {{0.5, 1.0}}, x},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Streams s = play({{0, {0x90, 69, 127}}, {100, {0xB0, 2, 64}}}, 2000,
                               {{{Control::BreathCurve, c.shape}}, c.points});
        EXPECT_NEAR(s.air[1999], airInForBreath(c.level), 1e-7);
    }
}

// A triggered note sounds while the breath is above the threshold: the attack starts
// when CC2 crosses it and the release when it falls back.
TEST(Breath, TriggeredNotesStartAndEndWithTheBreath)
{
    const PlaySetup trigger{{{Control::BreathTrigger, 1.0}, {Control::BreathThreshold, 0.1}}, {}};
    const Streams s = play({{0, {0xB0, 2, 0}},
                            {100, {0x90, 69, 127}},
                            {3000, {0xB0, 2, 10}},   // 0.079: still below
                            {6000, {0xB0, 2, 64}},   // above: the attack
                            {12000, {0xB0, 2, 5}}},  // below: the release
                           20000, trigger);
    EXPECT_EQ(s.air[2999], 0.0f);
    EXPECT_EQ(s.air[5999], 0.0f);
    EXPECT_GT(s.air[6000], 0.0f);
    EXPECT_EQ(s.air[6000 + 441], static_cast<float>(airInForBreath(64.0 / 127.0)));  // after the 10 ms attack
    EXPECT_EQ(s.air[12000 + 2205], 0.0f);                                             // after the 50 ms release
    // The key sounded its pitch while waiting: the attack needs no retune.
    EXPECT_EQ(s.m1[2999], streamsOf(440.0).modulation1);
}

// The pitch a patch note's glide of `seconds` plays from `fromHz` (or the pitch before) to `toHz` at `frame`.
Streams patchGlide(double fromHz, double toHz, std::uint32_t frame, double seconds, std::uint32_t frames)
{
    PerformerConfig config;
    config.sampleRate = kRate;
    config.restFrequency = fromHz;
    Performer p(config);
    Streams s{std::vector<float>(frames), std::vector<float>(frames), std::vector<float>(frames), {}};
    p.render(frame, {s.air.data(), s.m1.data(), s.m2.data(), nullptr});
    NoteExpression glide;
    glide.glideSeconds = seconds;
    p.playPitch(toHz, glide);
    p.render(frames - frame, {&s.air[frame], &s.m1[frame], &s.m2[frame], nullptr});
    return s;
}

// Portamento glides as a patch note's glide of the control's time does; fingered
// only into overlapping notes; without CC65, no glide.
TEST(Portamento, TheGlideTakesTheControlsTime)
{
    const double seconds = 2.0 * (64.0 / 127.0) * (64.0 / 127.0);  // CC5 64
    const std::uint32_t frames = 20000 + 44100;
    struct Case {
        const char* name;
        std::vector<Message> messages;
        PlaySetup setup;
        bool glides;
    };
    const std::vector<Message> separate = {{0, {0xB0, 5, 64}}, {0, {0xB0, 65, 127}}, {0, {0x90, 69, 127}},
                                           {8000, {0x80, 69, 0}}, {20000, {0x90, 81, 127}}};
    const std::vector<Message> overlapping = {{0, {0xB0, 5, 64}}, {0, {0xB0, 65, 127}}, {0, {0x90, 69, 127}},
                                              {20000, {0x90, 81, 127}}};
    const Case cases[] = {
        {"CC65 on: separate notes glide", separate, {}, true},
        {"fingered: separate notes do not", separate, {{{Control::FingeredPortamento, 1.0}}, {}}, false},
        {"fingered: overlapping notes glide", overlapping, {{{Control::FingeredPortamento, 1.0}}, {}}, true},
        {"CC65 off: no glide", {{0, {0xB0, 5, 64}}, {0, {0x90, 69, 127}}, {20000, {0x90, 81, 127}}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Streams s = play(c.messages, frames, c.setup);
        const Streams expected = patchGlide(440.0, 880.0, 20000, c.glides ? seconds : 0.0, frames);
        // Without a glide the sounding voice sweeps to the new pitch over 10 ms (441 frames).
        const std::uint32_t sweep = c.glides ? 0 : 441;
        for (const auto member : {&Streams::m1, &Streams::m2}) {
            const std::vector<float>& got = s.*member;
            const std::vector<float>& want = expected.*member;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + 20000, want.begin()));
            EXPECT_TRUE(std::equal(got.begin() + 20000 + sweep, got.end(), want.begin() + 20000 + sweep));
        }
    }
}

TEST(Portamento, ControlEightyFourNamesTheKeyTheNoteGlidesFrom)
{
    // Portamento off; CC84 57 (220 Hz): the note A4 glides up from A3 over the time.
    const double seconds = 2.0 * (64.0 / 127.0) * (64.0 / 127.0);
    const Streams s = play({{0, {0xB0, 5, 64}}, {0, {0xB0, 84, 57}}, {0, {0x90, 69, 127}}}, 44100);
    const Streams expected = patchGlide(220.0, 440.0, 0, seconds, 44100);
    EXPECT_EQ(s.m2, expected.m2);
    // Only the next note.
    const Streams twice = play({{0, {0xB0, 84, 57}}, {0, {0x90, 69, 127}}, {20000, {0x90, 81, 127}}}, 44100);
    EXPECT_EQ(twice.m2[20000 + 441], streamsOf(880.0).modulation2);  // after the 10 ms sweep
}

TEST(Legato, TheControlAndTheGap)
{
    struct Case {
        const char* name;
        PlaySetup setup;
        std::uint32_t secondNote;  // after the first ends at 5000
        bool attack;
    };
    const Case cases[] = {
        {"default gap 20 ms: 10 ms later slurs", {}, 5441, false},
        {"default gap: 40 ms later attacks", {}, 5000 + 1764, true},
        {"gap 100 ms: 40 ms later slurs", {{{Control::LegatoGap, 0.1}}, {}}, 5000 + 1764, false},
        {"legato off: 10 ms later attacks", {{{Control::Legato, 0.0}}, {}}, 5441, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Streams s = play({{0, {0x90, 69, 127}}, {5000, {0x80, 69, 0}}, {c.secondNote, {0x90, 81, 127}}}, 12000,
                               c.setup);
        // A tongued attack first dips the gain to a tenth of where it stood; a slur rises from there.
        const float before = s.gain[c.secondNote - 1];
        const float lowest = *std::min_element(s.gain.begin() + c.secondNote, s.gain.begin() + c.secondNote + 600);
        if (c.attack) {
            EXPECT_LE(lowest, 0.1f * before + 1e-7f);
        } else {
            EXPECT_GE(lowest, before);
        }
    }
    // Legato off: overlapping notes attack too.
    const Streams s =
        play({{0, {0x90, 69, 127}}, {5000, {0x90, 81, 127}}}, 8000, {{{Control::Legato, 0.0}}, {}});
    EXPECT_LE(*std::min_element(s.gain.begin() + 5000, s.gain.begin() + 5600), 0.1f * s.gain[4999] + 1e-7f);
}

// Registered parameters are selected per channel: a channel's selection is its own,
// so interleaved streams of RPN messages do not mix.
TEST(Pitch, RegisteredParametersAreSelectedPerChannel)
{
    std::vector<Message> messages = {{0, {0x90, 69, 127}}};
    const std::vector<std::uint8_t> steps = {0xB0, 101, 0, 0xB1, 101, 0, 0xB0, 100, 0, 0xB1, 100, 1, 0xB0, 6, 12};
    messages = messages + at(1000, steps) + at(1000, {0xE0, 0x7F, 0x7F});
    const Streams s = play(messages, 1100);
    // Channel 1's RPN 0: a bend range of 12 semitones, the wheel at the top.
    EXPECT_EQ(s.m1[kControlPoint + 31], streamsOf(880.0).modulation1);
}

// A4 reference, master tuning and the tuning rule's input: the mapped frequency.
TEST(Pitch, ReferenceAndMasterTuning)
{
    struct Case {
        const char* name;
        PlaySetup setup;
        std::vector<Message> messages;
        double hz;
    };
    const Case cases[] = {
        {"A4 = 415", {{{Control::Reference, 415.0}}, {}}, {}, 415.0},
        {"A4 = 466, key 81", {{{Control::Reference, 466.0}}, {}}, {}, 932.0},
        {"RPN 2 coarse +12", {}, at(0, {0xB0, 101, 0, 0xB0, 100, 2, 0xB0, 6, 76}), 880.0},
        {"RPN 2 and a reference of 415: both", {{{Control::Reference, 415.0}}, {}},
         at(0, {0xB0, 101, 0, 0xB0, 100, 2, 0xB0, 6, 52}), 415.0 / 4.0 * 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int key = c.hz > 900.0 ? 81 : 69;
        const Streams s = play(c.messages + std::vector<Message>{{10, {0x90, static_cast<std::uint8_t>(key), 127}}},
                               kControlPoint + 64, c.setup);
        EXPECT_NEAR(s.m1[kControlPoint + 31], streamsOf(c.hz).modulation1, 1e-9);
    }
}

// MPE: the sounding note's own channel bends it by 48 semitones at either end, the
// master channel (1) by 2; another member channel's bend does nothing to it.
TEST(Pitch, MpeBendsTheNoteByItsOwnChannel)
{
    const PlaySetup mpe{{{Control::Mpe, 1.0}}, {}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bends;
        double cents;
    };
    // 8192 + 1024 = 0x2400: 1024 / 8191 x 4800 cents on a member channel.
    const Case cases[] = {
        {"its own channel", {0xE2, 0x00, 0x48}, 1024.0 / 8191.0 * 4800.0},
        {"another channel bends alone", {0xE3, 0x7F, 0x7F}, 0.0},
        {"its own and another together", {0xE2, 0x00, 0x48, 0xE3, 0x00, 0x00}, 1024.0 / 8191.0 * 4800.0},
        {"the master channel adds", {0xE2, 0x00, 0x48, 0xE0, 0x7F, 0x7F}, 1024.0 / 8191.0 * 4800.0 + 200.0},
        {"RPN 0 on the note's channel", {0xB2, 101, 0, 0xB2, 100, 0, 0xB2, 6, 12, 0xE2, 0x7F, 0x7F}, 1200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Streams s = play(at(0, {0x92, 69, 127}) + at(1000, c.bends), 1100, mpe);
        EXPECT_NEAR(s.m1[kControlPoint + 31], streamsOf(cents(c.cents)).modulation1, 1e-9);
    }
    // Without MPE every channel's bend plays (2 semitones): the last one counts.
    const Streams omni = play(at(0, {0x92, 69, 127}) + at(1000, {0xE3, 0x7F, 0x7F}), 1100);
    EXPECT_EQ(omni.m1[kControlPoint + 31], streamsOf(cents(200.0)).modulation1);
}

// An entry xx yy zz: key xx of equal temperament plus yy zz / 16384 of a semitone.
std::vector<std::uint8_t> noteChange(std::vector<std::uint8_t> changes)
{
    std::vector<std::uint8_t> m = {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, static_cast<std::uint8_t>(changes.size() / 4)};
    m.insert(m.end(), changes.begin(), changes.end());
    m.push_back(0xF7);
    return m;
}

std::vector<std::uint8_t> bulkDump(int semitonesUp)
{
    std::vector<std::uint8_t> m = {0xF0, 0x7E, 0x7F, 0x08, 0x01, 0x00};
    for (int i = 0; i < 16; ++i) {
        m.push_back('a');
    }
    for (int key = 0; key < 128; ++key) {
        const int to = std::min(key + semitonesUp, 127);
        m.insert(m.end(), {static_cast<std::uint8_t>(to), 0, 0});
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < m.size(); ++i) {
        sum ^= m[i];
    }
    m.push_back(sum & 0x7F);
    m.push_back(0xF7);
    return m;
}

TEST(MidiTuning, ChangesApplyAtTheirFrame)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> message;
        double hz;  // key 69 after it
    };
    std::vector<std::uint8_t> badSum = bulkDump(12);
    badSum[badSum.size() - 2] ^= 1;
    std::vector<std::uint8_t> cut = noteChange({69, 81, 0, 0});
    cut.erase(cut.end() - 2);
    const Case cases[] = {
        {"single note: key 69 to 81", noteChange({69, 81, 0, 0}), 880.0},
        {"single note: three and a half semitones", noteChange({69, 72, 0x40, 0x00}), cents(350.0)},
        {"single note: another key only", noteChange({70, 81, 0, 0}), 440.0},
        {"single note: 7F 7F 7F leaves the key", noteChange({69, 0x7F, 0x7F, 0x7F}), 440.0},
        {"bulk dump: an octave up", bulkDump(12), 880.0},
        {"bulk dump with a wrong checksum: ignored", badSum, 440.0},
        {"a truncated change: ignored", cut, 440.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Streams s = play({{0, {0x90, 69, 127}}, {1000, c.message}}, 1100);
        EXPECT_EQ(s.m1[999], streamsOf(440.0).modulation1);
        EXPECT_NEAR(s.m1[kControlPoint + 31], streamsOf(c.hz).modulation1, 1e-9);
    }
}

TEST(MidiTuning, FaultsNameTheirByte)
{
    std::vector<std::uint8_t> badSum = bulkDump(0);
    badSum[406] ^= 1;
    std::vector<std::uint8_t> highByte = noteChange({69, 81, 0, 0});
    highByte[8] = 0x90;
    std::vector<std::uint8_t> noEnd = noteChange({69, 81, 0, 0});
    noEnd.back() = 0x00;
    const std::vector<std::uint8_t> dump = bulkDump(0);
    const std::vector<std::uint8_t> shortDump(dump.begin(), dump.begin() + 100);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> message;
        bool tuning;
        SysexFault fault;
        std::uint32_t byte;
    };
    const Case cases[] = {
        {"well formed", noteChange({69, 81, 0, 0}), true, SysexFault::None, 0},
        {"checksum", badSum, true, SysexFault::Checksum, 406},
        {"a data byte above 127", highByte, true, SysexFault::DataAbove127, 8},
        {"no F7", noEnd, true, SysexFault::NoEnd, 11},
        {"a dump cut at 100 bytes", shortDump, true, SysexFault::Truncated, 100},
        {"two changes announced, one given", {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x02, 69, 81, 0, 0, 0xF7}, true,
         SysexFault::Truncated, 11},
        {"another universal message", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, false, SysexFault::None, 0},
        {"a maker's message", {0xF0, 0x43, 0x10, 0x4C, 0xF7}, false, SysexFault::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyTable table = KeyTable::equalTemperament();
        const KeyTable before = table;
        const TuningSysex result = applyTuningSysex(c.message.data(), static_cast<std::uint32_t>(c.message.size()), table);
        EXPECT_EQ(result.tuning, c.tuning);
        EXPECT_EQ(result.fault, c.fault);
        EXPECT_EQ(result.byte, c.byte);
        if (c.fault != SysexFault::None || !c.tuning) {
            EXPECT_EQ(table, before);
        }
    }
}

// The register control scales the jet line's delay; 1 leaves the rule's streams as they are.
TEST(Register, TheControlScalesTheJetLine)
{
    for (const double ratio : {1.0, 0.35, 2.0}) {
        SCOPED_TRACE(ratio);
        const Streams s = play({{0, {0x90, 69, 127}}}, 200, {{{Control::Register, ratio}}, {}});
        const DelayStreams tuned = streamsOf(440.0);
        EXPECT_EQ(s.m1[100], tuned.modulation1);
        EXPECT_EQ(s.m2[100], ratio == 1.0 ? tuned.modulation2 : static_cast<float>(tuned.modulation2 * ratio));
    }
    // CC20 moves it at the next control point.
    const Streams s = play({{0, {0x90, 69, 127}}, {1000, {0xB0, 20, 32}}}, 1100);
    EXPECT_EQ(s.m2[kControlPoint + 31], static_cast<float>(streamsOf(440.0).modulation2 * 0.5));
}

// The wheel's vibrato waits for its delay after the attack; the breath vibrato moves
// the breath within the sounding band by up to breathVibrato x 20%.
TEST(Vibrato, DelayAndBreathVibrato)
{
    const Streams delayed = play({{0, {0xB0, 1, 127}}, {0, {0x90, 69, 127}}}, 44100,
                                 {{{Control::VibratoDelay, 0.5}}, {}});
    const auto [lo, hi] = std::minmax_element(delayed.m2.begin() + 100, delayed.m2.begin() + 22000);
    EXPECT_EQ(*lo, *hi) << "no vibrato before the delay";
    const auto [lo2, hi2] = std::minmax_element(delayed.m2.begin() + 32000, delayed.m2.end());
    EXPECT_GT(*hi2 / *lo2, std::exp2(80.0 / 1200.0)) << "a vibrato of 50 cents after it";

    const Streams breathy = play({{0, {0x90, 69, 127}}, {0, {0xB0, 2, 64}}}, 44100,
                                 {{{Control::BreathVibrato, 0.5}}, {}});
    const double steady = airInForBreath(64.0 / 127.0) - kAirThreshold;
    const auto [a, b] = std::minmax_element(breathy.air.begin() + 4410, breathy.air.end());
    EXPECT_NEAR((*b - kAirThreshold) / steady, 1.1, 0.005);
    EXPECT_NEAR((*a - kAirThreshold) / steady, 0.9, 0.005);
}

}  // namespace
}  // namespace performer
