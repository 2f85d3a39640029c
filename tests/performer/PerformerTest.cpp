// The performer's rules driven through its public events, with expectations worked
// out by hand from the rules: which key sounds, legato or a new attack, the breath
// levels, the bend range and RPN 0, the hold pedal, controllers reaching settings;
// then the same performance cut into blocks of every size, and no allocation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

#include "CountingAllocator.h"
#include "Performer.h"
#include "Tuning.h"

namespace performer {
namespace {

constexpr double kRate = 44100.0;
// Frames at 44100 Hz of the performer's times, by hand: 10 ms, 20 ms, 50 ms, 5 ms; the
// tongue's gap, 7 ms or a period of the note, whichever is longer (here 7 ms).
constexpr std::uint32_t kAttack = 441, kGap = 882, kRelease = 2205, kCutoffRamp = 221, kTongue = 309;

// The gain for a level, by the rule: 36 dB below full at level 0, linear in decibels,
// faded to silence below 0.05.
double gainFor(double level)
{
    return std::pow(10.0, -36.0 * (1.0 - level) / 20.0) * std::min(1.0, level / 0.05);
}
// A velocity's share of the gain: the same line without the fade, for a key struck at
// velocity 1 is still a note.
double velocityGain(double touch)
{
    return std::pow(10.0, -36.0 * (1.0 - touch) / 20.0);
}
// "Air In" held for a level: 0.062 at the quietest, 0.076 at full.
double heldAir(double level)
{
    return level > 0.0 ? 0.062 + 0.014 * level : 0.0;
}

double lowest(const std::vector<float>& v, std::uint32_t from, std::uint32_t to)
{
    return *std::min_element(v.begin() + from, v.begin() + to);
}

enum class Kind { On, Off, Bend, Cc, Tongue };  // Tongue: the next note-on comes `a` frames early
struct Event {
    std::uint32_t frame;
    Kind kind;
    int a, b;
};

struct Streams {
    std::vector<float> air, m1, m2, lp, gain;
};

Streams streamsOf(std::uint32_t frames)
{
    return {std::vector<float>(frames), std::vector<float>(frames), std::vector<float>(frames),
            std::vector<float>(frames), std::vector<float>(frames)};
}

// Plays the events into `s` (of `frames` frames each), rendering at most `block` frames per call.
void playInto(Performer& p, const std::vector<Event>& events, std::uint32_t frames, std::uint32_t block, Streams& s)
{
    std::size_t next = 0;
    std::uint32_t done = 0;
    while (done < frames) {
        while (next < events.size() && events[next].frame == done) {
            const Event& e = events[next++];
            switch (e.kind) {
            case Kind::On: p.noteOn(e.a, e.b); break;
            case Kind::Off: p.noteOff(e.a); break;
            case Kind::Bend: p.pitchBend(e.a); break;
            case Kind::Cc: p.controlChange(e.a, e.b); break;
            case Kind::Tongue: p.tongueNextNote(e.a / kRate); break;
            }
        }
        std::uint32_t until = std::min(frames, done + block);
        if (next < events.size()) {
            until = std::min(until, events[next].frame);
        }
        p.render(until - done, {&s.air[done], &s.m1[done], &s.m2[done], &s.lp[done], &s.gain[done]});
        p.clearSettingChanges();
        done = until;
    }
}

// Plays the events through a fresh performer.
Streams play(const std::vector<Event>& events, std::uint32_t frames, std::uint32_t block = 512)
{
    PerformerConfig config;
    config.sampleRate = kRate;
    Performer p(config);
    Streams s = streamsOf(frames);
    playInto(p, events, frames, block, s);
    return s;
}

VoiceTuning defaultTuning()
{
    VoiceTuning t;
    t.sampleRate = kRate;
    t.lpCutoffHz = static_cast<double>(0.3f) * 10000.0;
    t.hpCutoffHz = 3.5;
    t.pitchCorrection = 0.000125;
    return t;
}

float bore(double frequency, const VoiceTuning& tuning = defaultTuning())
{
    return delayStreamsFor(frequency, tuning).modulation1;
}

// Keys an octave apart have exact frequencies: 57 = 220 Hz, 69 = 440 Hz, 81 = 880 Hz.
double hz(int key)
{
    return key == 57 ? 220.0 : key == 69 ? 440.0 : key == 81 ? 880.0 : 0.0;
}

struct Phrase {
    const char* name;
    std::vector<Event> events;
    std::uint32_t check;  // a frame after the last event
    int key;              // the key sounding there, or -1 for silence after a release
    bool attack;          // whether the last note-on articulated (breath stopped, then rose)
};

TEST(Performer, PriorityLegatoAndHold)
{
    const std::vector<Phrase> phrases = {
        {"overlap is legato", {{0, Kind::On, 69, 100}, {5000, Kind::On, 81, 100}, {6000, Kind::Off, 69, 0}}, 9000, 81, false},
        {"off before on on the same frame is legato",
         {{0, Kind::On, 69, 100}, {5000, Kind::Off, 69, 0}, {5000, Kind::On, 81, 100}}, 9000, 81, false},
        {"a gap up to the threshold is legato",
         {{0, Kind::On, 69, 100}, {5000, Kind::Off, 69, 0}, {5000 + kGap, Kind::On, 81, 100}}, 9000, 81, false},
        {"a longer gap is a new attack",
         {{0, Kind::On, 69, 100}, {5000, Kind::Off, 69, 0}, {5000 + kGap + 1, Kind::On, 81, 100}}, 9000, 81, true},
        {"the last key sounds, then the one still down",
         {{0, Kind::On, 69, 100}, {5000, Kind::On, 81, 100}, {7000, Kind::Off, 81, 0}}, 9000, 69, false},
        {"releasing a key that does not sound changes nothing",
         {{0, Kind::On, 69, 100}, {5000, Kind::On, 81, 100}, {7000, Kind::Off, 69, 0}}, 9000, 81, false},
        {"the last key up ends the note", {{0, Kind::On, 69, 100}, {5000, Kind::Off, 69, 0}}, 9000, -1, true},
        {"velocity 0 is a note-off", {{0, Kind::On, 69, 100}, {5000, Kind::On, 69, 0}}, 9000, -1, true},
        {"hold keeps a released note",
         {{0, Kind::On, 69, 100}, {100, Kind::Cc, 64, 127}, {5000, Kind::Off, 69, 0}}, 9000, 69, true},
        {"a note under hold is legato",
         {{0, Kind::On, 69, 100}, {100, Kind::Cc, 64, 127}, {5000, Kind::Off, 69, 0}, {7000, Kind::On, 81, 100}}, 9000,
         81, false},
        {"hold up ends a released note",
         {{0, Kind::On, 69, 100}, {100, Kind::Cc, 64, 127}, {5000, Kind::Off, 69, 0}, {6000, Kind::Cc, 64, 0}}, 9000, -1,
         true},
        {"hold up keeps a key still down",
         {{0, Kind::On, 69, 100}, {100, Kind::Cc, 64, 127}, {6000, Kind::Cc, 64, 0}}, 9000, 69, true},
        {"hold up returns to a key still down",
         {{0, Kind::On, 69, 100}, {10, Kind::On, 57, 100}, {100, Kind::Cc, 64, 127}, {5000, Kind::On, 81, 100},
          {5500, Kind::Off, 81, 0}, {6000, Kind::Cc, 64, 0}},
         9000, 57, false},
        {"all notes off ends the note", {{0, Kind::On, 69, 100}, {5000, Kind::Cc, 123, 0}}, 9000, -1, true},
        // A repeat whose new note-on comes before the old note's note-off on one frame.
        {"a key struck again sounds on past the note-off on its frame",
         {{0, Kind::On, 69, 100}, {5000, Kind::On, 69, 100}, {5000, Kind::Off, 69, 0}}, 9000, 69, true},
        {"and ends at its own note-off",
         {{0, Kind::On, 69, 100}, {5000, Kind::On, 69, 100}, {5000, Kind::Off, 69, 0}, {6000, Kind::Off, 69, 0}}, 9000,
         -1, true},
    };
    const double level = gainFor(100.0 / 127.0);
    for (const Phrase& phrase : phrases) {
        SCOPED_TRACE(phrase.name);
        const Streams s = play(phrase.events, phrase.check + 1);
        if (phrase.key < 0) {
            EXPECT_EQ(s.air[phrase.check], 0.0f);
            EXPECT_EQ(s.gain[phrase.check], 0.0f);
        } else {
            EXPECT_NEAR(s.gain[phrase.check], level, 1e-6);
            EXPECT_GT(s.air[phrase.check], 0.06f);
            EXPECT_EQ(s.m1[phrase.check], bore(hz(phrase.key)));
        }
        std::uint32_t lastOn = 0;
        for (const Event& e : phrase.events) {
            lastOn = e.kind == Kind::On && e.b > 0 ? e.frame : lastOn;
        }
        if (lastOn == 0) {
            // The first note: at velocity 100 the gain rises over 3 + 12 x 27/127 ms, 245 frames.
            EXPECT_LT(s.gain[200], level);
            EXPECT_NEAR(s.gain[244], level, 1e-6);
        } else if (phrase.attack) {
            // Tongued: the gain falls to a tenth or less and stays there for the gap, then rises again.
            EXPECT_LE(*std::max_element(s.gain.begin() + lastOn + 140, s.gain.begin() + lastOn + kTongue), 0.1 * level + 1e-9);
            EXPECT_NEAR(s.gain[lastOn + kTongue + 245], level, 1e-6);
        } else {
            EXPECT_GT(lowest(s.gain, lastOn, phrase.check), 0.5 * level);
        }
    }
}

// A repeat dips to a tenth of the quieter note's gain, so a soft one after a loud one
// rises by as much; its dip lasts the lead it was played early by (or the tongue's gap
// when none), then its gain rises over its velocity's time. Played early, the same key
// keeps its "LP Cutoff" (nothing to sweep); at its note-on the cutoff darkens, so the
// tone fades over the short dip. Rise times by hand: 3 + 12 (1 - v/127) ms at 44.1 kHz,
// 245 frames at velocity 100, 495 at 40.
TEST(Performer, ARepeatDipsBelowTheQuieterNoteUntilItsTime)
{
    struct Case {
        const char* what;
        int velocity;
        int lead;                 // frames, 0 for none
        std::uint32_t dip, rise;  // frames from the note-on
    };
    const Case cases[] = {
        {"as loud, tongued at its note-on", 100, 0, kTongue, 245},
        {"softer, tongued at its note-on", 40, 0, kTongue, 495},
        {"as loud, played 20 ms early", 100, 882, 882, 245},
        {"softer, played 20 ms early", 40, 882, 882, 495},
    };
    constexpr std::uint32_t kOn = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Event> events = {{0, Kind::On, 69, 100}};
        if (c.lead > 0) {
            events.push_back({kOn, Kind::Tongue, c.lead, 0});
        }
        events.push_back({kOn, Kind::On, 69, c.velocity});
        // A later repeat with no lead of its own dips for the tongue's gap only.
        events.push_back({12000, Kind::On, 69, c.velocity});
        const Streams s = play(events, 14000);
        const double level = gainFor(c.velocity / 127.0);
        for (const std::uint32_t on : {kOn, 12000u}) {
            const std::uint32_t dip = on == kOn ? c.dip : kTongue;
            EXPECT_LE(*std::max_element(s.gain.begin() + on + 140, s.gain.begin() + on + dip), 0.1 * level + 1e-9) << on;
            EXPECT_LT(s.gain[on + dip + c.rise - 40], level) << on;
            EXPECT_NEAR(s.gain[on + dip + c.rise], level, 1e-6) << on;
        }
        const float cutoff = s.lp[kOn - 1];
        if (c.lead > 0) {
            EXPECT_EQ(lowest(s.lp, kOn, 12000), cutoff);
            EXPECT_EQ(*std::max_element(s.lp.begin() + kOn, s.lp.begin() + 12000), cutoff);
        } else {
            EXPECT_LT(lowest(s.lp, kOn, kOn + kTongue), cutoff);
        }
    }
}

TEST(Performer, ANoteEndsOverTheRelease)
{
    const Streams s = play({{0, Kind::On, 69, 64}, {10000, Kind::Off, 69, 0}}, 10000 + kRelease + 10);
    EXPECT_NEAR(s.gain[9999], gainFor(64.0 / 127.0), 1e-6);
    // Linear from where each stood to 0 over 2205 frames: after 1103 of them, 1102/2205 remains.
    for (const std::vector<float>* stream : {&s.air, &s.gain}) {
        const std::vector<float>& v = *stream;
        EXPECT_NEAR(v[10000 + 1102], v[9999] * 1102.0 / 2205.0, 1e-6);
        EXPECT_EQ(v[10000 + kRelease - 1], 0.0f);
        EXPECT_EQ(v[10000 + kRelease + 5], 0.0f);
    }
    // The pitch stays where it was while the breath fades.
    EXPECT_EQ(s.m1[10000 + kRelease + 5], bore(440.0));
}

TEST(Performer, VelocityBreathAndExpressionSetTheLoudnessAndTheBreath)
{
    // The gain: the loudness of the velocity times that of the breath and expression;
    // "Air In": the level of all three.
    struct Case {
        int velocity, breath, expression;
        double touch;   // velocity/127
        double breathLevel;  // breath/127 x expression/127
    };
    const Case cases[] = {
        {127, 127, 127, 1.0, 1.0},
        {64, 127, 127, 64.0 / 127.0, 1.0},
        {127, 100, 127, 1.0, 100.0 / 127.0},
        {127, 127, 50, 1.0, 50.0 / 127.0},
        {64, 100, 50, 64.0 / 127.0, 100.0 * 50.0 / (127.0 * 127.0)},
        {127, 4, 127, 1.0, 4.0 / 127.0},
        {127, 0, 127, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.velocity << " " << c.breath << " " << c.expression);
        const Streams s = play({{0, Kind::Cc, 2, c.breath}, {0, Kind::Cc, 11, c.expression}, {0, Kind::On, 69, c.velocity}},
                               40000);
        EXPECT_NEAR(s.gain[39999], velocityGain(c.touch) * gainFor(c.breathLevel), 1e-6);
        // "Air In" settles over the voice's high-pass time constant (45 ms): 20 of them here.
        EXPECT_NEAR(s.air[39999], heldAir(c.touch * c.breathLevel), 1e-6);
    }
    // The breath's range does not shrink with the velocity: breath 0.2 (CC2 25.4) lies
    // 36 x 0.8 = 28.8 dB below full breath at velocity 64 as at 127.
    for (const int velocity : {64, 127}) {
        const auto gainAt = [&](int breath) {
            return play({{0, Kind::Cc, 2, breath}, {0, Kind::On, 69, velocity}}, 40000).gain[39999];
        };
        EXPECT_NEAR(20.0 * std::log10(gainAt(127) / gainAt(26)), 36.0 * (1.0 - 26.0 / 127.0), 1e-4) << velocity;
    }
    // Without a breath controller the velocity sets the level.
    for (const int velocity : {1, 40, 127}) {
        const Streams s = play({{0, Kind::On, 69, velocity}}, 40000);
        EXPECT_NEAR(s.gain[39999], velocityGain(velocity / 127.0), 1e-6);
        EXPECT_NEAR(s.air[39999], heldAir(velocity / 127.0), 1e-6);
    }
    // A controller moves a sounding note's loudness over 10 ms, not at once; breath 0 ends the sound.
    const Streams s = play({{0, Kind::On, 69, 127}, {1000, Kind::Cc, 2, 0}}, 3000);
    EXPECT_NEAR(s.gain[999], 1.0, 1e-7);
    EXPECT_NEAR(s.gain[1000 + 220], 1.0 - 221.0 / 441.0, 1e-6);
    EXPECT_EQ(s.gain[1000 + kAttack - 1], 0.0f);
}

TEST(Performer, BendRangeAndRegisteredParameterZero)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> controllers;
        int wheel;
        double cents;
    };
    const Case cases[] = {
        {"top of the default range", {}, 16383, 200.0},
        {"bottom of the default range", {}, 0, -200.0},
        {"centre", {}, 8192, 0.0},
        {"half way up", {}, 8192 + 4096, 200.0 * 4096.0 / 8191.0},
        {"RPN 0 sets 12 semitones", {{101, 0}, {100, 0}, {6, 12}}, 16383, 1200.0},
        {"RPN 0 with 50 cents", {{101, 0}, {100, 0}, {6, 12}, {38, 50}}, 0, -1250.0},
        {"data entry without RPN 0 is ignored", {{101, 127}, {100, 127}, {6, 12}}, 16383, 200.0},
        {"another RPN is ignored", {{101, 0}, {100, 3}, {6, 12}}, 16383, 200.0},
        {"data entry for an NRPN is ignored", {{101, 0}, {100, 0}, {99, 0}, {98, 0}, {6, 12}}, 16383, 200.0},
        // RPN 1: 8192 is in tune, each step 100/8192 cents; RPN 2: semitones from 64.
        {"RPN 1 fine tuning 32 << 7 is -50 cents", {{101, 0}, {100, 1}, {6, 32}}, 16383, 200.0 - 50.0},
        {"RPN 1 with its low 7 bits", {{101, 0}, {100, 1}, {6, 96}, {38, 64}}, 16383,
         200.0 + (96 * 128 + 64 - 8192) / 81.92},
        {"RPN 2 coarse tuning 62 is two semitones down", {{101, 0}, {100, 2}, {6, 62}}, 8192, -200.0},
        {"bend and fine tuning add", {{101, 0}, {100, 1}, {6, 96}}, 16383, 250.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events = {{0, Kind::On, 69, 100}};
        for (const auto& [controller, value] : c.controllers) {
            events.push_back({1000, Kind::Cc, controller, value});
        }
        events.push_back({1000, Kind::Bend, c.wheel, 0});
        // The bend is taken at the control point at frame 1024 and reached 32 frames later.
        const Streams s = play(events, 1100);
        const float expected = bore(440.0 * std::pow(2.0, c.cents / 1200.0));
        EXPECT_NEAR(s.m1[1024 + 31], expected, 1e-6 * expected);
        EXPECT_EQ(s.m1[999], bore(440.0));
    }
}

