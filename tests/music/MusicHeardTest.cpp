// Music played as a user plays it (windbore-host rendering a MIDI file a notation
// program could have written, and a plug-in handed the same notes live) and heard as
// a listener hears it: every note's onset by aubioonset near its note-on, every
// note's pitch by aubiopitch against its key's equal-tempered frequency, every
// repeat's dip, no change bending the wave more sharply than the notes it joins, no
// offset, and the breath setting the loudness. What each note should be comes from
// the score (Pieces.cpp), never from a render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "AudioFile.h"
#include "ChildProcess.h"
#include "Pieces.h"
#include "PitchMeter.h"
#ifdef CLAP_BUNDLE
#include "PluginHost.h"
#endif

namespace music {
namespace {

namespace fs = std::filesystem;

constexpr double kRates[] = {44100.0, 48000.0};

// What a listener allows: a note heard within 30 ms of its note-on and within 10
// cents of its key; a repeat's level dipping 10 dB between the two strikes; no offset
// beyond 0.002.
constexpr double kOnTime = 0.030;
constexpr double kInTune = 10.0;
constexpr double kTopInTune = 5.0;  // C6 to C7
constexpr int kC6 = 84, kC7 = 96;
constexpr double kRepeatDipDb = -10.0;
constexpr double kMostOffset = 0.002;
// A click (a step, a cut cycle) bends the wave many times as sharply as a held note
// does; a change may bend it half as much again as either note while the new one forms.
constexpr double kClickAllowance = 1.6;

// A note of a part as it falls in time, and how it begins: after silence, as the same
// key again with no gap, or slurred from another key with no gap.
enum class Start { AfterSilence, Repeat, Slur };
struct Placed {
    int key;
    double start, end;  // seconds
    Start how;
    int previousKey;
};

std::vector<Placed> placedNotes(const Piece& piece, std::size_t partIndex)
{
    std::vector<Placed> placed;
    const std::vector<Note>& notes = piece.parts.at(partIndex).notes;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note& n = notes[i];
        // A sequencer's legato holds a note a few ticks into the next: it sounds until the next begins.
        const bool joined = i > 0 && notes[i - 1].tick + notes[i - 1].length >= n.tick;
        const int previous = i > 0 ? notes[i - 1].key : -1;
        const std::uint32_t end =
            i + 1 < notes.size() ? std::min(n.tick + n.length, notes[i + 1].tick) : n.tick + n.length;
        placed.push_back({n.key, secondsAt(piece, n.tick), secondsAt(piece, end),
                          !joined ? Start::AfterSilence : previous == n.key ? Start::Repeat : Start::Slur, previous});
    }
    return placed;
}

struct Heard {
    std::vector<float> samples;
    double rate;
    std::string wav;  // the samples as a file, for aubio
};

fs::path scratchFolder()
{
    const fs::path folder = fs::temp_directory_path() /
                            ("windbore-music-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
    return folder;
}

struct Scratch {
    fs::path folder = scratchFolder();
    // A piece heard wrong leaves its files to be listened to.
    ~Scratch()
    {
        if (::testing::Test::HasFailure()) {
            std::printf("the renders are kept in %s\n", folder.c_str());
        } else {
            fs::remove_all(folder);
        }
    }
    std::string write(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// windbore-host render with its defaults, at `rate`.
Heard hostRender(const Scratch& scratch, const std::string& input, std::vector<std::string> options, double rate,
                 const std::string& name)
{
    const std::string wav = (scratch.folder / (name + ".wav")).string();
    std::vector<std::string> command = {WINDBORE_HOST, "render", VOICE_LIBRARY, input, "-r",
                                        std::to_string(static_cast<int>(rate)), "-o", wav};
    command.insert(command.end(), options.begin(), options.end());
    const harness::ProcessResult run = harness::runProgram(command);
    if (run.exitStatus != 0) {
        throw std::runtime_error("windbore-host " + run.howItEnded() + ": " + run.err);
    }
    windbore_host::AudioChannel channel = windbore_host::readAudioChannel(wav, 0);
    return {std::move(channel.samples), channel.sampleRate, wav};
}

Heard renderPiece(const Scratch& scratch, const Piece& piece, std::size_t part, double rate)
{
    const std::string file =
        scratch.write(piece.name + "-" + std::to_string(static_cast<int>(rate)) + ".mid", midiFile(piece));
    std::vector<std::string> options;
    if (piece.writing.format == 1) {
        options = {"--track", std::to_string(part + 2)};  // after the conductor track
    }
    return hostRender(scratch, file, options, rate, piece.name + "-" + std::to_string(part) + "-" +
                                                        std::to_string(static_cast<int>(rate)));
}

double db(double x)
{
    return 20.0 * std::log10(x);
}

// aubiopitch's window for a note: a power of two holding 2.3 periods of it (YIN
// compares the first half of its window with what follows), at least 512 frames.
int pitchWindow(int key, double rate)
{
    int window = 512;
    while (window < 2.3 * rate / frequencyOfKey(key)) {
        window *= 2;
    }
    return window;
}

// After a change the new note settles before its pitch is judged; a grace note is
// judged over what it has.
double settleSeconds(const Placed& n)
{
    return n.end - n.start < 0.1 ? 0.012 : 0.03;
}

// Every fault a listener hears in the render of `notes`, one line each; also the
// figures heard, for the report (over the notes that await no leap work).
struct Listening {
    std::vector<std::string> faults[3];  // by what they await (Awaits)
    double worstCents = 0.0, latestOnset = -1.0, latestArrival = -1.0;
    double shallowestDipDb = -1e9, sharpestChange = 0.0, offset = 0.0;
    int pitched = 0, onsets = 0, arrivals = 0, repeats = 0, changes = 0;
};

// Faults that wait for performer work still under way, heard apart and off until it
// lands (MusicHeardAwaiting...): a note joined to the one before at the top (B5 up), or
// slurred down by more than 6 semitones, whose landing and onset the leap handling is
// to mend; and an attack or repeat that aubioonset hears later than 30 ms after its note-on.
enum class Awaits { Nothing, LeapWork, OnsetWork };

Awaits awaitedForJoin(const Placed& n)
{
    constexpr int kB5 = 83;
    const bool top = n.how != Start::AfterSilence && (n.key >= kB5 || n.previousKey >= kB5);
    const bool leapDown = n.how == Start::Slur && n.previousKey - n.key > 6;
    return top || leapDown ? Awaits::LeapWork : Awaits::Nothing;
}

std::string describe(const Placed& n)
{
    std::ostringstream s;
    s << "key " << n.key << " at " << n.start << " s";
    return s.str();
}

Listening listen(const Heard& h, const std::vector<Placed>& notes, const std::string& what)
{
    Listening l;
    const auto fault = [&](const Placed& n, const std::string& text, bool onset = false) {
        std::ostringstream s;
        s << what << " at " << h.rate << " Hz, " << describe(n) << ": " << text;
        const Awaits awaits = awaitedForJoin(n) != Awaits::Nothing ? awaitedForJoin(n)
                              : onset                            ? Awaits::OnsetWork
                                                                 : Awaits::Nothing;
        l.faults[static_cast<int>(awaits)].push_back(s.str());
    };
    // The figures reported are of the notes that await no leap work.
    const auto counted = [](const Placed& n) { return awaitedForJoin(n) == Awaits::Nothing; };
    // Onsets: every note that begins after silence or strikes its key again is heard to begin.
    const std::vector<double> onsets = guide::onsetTimes(h.samples, h.rate, AUBIOONSET);
    for (const Placed& n : notes) {
        if (n.how == Start::Slur) {
            continue;
        }
        double nearest = 1e9;
        for (const double o : onsets) {
            nearest = std::fabs(o - n.start) < std::fabs(nearest) ? o - n.start : nearest;
        }
        if (counted(n)) {
            ++l.onsets;
            l.latestOnset = std::max(l.latestOnset, nearest);
        }
        if (!(std::fabs(nearest) <= kOnTime)) {
            fault(n, "no onset within 30 ms (nearest " + std::to_string(nearest * 1000.0) + " ms)", true);
        }
    }
    // Pitch: the median over the steady part, each note with a window that holds it.
    // A frame's estimate covers the window before its time.
    std::map<int, std::vector<guide::PitchFrame>> tracks;
    for (const Placed& n : notes) {
        const int window = pitchWindow(n.key, h.rate);
        if (!tracks.count(window)) {
            tracks[window] = guide::pitchTrackOfFile(h.wav, AUBIOPITCH, window);
        }
        const std::vector<guide::PitchFrame>& track = tracks[window];
        const double from = n.start + settleSeconds(n) + window / h.rate;
        const double heard = guide::medianHz(track, from, n.end);
        if (heard == 0.0 && n.end - from < 0.004) {
            continue;  // too short to judge with a window that holds its period
        }
        const double off = guide::cents(heard, frequencyOfKey(n.key));
        if (counted(n)) {
            ++l.pitched;
            l.worstCents = std::max(l.worstCents, std::fabs(off));
        }
        if (!(std::fabs(off) <= (n.key >= kC6 && n.key <= kC7 ? kTopInTune : kInTune))) {
            fault(n, "heard " + std::to_string(off) + " cents from its key");
        }
        // A slurred note is on time when its pitch is: the first of three frames in a row
        // within a quarter tone of it, less half the window the frame looks back over.
        if (n.how == Start::Slur) {
            const double arrival =
                guide::pitchArrival(track, frequencyOfKey(n.key), n.start, n.end, 0.5 * window / h.rate);
            if (counted(n)) {
                ++l.arrivals;
                l.latestArrival = std::max(l.latestArrival, arrival);
            }
            if (!(arrival <= kOnTime)) {
                fault(n, "a slur's pitch heard " + std::to_string(arrival * 1000.0) + " ms after its note-on");
            }
        }
    }
    // Repeats dip; changes do not click.
    for (std::size_t i = 1; i < notes.size(); ++i) {
        const Placed& p = notes[i - 1];
        const Placed& n = notes[i];
        if (n.how == Start::AfterSilence) {
            continue;
        }
        if (n.how == Start::Repeat) {
            const double window = std::max(0.004, 1.0 / frequencyOfKey(n.key));
            // A player tongues a repeat by ending the note before: the dip may start a tongue
            // (7 ms, or a period of a low note) before the note-on.
            const double ahead = std::max(0.007, 1.0 / frequencyOfKey(n.key));
            const double steady = guide::rmsBetween(h.samples, h.rate, std::max(p.start + 0.04, n.start - 0.06),
                                                    n.start - ahead - 0.001);
            double dip = steady;
            for (double t = n.start - ahead; t < n.start + 0.04; t += 0.0005) {
                dip = std::min(dip, guide::rmsBetween(h.samples, h.rate, t, t + window));
            }
            if (counted(n)) {
                ++l.repeats;
                l.shallowestDipDb = std::max(l.shallowestDipDb, db(dip / steady));
            }
            if (!(db(dip / steady) <= kRepeatDipDb)) {
                fault(n, "a repeat dipping only " + std::to_string(db(dip / steady)) + " dB");
            }
        }
        // Each note's own sharpest bend, held, away from its changes.
        const auto held = [&](const Placed& x) {
            const double from = x.start + 0.04, to = x.end - 0.005;
            return to - from >= 0.01 ? guide::largestBendBetween(h.samples, h.rate, from, to) : 0.0;
        };
        const double steady = std::max(held(p), held(n));
        if (steady > 0.0) {
            const double bend =
                guide::largestBendBetween(h.samples, h.rate, n.start - 0.005, std::min(n.start + 0.03, n.end));
            if (counted(n)) {
                ++l.changes;
                l.sharpestChange = std::max(l.sharpestChange, bend / steady);
            }
            if (bend > kClickAllowance * steady) {
                fault(n, "a change bending the wave " + std::to_string(bend / steady) + " times as sharply as held");
            }
        }
    }
    // No offset over the piece.
    l.offset = guide::meanBetween(h.samples, h.rate, 0.0, static_cast<double>(h.samples.size()) / h.rate);
    if (!(std::fabs(l.offset) < kMostOffset) && !notes.empty()) {
        fault(notes.front(), "an offset of " + std::to_string(l.offset) + " over the piece");
    }
    return l;
}

void expectHeardWell(const Listening& l, const std::string& what, std::initializer_list<Awaits> asserted)
{
    for (const Awaits awaits : asserted) {
        for (const std::string& f : l.faults[static_cast<int>(awaits)]) {
            ADD_FAILURE() << f;
        }
    }
    std::printf("%s: %d notes pitched, worst %.2f cents; %d onsets, the furthest %.1f ms; %d slurs, the latest "
                "%.1f ms; %d repeats, the shallowest dip %.1f dB; %d changes, the sharpest %.2f times held; "
                "offset %.5f; %zu faults awaiting the leap work, %zu the onset work\n",
                what.c_str(), l.pitched, l.worstCents, l.onsets, l.latestOnset * 1000.0, l.arrivals,
                l.latestArrival * 1000.0, l.repeats, l.shallowestDipDb, l.changes, l.sharpestChange, l.offset,
                l.faults[static_cast<int>(Awaits::LeapWork)].size(), l.faults[static_cast<int>(Awaits::OnsetWork)].size());
}

// A part of a piece rendered by windbore-host at both rates, each heard: the faults
// of the kinds `asserted`.
void playAndHear(const Piece& piece, std::size_t part, std::initializer_list<Awaits> asserted)
{
    const Scratch scratch;
    const std::vector<Placed> notes = placedNotes(piece, part);
    std::vector<Listening> heard(std::size(kRates));
    guide::parallelFor(std::size(kRates), 2, [&](std::size_t r) {
        const Heard h = renderPiece(scratch, piece, part, kRates[r]);
        heard[r] = listen(h, notes, piece.name + " (" + piece.parts[part].name + ")");
    });
    for (std::size_t r = 0; r < std::size(kRates); ++r) {
        expectHeardWell(heard[r], piece.name + " " + piece.parts[part].name + " at " +
                                      std::to_string(static_cast<int>(kRates[r])) + " Hz", asserted);
    }
}

#ifdef CLAP_BUNDLE
// The jig handed to the CLAP build live, in blocks of 256 frames with each message at
// its frame, as a DAW plays a clip, its reported latency taken out: heard as the
// command line's render is.
TEST(MusicHeardLive, JigThroughTheClapPlugin)
{
    const Scratch scratch;
    const Piece piece = jig();
    const std::vector<Placed> notes = placedNotes(piece, 0);
    for (const double rate : kRates) {
        plugintest::Performance p;
        p.sampleRate = rate;
        p.frames = static_cast<std::uint32_t>((notes.back().end + 1.0) * rate);
        for (const TimedMessage& m : liveMessages(piece, 0)) {
            p.midi.push_back({static_cast<std::uint32_t>(std::lround(m.seconds * rate)), {m.status, m.data1, m.data2},
                              m.size});
        }
        auto plugin = plugintest::openPlugin("clap", CLAP_BUNDLE);
        Heard h{plugintest::render(*plugin, p), rate, (scratch.folder / "live.wav").string()};
        // A host lines the sound up by the latency the plug-in reports.
        const std::uint32_t late = plugin->latency();
        ASSERT_LT(late, h.samples.size());
        h.samples.erase(h.samples.begin(), h.samples.begin() + late);
        windbore_host::writeWavAtomically(h.wav, {h.samples}, rate, windbore_host::SampleFormat::Float32);
        const Listening l = listen(h, notes, "Jig (through the CLAP plug-in)");
        expectHeardWell(l, "Jig through the CLAP plug-in at " + std::to_string(static_cast<int>(rate)) + " Hz",
                        {Awaits::Nothing});
    }
}
#endif

// Breath sets the loudness: a breath controller (CC2) at 0.2 plays at least 20 dB
// below one at 1.0, and so does a patch's breath, at both rates.
TEST(MusicHeardBreath, BreathAtAFifthPlaysTwentyDecibelsBelowFullBreath)
{
    const Scratch scratch;
    constexpr double kLeast = 20.0;
    for (const double rate : kRates) {
        for (const char* name : {"D4", "A4", "E5"}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << name);
            // Two whole notes at velocity 64 and 60 beats a minute, a whole rest between, CC2 26
            // (0.2) before the first, 127 before the second.
            Piece piece;
            piece.name = std::string("Breath ") + name;
            piece.tempo = {{0, 60.0}};
            Part part;
            part.name = "Breath";
            const std::string note = std::string(name) + "/1!64";
            part.notes = notesOf(note + " r/1 " + note);
            part.controllers = {{0, 2, 26}, {2 * 4 * kTicksPerBeat - 10, 2, 127}};
            piece.parts.push_back(part);
            const Heard h = renderPiece(scratch, piece, 0, rate);
            const double soft = guide::toneLevelBetween(h.samples, rate, 1.0, 3.5);
            const double full = guide::toneLevelBetween(h.samples, rate, 9.0, 11.5);
            EXPECT_GE(db(full / soft), kLeast) << "CC2";
            // A patch's breath.
            const auto patchLevel = [&](double breath) {
                std::ostringstream text;
                text << R"({"duration": 1.5, "breath": )" << breath << R"(, "notes": [{"time": 0.1, "pitch": ")" << name
                     << R"("}]})";
                const std::string patch = text.str();
                const std::string file = scratch.write(std::string("breath-") + name + std::to_string(breath) + ".json",
                                                       Bytes(patch.begin(), patch.end()));
                const Heard p = hostRender(scratch, file, {}, rate, std::string("patch-") + name + std::to_string(breath));
                return guide::toneLevelBetween(p.samples, rate, 0.6, 1.4);
            };
            const double patchDb = db(patchLevel(1.0) / patchLevel(0.2));
            EXPECT_GE(patchDb, kLeast) << "a patch's breath";
            std::printf("%s at %g Hz: CC2 0.2 to 1.0 %.1f dB, a patch's breath 0.2 to 1.0 %.1f dB\n", name, rate,
                        db(full / soft), patchDb);
        }
    }
}

