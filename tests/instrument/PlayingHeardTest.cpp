// The instrument played as a musician plays it and heard as a listener hears it:
// MIDI events through the instrument core with the voice's library, measured on the
// samples and by aubiopitch and aubioonset. A note speaks soon after its note-on at
// every velocity and breath; a legato leap of any size lands on its note; a repeated
// key is heard again; a note change makes no click; breath sets the loudness; a tune
// plays on time and in tune.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "ModuleLibrary.h"
#include "PitchMeter.h"

namespace {

using guide::largestBendBetween;
using guide::peakBetween;
using guide::rmsBetween;
using guide::TimedMidi;

SeMainEntry voiceEntry()
{
    static const auto library = harness::ModuleLibrary::loadOrThrow(VOICE_LIBRARY);
    return library->mainEntry();
}

TimedMidi on(double seconds, int key, int velocity = 100)
{
    return {seconds, 0x90, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)};
}
TimedMidi off(double seconds, int key)
{
    return {seconds, 0x80, static_cast<std::uint8_t>(key), 0};
}
TimedMidi breath(double seconds, int value)
{
    return {seconds, 0xB0, 2, static_cast<std::uint8_t>(value)};
}

std::vector<float> play(const std::vector<TimedMidi>& events, double seconds, double rate)
{
    return guide::playInstrument(voiceEntry(), events, seconds, rate);
}

double db(double x)
{
    return 20.0 * std::log10(x);
}

double hzOf(int key)
{
    return 440.0 * std::exp2((key - 69) / 12.0);
}

// The rates the tests play at and the keys tuned at each: the whole range, A1 to D7.
struct Range {
    double rate;
    int lowest, highest;
};
constexpr Range kRanges[] = {{44100.0, 33, 98}, {48000.0, 33, 98}};
// Rates checked more lightly: the top octave with every fourth key below it.
constexpr double kLighterRates[] = {32000.0, 88200.0, 96000.0};
constexpr int kTopOctave = 84;  // C6

// The keys of a rate's leap table.
std::vector<int> leapKeys(double rate)
{
    std::vector<int> keys;
    const bool every = std::any_of(std::begin(kRanges), std::end(kRanges), [rate](const Range& r) { return r.rate == rate; });
    for (int key = 33; key <= 98; ++key) {
        if (every || key >= kTopOctave || (key - 33) % 4 == 0) {
            keys.push_back(key);
        }
    }
    return keys;
}

// A group of keys at one rate: a share of a table, run as one case so the cases
// spread over the suite's shards.
struct KeysAt {
    double rate;
    std::vector<int> keys;
};
void PrintTo(const KeysAt& k, std::ostream* os)
{
    *os << k.rate << " Hz, keys " << k.keys.front() << " to " << k.keys.back() << " (" << k.keys.size() << ")";
}

// Every key of the ranges, an octave at a time.
std::vector<KeysAt> octaves()
{
    std::vector<KeysAt> groups;
    for (const Range& range : kRanges) {
        for (int low = range.lowest; low <= range.highest; low += 12) {
            KeysAt group{range.rate, {}};
            for (int key = low; key <= std::min(range.highest, low + 11); ++key) {
                group.keys.push_back(key);
            }
            groups.push_back(group);
        }
    }
    return groups;
}

// A note after silence reaches half its steady level within 30 ms of the note-on at
// every velocity, and at every breath when a breath controller plays the level;
// velocity 1 to 127 never delays it.
class NoteOnsets : public testing::TestWithParam<KeysAt> {};