bool sameWholeFrame(double a, double b)
{
    return std::ceil(a) == std::ceil(b);
}

TEST(Performer, TheStreamsMoveLinearlyWithinAWholeFrameAndJumpAcrossOne)
{
    // A bend of about one cent (41 / 8191 of 200): both lines keep their whole-frame
    // interval, so between the control points at 1024 and 1056 the jet stream moves by
    // 1/32 of the way each frame.
    {
        const Streams s = play({{0, Kind::On, 69, 100}, {1000, Kind::Bend, 8192 + 41, 0}}, 1200);
        const LineSettings from = lineSettingsOf({s.m1[1023], s.m2[1023]}, defaultTuning());
        const LineSettings to = lineSettingsOf({s.m1[1055], s.m2[1055]}, defaultTuning());
        ASSERT_NE(s.m2[1023], s.m2[1055]);
        ASSERT_TRUE(sameWholeFrame(from.jet, to.jet) && sameWholeFrame(from.bore, to.bore));
        const double a = s.m2[1023], b = s.m2[1055];
        for (std::uint32_t k = 0; k < 32; ++k) {
            EXPECT_NEAR(s.m2[1024 + k], a + (b - a) * (k + 1) / 32.0, 1e-7) << k;
        }
    }
    // A full bend moves the bore line by whole frames: its stream takes the new value
    // at the control point instead of passing through the settings in between.
    {
        const Streams s = play({{0, Kind::On, 69, 100}, {1000, Kind::Bend, 16383, 0}}, 1200);
        ASSERT_FALSE(sameWholeFrame(lineSettingsOf({s.m1[1023], s.m2[1023]}, defaultTuning()).bore,
                                    lineSettingsOf({s.m1[1055], s.m2[1055]}, defaultTuning()).bore));
        EXPECT_EQ(s.m1[1023], bore(440.0));
        for (std::uint32_t k = 0; k < 32; ++k) {
            EXPECT_EQ(s.m1[1024 + k], s.m1[1055]) << k;
        }
    }
}