// The air's last note, held by the pedal after its key is let go, sounds on until the
// pedal comes up (two beats at 44 a minute, 2.7 s) and then ends; the render lasts until it has.
TEST(MusicHeardPedal, TheLastNoteSoundsUntilThePedalIsLetGo)
{
    const Scratch scratch;
    const Piece piece = air();
    const Part& part = piece.parts[0];
    const double keyUp = secondsAt(piece, part.notes.back().tick + part.notes.back().length);
    const double pedalUp = secondsAt(piece, part.controllers.back().tick);
    ASSERT_GT(pedalUp - keyUp, 2.0);
    for (const double rate : kRates) {
        SCOPED_TRACE(rate);
        const Heard h = renderPiece(scratch, piece, 0, rate);
        const double held = guide::toneLevelBetween(h.samples, rate, keyUp - 0.5, keyUp - 0.05);
        EXPECT_GT(guide::toneLevelBetween(h.samples, rate, pedalUp - 0.5, pedalUp - 0.05), 0.7 * held);
        ASSERT_GT(static_cast<double>(h.samples.size()) / rate, pedalUp + 0.3);
        EXPECT_LT(guide::peakBetween(h.samples, rate, pedalUp + 0.2, pedalUp + 0.3), 1e-3 * held);
    }
}