TEST_P(NoteOnsets, SpeakWithinThirtyMillisecondsAtEveryVelocityAndBreath)
{
    struct Touch {
        int velocity;
        int breath;  // CC2 before the note, or -1 for none
    };
    const Touch touches[] = {{1, -1}, {20, -1}, {64, -1}, {100, -1}, {127, -1}, {64, 13}, {64, 64}, {64, 127}};
    const double rate = GetParam().rate;
    for (const int key : GetParam().keys) {
        for (const Touch& touch : touches) {
            SCOPED_TRACE(testing::Message() << "key " << key << ", velocity " << touch.velocity << ", breath "
                                            << touch.breath);
            std::vector<TimedMidi> events;
            if (touch.breath >= 0) {
                events.push_back(breath(0.0, touch.breath));
            }
            events.push_back(on(0.1, key, touch.velocity));
            events.push_back(off(0.6, key));
            const auto s = play(events, 0.65, rate);
            const double steady = peakBetween(s, rate, 0.35, 0.55);
            ASSERT_GT(steady, 1e-4);
            EXPECT_LT(peakBetween(s, rate, 0.0, 0.1), 1e-9);  // nothing before the note-on
            EXPECT_LE(guide::speaksAfter(s, rate, 0.1, steady), 0.030);
            if (touch.velocity >= 20) {
                // Its pitch, the tone scaled up so aubiopitch's silence gate hears the quietest.
                std::vector<float> scaled(s);
                for (float& x : scaled) {
                    x = static_cast<float>(x * 0.5 / steady);
                }
                const auto track = guide::pitchTrack(scaled, rate, AUBIOPITCH);
                EXPECT_NEAR(guide::cents(guide::medianHz(track, 0.3, 0.58), hzOf(key)), 0.0, 10.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKey, NoteOnsets, testing::ValuesIn(octaves()));

// Every ordered pair of `keys`, each once, as one line of keys (an Eulerian circuit
// of the complete directed graph, by Hierholzer's walk).
std::vector<int> everyLeap(const std::vector<int>& keys)
{
    const std::size_t n = keys.size();
    std::vector<std::size_t> nextTo(n, 0);  // the next successor each key takes
    std::vector<std::size_t> stack{0};
    std::vector<int> circuit;
    while (!stack.empty()) {
        const std::size_t v = stack.back();
        std::size_t& k = nextTo[v];
        if (k == v) {
            ++k;
        }
        if (k < n) {
            stack.push_back(k++);
        } else {
            circuit.push_back(keys[v]);
            stack.pop_back();
        }
    }
    std::reverse(circuit.begin(), circuit.end());
    return circuit;
}

TEST(PlayingHeard, TheLeapLineHoldsEveryOrderedPairOnce)
{
    const std::vector<int> line = everyLeap({60, 61, 63, 70});
    ASSERT_EQ(line.size(), 4u * 3u + 1u);
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 1; i < line.size(); ++i) {
        EXPECT_NE(line[i - 1], line[i]);
        pairs.emplace_back(line[i - 1], line[i]);
    }
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(std::adjacent_find(pairs.begin(), pairs.end()), pairs.end());
}

// The leap line of every rate cut into pieces of kLeapPiece changes, each piece
// starting on the key the one before ended on.
constexpr std::size_t kLeapPiece = 160;
std::vector<KeysAt> leapPieces()
{
    std::vector<double> rates;
    for (const Range& range : kRanges) {
        rates.push_back(range.rate);
    }
    rates.insert(rates.end(), std::begin(kLighterRates), std::end(kLighterRates));
    std::vector<KeysAt> pieces;
    for (const double rate : rates) {
        const std::vector<int> line = everyLeap(leapKeys(rate));
        for (std::size_t first = 0; first + 1 < line.size(); first += kLeapPiece) {
            const std::size_t end = std::min(line.size(), first + kLeapPiece + 1);
            pieces.push_back({rate, std::vector<int>(line.begin() + static_cast<std::ptrdiff_t>(first),
                                                     line.begin() + static_cast<std::ptrdiff_t>(end))});
        }
    }
    return pieces;
}

// A key's own largest second difference, held steady for 0.3 s after its attack
// (measured once a key and rate in a run).
double steadyBend(double rate, int key)
{
    static std::map<std::pair<double, int>, double> measured;
    const auto [at, fresh] = measured.try_emplace({rate, key}, 0.0);
    if (fresh) {
        const auto s = play({on(0.0, key), off(0.6, key)}, 0.6, rate);
        at->second = largestBendBetween(s, rate, 0.3, 0.6);
    }
    return at->second;
}

// A legato line through every leap between two keys of the range, up and down, each
// note heard in tune within 10 cents by aubiopitch, and no change bending the wave
// much more sharply than the keys on either side of it do when held.
class LegatoLeaps : public testing::TestWithParam<KeysAt> {};

TEST_P(LegatoLeaps, LandOnTheirNotesWithoutAClick)
{
    // Seconds a note of the line lasts; below 44.1 kHz aubiopitch's 4096-frame window
    // reaches further back, so the notes last longer for the same settled part.
    const double rate = GetParam().rate;
    const double kNote = rate < 44100.0 ? 0.3 : 0.25;
    // A click, a step or a cut cycle, bends the wave many times as sharply as the note
    // does; a change may bend it half as much again while the new note forms.
    constexpr double kClickAllowance = 1.6;
    const std::vector<int>& keys = GetParam().keys;
    std::vector<TimedMidi> events;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const double at = 0.05 + kNote * static_cast<double>(i);
        events.push_back(on(at, keys[i]));
        if (i > 0) {
            events.push_back(off(at, keys[i - 1]));
        }
    }
    // The last note held on past its measure, which aubiopitch's window would otherwise run off.
    const auto s = play(events, 0.25 + kNote * static_cast<double>(keys.size()), rate);
    const auto track = guide::pitchTrack(s, rate, AUBIOPITCH);
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const double at = 0.05 + kNote * static_cast<double>(i);
        const double heard = guide::medianHz(track, at + kNote - 0.1, at + kNote);  // the lowest notes settle by then
        const double cents = guide::cents(heard, hzOf(keys[i]));
        const double steady = std::max(steadyBend(rate, keys[i - 1]), steadyBend(rate, keys[i]));
        const double bend = largestBendBetween(s, rate, at - 0.005, at + 0.05);
        EXPECT_TRUE(std::fabs(cents) <= 10.0 && bend <= kClickAllowance * steady)
            << keys[i - 1] << " -> " << keys[i] << " at " << at << " s: heard " << cents
            << " cents off; largest second difference " << bend << " at the change, " << steady << " steady";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPair, LegatoLeaps, testing::ValuesIn(leapPieces()));

// A slur up into the top octave at a reel's pace, the accent falling away across it as
// notation programs write it, reaches its pitch within 30 ms of its note-on (aubiopitch:
// three frames in a row within a quarter tone, less half the window they look back
// over), bends the wave no more sharply than its two notes do held, and never dips
// by the 10 dB a tongued repeat dips (below the quieter note's held level, over any
// 2 ms), or it would be heard as a new attack. Every top key, from 5 to 24 semitones
// below, each slur in a phrase of its own: a step down to the lower key, the slur, a
// step down after it.
TEST(PlayingHeard, SlursUpIntoTheTopOctaveArriveOnTime)
{
    constexpr double kSixteenth = 60.0 / 116.0 / 4.0;
    constexpr double kClickAllowance = 1.6;
    struct Slur {
        int from, to;
        double at;
    };
    std::vector<Slur> slurs;
    std::vector<TimedMidi> events;
    double t = 0.05;
    for (int to = kTopOctave; to <= 98; ++to) {
        for (const int interval : {5, 8, 12, 16, 24}) {
            const int from = to - interval;
            const std::pair<int, int> phrase[] = {{from + 2, 90}, {from, 94}, {to, 76}, {to - 1, 72}};
            for (std::size_t i = 0; i < std::size(phrase); ++i) {
                if (i > 0) {
                    events.push_back(off(t, phrase[i - 1].first));
                }
                events.push_back(on(t, phrase[i].first, phrase[i].second));
                t += kSixteenth;
            }
            slurs.push_back({from, to, t - 2.0 * kSixteenth});
            events.push_back(off(t, to - 1));
            t += 0.1;
        }
    }
    for (const Range& range : kRanges) {
        SCOPED_TRACE(range.rate);
        const double rate = range.rate;
        const auto s = play(events, t, rate);
        const auto track = guide::pitchTrack(s, rate, AUBIOPITCH, 512);  // 2.3 periods of C6 and more
        const double lookBack = 0.5 * 512 / rate;
        const auto held = [&](double start) { return largestBendBetween(s, rate, start + 0.04, start + kSixteenth - 0.005); };
        const auto heldLevel = [&](double start) { return rmsBetween(s, rate, start + 0.04, start + kSixteenth - 0.005); };
        for (const Slur& slur : slurs) {
            const double arrival =
                guide::pitchArrival(track, hzOf(slur.to), slur.at, slur.at + kSixteenth, lookBack);
            const double steady = std::max(held(slur.at - kSixteenth), held(slur.at));
            const double bend = largestBendBetween(s, rate, slur.at - 0.005, slur.at + 0.03);
            double lowest = heldLevel(slur.at);
            for (double u = slur.at; u < slur.at + 0.03; u += 0.0005) {
                lowest = std::min(lowest, rmsBetween(s, rate, u, u + 0.002));
            }
            const double dip = db(lowest / std::min(heldLevel(slur.at - kSixteenth), heldLevel(slur.at)));
            EXPECT_TRUE(arrival <= 0.030 && bend <= kClickAllowance * steady && dip > -10.0)
                << slur.from << " -> " << slur.to << " at " << slur.at << " s: heard at its pitch " << 1000.0 * arrival
                << " ms on; largest second difference " << bend << " at the change, " << steady << " held; dips "
                << dip << " dB";
        }
    }
}

// The same key struck again with no gap (as notation programs write repeats) is heard
// again: the level dips by more than 10 dB between the two.
TEST(PlayingHeard, ARepeatedKeyIsHeardAgain)
{
    for (const Range& range : kRanges) {
        for (int key = range.lowest; key <= range.highest; key = key < kTopOctave ? std::min(key + 6, kTopOctave) : key + 1) {
            SCOPED_TRACE(testing::Message() << range.rate << " Hz, key " << key);
            const auto s = play({on(0.05, key), off(0.3, key), on(0.3, key), off(0.55, key)}, 0.6, range.rate);
            const double steady = rmsBetween(s, range.rate, 0.2, 0.29);
            const double window = std::max(0.004, 1.0 / hzOf(key));
            double dip = steady;
            for (double t = 0.29; t < 0.34; t += 0.0005) {
                dip = std::min(dip, rmsBetween(s, range.rate, t, t + window));
            }
            EXPECT_LT(db(dip / steady), -10.0);
            EXPECT_GT(rmsBetween(s, range.rate, 0.4, 0.5), 0.5 * steady);  // and speaks again
            EXPECT_LE(largestBendBetween(s, range.rate, 0.29, 0.35), 1.25 * largestBendBetween(s, range.rate, 0.15, 0.29));
        }
    }
}

// Breath from the controller sets the loudness of a note struck at velocity 127 (the
// level is velocity x breath): more breath is never quieter, and
// never duller; 30 dB and more from a breath of 0.05 to full, 20 dB from 0.2.
TEST(PlayingHeard, BreathSetsTheLoudnessAndTheBrightness)
{
    const double rate = 44100.0;
    for (const int key : {33, 45, 57, 69, 81}) {
        SCOPED_TRACE(testing::Message() << "key " << key);
        double lastLevel = 0.0, lastBrightness = 0.0, at005 = 0.0, at02 = 0.0;
        for (const int value : {6, 13, 25, 38, 51, 64, 76, 89, 102, 114, 127}) {
            const auto s = play({breath(0.0, value), on(0.05, key, 127), off(0.5, key)}, 0.55, rate);
            const double level = guide::toneLevelBetween(s, rate, 0.25, 0.45);
            const double brightness = guide::brightnessHz(s, rate, 0.25, 0.45);
            EXPECT_GT(level, lastLevel) << "breath " << value;
            EXPECT_GE(brightness, lastBrightness) << "breath " << value;
            lastLevel = level;
            lastBrightness = brightness;
            at005 = value == 6 ? level : at005;
            at02 = value == 25 ? level : at02;
        }
        EXPECT_GE(db(lastLevel / at005), 30.0);
        EXPECT_GE(db(lastLevel / at02), 20.0);
    }
}


// A tune written as a notation program exports it: each note ends where the next
// begins, so changes of key are legato and repeats of a key follow with no gap;
// rests between phrases. Keys, or -1 for a rest, and lengths in eighths.
struct TuneNote {
    int key;
    int eighths;
};
constexpr TuneNote kTune[] = {
    {74, 1}, {74, 1}, {76, 1}, {78, 1}, {81, 2}, {78, 1}, {-1, 1}, {74, 1}, {76, 1}, {78, 1}, {76, 1},
    {74, 1}, {71, 1}, {71, 1}, {69, 2}, {-1, 1}, {69, 1}, {74, 1}, {74, 1}, {78, 1}, {81, 1}, {83, 2},
    {81, 1}, {78, 1}, {76, 1}, {74, 2}, {62, 1}, {57, 1}, {50, 1}, {45, 3}, {-1, 1}, {45, 1}, {45, 1},
    {57, 2}};
constexpr double kEighth = 0.3;  // seconds: 100 quarter notes a minute

// Every note of the tune in tune within 10 cents (aubiopitch); every note after a rest
// and every repeated key heard as a new onset by aubioonset within 30 ms of its note-on.
TEST(PlayingHeard, ATuneSpeaksOnTimeAndInTune)
{
    struct Placed {
        int key;
        double start, end;
        bool attacked;  // after a rest, or a repeat of the key before
    };
    std::vector<Placed> notes;
    std::vector<TimedMidi> events;
    double t = 0.1;
    int previous = -1;
    for (const TuneNote& n : kTune) {
        const double end = t + kEighth * n.eighths;
        if (n.key >= 0) {
            notes.push_back({n.key, t, end, previous < 0 || previous == n.key});
            events.push_back(off(t, previous));  // a note ends where the next begins
            events.push_back(on(t, n.key));
        } else if (previous >= 0) {
            events.push_back(off(t, previous));
        }
        previous = n.key;
        t = end;
    }
    events.push_back(off(t, previous));
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const auto s = play(events, t + 0.3, rate);
        const auto track = guide::pitchTrack(s, rate, AUBIOPITCH);
        const auto onsets = guide::onsetTimes(s, rate, AUBIOONSET);
        for (const Placed& n : notes) {
            SCOPED_TRACE(testing::Message() << "key " << n.key << " at " << n.start << " s");
            EXPECT_NEAR(guide::cents(guide::medianHz(track, n.start + 0.12, n.end - 0.02), hzOf(n.key)), 0.0, 10.0);
            if (n.attacked) {
                EXPECT_TRUE(std::any_of(onsets.begin(), onsets.end(), [&](double o) {
                    return o >= n.start - 0.01 && o <= n.start + 0.030;
                }));
            }
        }
    }
}

}  // namespace