TEST(Performer, AGlideReadsEachLineNoLongerOrShorterThanItsTwoControlPoints)
{
    // A glide of a fifth, A4 to E5, over 0.1 s: both lines' settings cross many whole
    // frames. A line set to d in (k - 1, k] reads like
    // a delay of about 2k - d, so settings blended across a whole frame would read up to
    // two frames long; each frame's phase delay must lie between the two control points'.
    PerformerConfig config;
    config.sampleRate = kRate;
    Performer p(config);
    constexpr std::uint32_t kFrames = 2048 + 4800;
    Streams s = streamsOf(kFrames);
    p.playPitch(440.0, {});
    p.render(2048, {nullptr, s.m1.data(), s.m2.data(), nullptr});
    NoteExpression glide;
    glide.glideSeconds = 0.1;
    p.playPitch(660.0, glide);
    p.render(kFrames - 2048, {nullptr, s.m1.data() + 2048, s.m2.data() + 2048, nullptr});

    const VoiceTuning tuning = defaultTuning();
    const double f = 550.0;  // any fixed frequency: within a whole frame the read's phase delay is monotonic
    auto delays = [&](std::uint32_t i) {
        const LineSettings d = lineSettingsOf({s.m1[i], s.m2[i]}, tuning);
        return std::pair{linePhaseDelay(d.bore, f, kRate), linePhaseDelay(d.jet, f, kRate)};
    };
    int boreCrossings = 0;
    for (std::uint32_t start = 2048; start + kControlFrames <= kFrames; start += kControlFrames) {
        const auto [boreFrom, jetFrom] = delays(start - 1);
        const auto [boreTo, jetTo] = delays(start + kControlFrames - 1);
        boreCrossings += boreFrom != boreTo;
        for (std::uint32_t i = start; i < start + kControlFrames; ++i) {
            const auto [boreAt, jetAt] = delays(i);
            EXPECT_GE(boreAt, std::min(boreFrom, boreTo) - 1e-9) << i;
            EXPECT_LE(boreAt, std::max(boreFrom, boreTo) + 1e-9) << i;
            EXPECT_GE(jetAt, std::min(jetFrom, jetTo) - 1e-9) << i;
            EXPECT_LE(jetAt, std::max(jetFrom, jetTo) + 1e-9) << i;
        }
    }
    // The bore's ideal moves from about 48 frames to about 31 (half the period, less the
    // loop's other delays), which its held frame follows a few frames at a time.
    EXPECT_GE(boreCrossings, 5);
}