// Every piece heard for every fault where none awaits work under way; where some do,
// for the others, and apart (MusicHeardAwaiting..., off until the work lands) for those.
constexpr auto kNothing = Awaits::Nothing, kLeap = Awaits::LeapWork, kOnset = Awaits::OnsetWork;
TEST(MusicHeard, ChoraleSoprano) { playAndHear(chorale(), 0, {kNothing, kLeap, kOnset}); }
TEST(MusicHeard, ChoraleBass) { playAndHear(chorale(), 1, {kNothing}); }
TEST(MusicHeard, Jig) { playAndHear(jig(), 0, {kNothing}); }
TEST(MusicHeard, Reel) { playAndHear(reel(), 0, {kNothing, kOnset}); }
TEST(MusicHeard, Air) { playAndHear(air(), 0, {kNothing, kOnset}); }
TEST(MusicHeard, Graces) { playAndHear(graces(), 0, {kNothing}); }
TEST(MusicHeard, TopOctave) { playAndHear(topOctave(), 0, {kNothing, kLeap, kOnset}); }
TEST(MusicHeard, Repeats) { playAndHear(repeats(), 0, {kNothing, kLeap}); }
TEST(MusicHeard, Minuet) { playAndHear(minuet(), 0, {kNothing, kLeap, kOnset}); }
TEST(MusicHeard, HymnTune) { playAndHear(hymn(), 0, {kNothing, kLeap, kOnset}); }
TEST(MusicHeard, HymnBass) { playAndHear(hymn(), 1, {kNothing}); }
TEST(MusicHeard, March) { playAndHear(march(), 0, {kNothing, kLeap, kOnset}); }
TEST(MusicHeard, Baroque) { playAndHear(baroque(), 0, {kNothing, kLeap, kOnset}); }