TEST(Performer, ControllersReachTheSettings)
{
    PerformerConfig config;
    config.sampleRate = kRate;
    Performer p(config);
    std::vector<float> lp(2000);
    p.controlChange(71, 127);
    p.controlChange(71, 32);  // the same frame: one change, the latest value
    p.controlChange(75, 127);
    p.render(1000, {nullptr, nullptr, nullptr, lp.data()});
    p.controlChange(74, 127);
    p.render(1000, {nullptr, nullptr, nullptr, lp.data() + 1000});
    const auto changes = p.settingChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].frame, 0u);
    EXPECT_EQ(changes[0].setting, Setting::FeedbackLevel);
    EXPECT_EQ(changes[0].value, static_cast<float>(32.0 / 127.0));
    EXPECT_EQ(changes[1].setting, Setting::HpCutoff);
    EXPECT_EQ(changes[1].value, 100.0f);
    // "LP Cutoff" from 0.3 to 0.5 over 5 ms.
    EXPECT_EQ(lp[999], 0.3f);
    EXPECT_NEAR(lp[1000 + 110], 0.3 + 0.2 * 111.0 / kCutoffRamp, 1e-6);
    EXPECT_EQ(lp[1000 + kCutoffRamp - 1], 0.5f);
    // A note after the change is tuned for the new high-pass and low-pass.
    std::vector<float> m1(100);
    p.noteOn(69, 100);
    p.render(100, {nullptr, m1.data(), nullptr, nullptr});
    VoiceTuning tuning = defaultTuning();
    tuning.hpCutoffHz = 100.0;
    tuning.lpCutoffHz = static_cast<double>(0.5f) * 10000.0;
    EXPECT_EQ(m1[0], bore(440.0, tuning));
    p.clearSettingChanges();
    EXPECT_TRUE(p.settingChanges().empty());
}

TEST(Performer, AFullListOfSettingChangesKeepsEveryFinalValue)
{
    PerformerConfig config;
    Performer p(config);
    for (int i = 0; i < 100; ++i) {
        p.setSetting(i % 2 ? Setting::FeedbackLevel : Setting::PitchCorrection, static_cast<float>(i));
        p.render(1, {});
    }
    p.setSetting(Setting::HpCutoff, 7.0f);
    const auto changes = p.settingChanges();
    EXPECT_LE(changes.size(), kMaxSettingChanges);
    float last[3] = {-1, -1, -1};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        last[static_cast<int>(changes[i].setting)] = changes[i].value;
        if (i > 0) {
            EXPECT_LE(changes[i - 1].frame, changes[i].frame);
        }
    }
    EXPECT_EQ(last[static_cast<int>(Setting::HpCutoff)], 7.0f);
    EXPECT_EQ(last[static_cast<int>(Setting::FeedbackLevel)], 99.0f);
    EXPECT_EQ(last[static_cast<int>(Setting::PitchCorrection)], 98.0f);
}

TEST(Performer, KeysOutsideTheTunedRangeAreIgnored)
{
    // Key 20 is 25.96 Hz, below A1; key 105 is 3520 Hz, above the tuned range.
    const Streams s = play({{0, Kind::On, 20, 100}, {100, Kind::On, 105, 100}}, 1000);
    EXPECT_EQ(s.air[999], 0.0f);
    EXPECT_EQ(s.m1[999], bore(440.0));
}