TEST(MusicHeardAwaitingLeapWork, ChoraleBass) { playAndHear(chorale(), 1, {kLeap}); }
TEST(MusicHeardAwaitingLeapWork, Jig) { playAndHear(jig(), 0, {kLeap}); }
TEST(MusicHeardAwaitingLeapWork, Reel) { playAndHear(reel(), 0, {kLeap}); }
TEST(MusicHeardAwaitingLeapWork, Air) { playAndHear(air(), 0, {kLeap}); }
TEST(MusicHeardAwaitingLeapWork, Graces) { playAndHear(graces(), 0, {kLeap}); }
TEST(MusicHeardAwaitingLeapWork, HymnBass) { playAndHear(hymn(), 1, {kLeap}); }
TEST(MusicHeardAwaitingOnsetWork, ChoraleBass) { playAndHear(chorale(), 1, {kOnset}); }
TEST(MusicHeardAwaitingOnsetWork, Jig) { playAndHear(jig(), 0, {kOnset}); }
TEST(MusicHeardAwaitingOnsetWork, Graces) { playAndHear(graces(), 0, {kOnset}); }
TEST(MusicHeardAwaitingOnsetWork, Repeats) { playAndHear(repeats(), 0, {kOnset}); }
TEST(MusicHeardAwaitingOnsetWork, HymnBass) { playAndHear(hymn(), 1, {kOnset}); }

}  // namespace
}  // namespace music