// At the instrument's rate, 176.4 kHz, where the range reaches D7. A top note's
// "LP Cutoff" opens to 2.13 times its frequency where the player's is lower, no further
// than 0.5: D7 (2349.32 Hz) to 0.5, A#6 (1864.66 Hz) to 0.39717, F6 (1396.91 Hz, 0.29754)
// keeps the player's 0.3, as does a cutoff given from elsewhere; CC74 at 127 (0.5) stays.
TEST(Performer, ATopNoteOpensTheCutoffUnlessThePlayersIsOpenEnough)
{
    struct Case {
        int key;
        int cc74;  // -1 for none
        bool given;
        double lp;
    };
    const Case cases[] = {{98, -1, false, 0.5},     {94, -1, false, 0.397171},
                          {89, -1, false, 0.3},     {69, -1, false, 0.3},
                          {94, 127, false, 0.5},    {98, -1, true, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << ", CC74 " << c.cc74 << ", given " << c.given);
        PerformerConfig config;
        config.sampleRate = 176400.0;
        Performer p(config);
        p.setCutoffGiven(c.given);
        std::vector<Event> events{{0, Kind::On, c.key, 100}};
        if (c.cc74 >= 0) {
            events.insert(events.begin(), {0, Kind::Cc, 74, c.cc74});
        }
        Streams s = streamsOf(17640);
        playInto(p, events, 17640, 512, s);
        EXPECT_NEAR(s.lp[17639], c.lp, 2e-6);
    }
}

// A bend past an end of the range holds the pitch there and is noted once for the
// note: D7 bent up the whole range wanted E7, 440 x 2^(31/12) = 2637.02 Hz; A1 bent
// down, G1, 55 x 2^(-2/12) = 49.00 Hz.
TEST(Performer, ABendPastTheRangeIsHeldAtItsEndAndNoted)
{
    struct Case {
        int key, wheel;
        double wantedHz, playedHz;
    };
    const Case cases[] = {{98, 16383, 2637.0205, 2349.3181}, {33, 0, 48.9994, 55.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key);
        PerformerConfig config;
        config.sampleRate = 176400.0;
        Performer p(config);
        Streams s = streamsOf(17640);
        playInto(p, {{0, Kind::On, c.key, 100}, {1000, Kind::Bend, c.wheel, 0}, {9000, Kind::Bend, c.wheel + (c.wheel == 0 ? 1 : -1), 0}},
                 17640, 512, s);
        ASSERT_EQ(p.pitchClamps().size(), 1u);
        const PitchClamp& clamp = p.pitchClamps()[0];
        EXPECT_EQ(clamp.key, c.key);
        EXPECT_GE(clamp.frame, 1000u);
        EXPECT_LT(clamp.frame, 1000u + kControlFrames);
        EXPECT_NEAR(clamp.wantedHz, c.wantedHz, 0.01);
        EXPECT_NEAR(clamp.playedHz, c.playedHz, 0.001);
        p.clearPitchClamps();
        EXPECT_TRUE(p.pitchClamps().empty());
    }
}

TEST(Performer, MidiMessagesPlayAsTheirEvents)
{
    struct Message {
        std::uint32_t frame;
        std::vector<std::uint8_t> bytes;
    };
    // Any channel; program change, a truncated message and a data byte above 127 change nothing.
    const std::vector<Message> messages = {
        {0, {0x93, 69, 100}},  {500, {0xB5, 1, 64}},  {700, {0xEF, 0x00, 0x60}}, {900, {0xC0, 5}},
        {950, {0x90, 81}},     {960, {0x90, 81, 200}}, {1000, {0x90, 81, 90}},   {3000, {0x80, 81, 10}},
        {3000, {0x91, 69, 0}}, {5000, {0xB0, 74, 127}},
    };
    const std::vector<Event> events = {
        {0, Kind::On, 69, 100},   {500, Kind::Cc, 1, 64},   {700, Kind::Bend, 0x60 << 7, 0},
        {1000, Kind::On, 81, 90}, {3000, Kind::Off, 81, 0}, {3000, Kind::Off, 69, 0},
        {5000, Kind::Cc, 74, 127},
    };
    constexpr std::uint32_t kFrames = 8000;
    PerformerConfig config;
    config.sampleRate = kRate;
    Performer p(config);
    Streams s = streamsOf(kFrames);
    std::uint32_t done = 0;
    for (const Message& m : messages) {
        p.render(m.frame - done, {&s.air[done], &s.m1[done], &s.m2[done], &s.lp[done], &s.gain[done]});
        done = m.frame;
        p.midiMessage(m.bytes.data(), static_cast<std::uint32_t>(m.bytes.size()));
    }
    p.render(kFrames - done, {&s.air[done], &s.m1[done], &s.m2[done], &s.lp[done], &s.gain[done]});
    const Streams expected = play(events, kFrames);
    EXPECT_EQ(s.air, expected.air);
    EXPECT_EQ(s.m1, expected.m1);
    EXPECT_EQ(s.m2, expected.m2);
    EXPECT_EQ(s.lp, expected.lp);
}

// A performance with every kind of event at seeded random frames.
std::vector<Event> randomPerformance(std::uint32_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Event> events;
    std::uint32_t frame = 0;
    const int controllers[] = {1, 2, 11, 64, 71, 74, 75, 6, 101, 100};
    while (true) {
        frame += random() % 3000;
        if (frame >= frames) {
            break;
        }
        const int pick = static_cast<int>(random() % 6);
        const int key = 45 + static_cast<int>(random() % 48);
        if (pick <= 1) {
            events.push_back({frame, Kind::On, key, 1 + static_cast<int>(random() % 127)});
        } else if (pick == 2) {
            events.push_back({frame, Kind::Off, key, 0});
        } else if (pick == 3) {
            events.push_back({frame, Kind::Bend, static_cast<int>(random() % 16384), 0});
        } else {
            events.push_back({frame, Kind::Cc, controllers[random() % 10], static_cast<int>(random() % 128)});
        }
    }
    return events;
}

TEST(Performer, TheSameEventsGiveTheSameStreamsInBlocksOfAnySize)
{
    constexpr std::uint32_t kFrames = 200000;
    const auto events = randomPerformance(kFrames, 7);
    const Streams whole = play(events, kFrames, kFrames);
    for (const std::uint32_t block : {1u, 13u, 32u, 100u, 4096u}) {
        SCOPED_TRACE(block);
        const Streams cut = play(events, kFrames, block);
        EXPECT_EQ(std::memcmp(whole.air.data(), cut.air.data(), kFrames * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(whole.m1.data(), cut.m1.data(), kFrames * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(whole.m2.data(), cut.m2.data(), kFrames * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(whole.lp.data(), cut.lp.data(), kFrames * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(whole.gain.data(), cut.gain.data(), kFrames * sizeof(float)), 0);
    }
}

TEST(Performer, EventsAndRenderingAllocateNothing)
{
    constexpr std::uint32_t kFrames = 100000;
    const auto events = randomPerformance(kFrames, 11);
    PerformerConfig config;
    config.sampleRate = kRate;
    Performer p(config);
    Streams s = streamsOf(kFrames);
    const testsupport::AllocationCounting counting;
    playInto(p, events, kFrames, 64, s);
    EXPECT_EQ(counting.tally().allocations, 0);
}

}  // namespace
}  // namespace performer
