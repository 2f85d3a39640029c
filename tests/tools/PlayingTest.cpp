// Playing the voice as a musician does, heard by an independent pitch estimator
// (aubiopitch, YIN): a MIDI file with a tempo change renders every note at its time
// and pitch, legato where notes overlap and silent in rests; vibrato, glide and bend
// of patch notes measure as written; the breath band holds at its two ends.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "AudioFile.h"
#include "MidiBytes.h"
#include "ChildProcess.h"
#include "PitchMeter.h"

namespace windbore_host {
namespace {

using harness::ProcessResult;
using harness::runProgram;

namespace fs = std::filesystem;
using namespace midibytes;

using guide::cents;
using guide::PitchFrame;

class Playing : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                   ("windbore-playing-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string write(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        return write(name, Bytes(text.begin(), text.end()));
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }

    static ProcessResult host(std::vector<std::string> args)
    {
        args.insert(args.begin(), {WINDBORE_HOST, "render", VOICE_LIBRARY});
        args.push_back("-q");
        return runProgram(args);
    }

    // Renders, expecting success, and answers the output.
    AudioChannel render(const std::vector<std::string>& args, const std::string& wav)
    {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-o", wav});
        const ProcessResult run = host(all);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return readAudioChannel(wav, 0);
    }

    // `window` frames per estimate: a short one follows a moving pitch more closely.
    static std::vector<PitchFrame> pitchTrack(const std::string& wav, int window = 2048)
    {
        return guide::pitchTrackOfFile(wav, AUBIOPITCH, window);
    }

    fs::path folder;
};

double medianBetween(const std::vector<PitchFrame>& track, double from, double to)
{
    std::vector<double> hz;
    for (const auto& f : track) {
        if (f.time >= from && f.time <= to && f.hz > 20.0 && f.hz < 5000.0) {
            hz.push_back(f.hz);
        }
    }
    if (hz.empty()) {
        return 0.0;
    }
    std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
    return hz[hz.size() / 2];
}

double rmsBetween(const AudioChannel& audio, double from, double to)
{
    const auto a = static_cast<std::size_t>(from * audio.sampleRate);
    const auto b = std::min(audio.samples.size(), static_cast<std::size_t>(to * audio.sampleRate));
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        sum += static_cast<double>(audio.samples[i]) * audio.samples[i];
    }
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
}

double peakToPeakBetween(const AudioChannel& audio, double from, double to)
{
    const auto a = static_cast<std::size_t>(from * audio.sampleRate);
    const auto b = std::min(audio.samples.size(), static_cast<std::size_t>(to * audio.sampleRate));
    const auto [lo, hi] = std::minmax_element(audio.samples.begin() + static_cast<std::ptrdiff_t>(a),
                                              audio.samples.begin() + static_cast<std::ptrdiff_t>(b));
    return static_cast<double>(*hi) - *lo;
}

// Type 1, 480 ticks per beat; track 1: 120 beats per minute, from beat 4 (2.0 s) 60.
// Track 2, velocity 100: A4 from beat 0 to 1.1 overlapping C5 from beat 1 to 2, a rest
// of a beat, E5 for beat 3, D5 for beat 4, which lasts a second at the new tempo.
// By hand: A4 0 to 0.55 s, C5 0.5 to 1.0 s, rest to 1.5 s, E5 1.5 to 2.0 s, D5 2.0 to 3.0 s.
Bytes songWithTempoChange()
{
    const Bytes conductor = tempo(0, 500000) + tempo(1920, 1000000) + kEndOfTrack;
    const Bytes melody = ticks(0) + Bytes{0x90, 69, 100} + ticks(480) + Bytes{0x90, 72, 100} + ticks(48) +
                         Bytes{0x80, 69, 0} + ticks(432) + Bytes{0x80, 72, 0} + ticks(480) + Bytes{0x90, 76, 100} +
                         ticks(480) + Bytes{0x80, 76, 0} + ticks(0) + Bytes{0x90, 74, 100} + ticks(480) +
                         Bytes{0x80, 74, 0} + kEndOfTrack;
    return header(1, 2, 480) + chunk("MTrk", conductor) + chunk("MTrk", melody);
}

TEST_F(Playing, AMidiFileWithATempoChangePlaysEveryNoteAtItsTimeAndPitch)
{
    const std::string song = write("song.mid", songWithTempoChange());
    const AudioChannel audio = render({song, "--tail", "0.5"}, path("song.wav"));
    ASSERT_EQ(audio.samples.size(), static_cast<std::size_t>(3.5 * 44100));
    const auto track = pitchTrack(path("song.wav"));
    struct Note {
        double from, to, hz;
    };
    // Inner parts of each note, clear of the transitions and the estimator's window.
    const Note notes[] = {{0.2, 0.45, 440.0}, {0.6, 0.95, 523.2511}, {1.7, 1.95, 659.2551}, {2.15, 2.95, 587.3295}};
    for (const Note& n : notes) {
        const double heard = medianBetween(track, n.from, n.to);
        EXPECT_NEAR(cents(heard, n.hz), 0.0, 10.0) << n.hz << " Hz heard as " << heard << " Hz at " << n.from << " s";
    }
    // The rest and the end are silent; the overlap from 0.5 to 0.55 s sounds throughout.
    const double level = rmsBetween(audio, 0.2, 0.45);
    EXPECT_GT(level, 0.02);  // velocity 100 plays 7.7 dB below full
    EXPECT_LT(rmsBetween(audio, 1.2, 1.48), 0.01 * level);
    EXPECT_LT(rmsBetween(audio, 3.3, 3.5), 0.01 * level);
    for (double t = 0.45; t < 0.65; t += 0.005) {
        EXPECT_GT(rmsBetween(audio, t, t + 0.005), 0.5 * level) << "a gap at " << t << " s";
    }
    // The notes start on time: E5 sounds by 1.56 s, not before 1.5 s.
    EXPECT_LT(rmsBetween(audio, 1.45, 1.5), 0.01 * level);
    EXPECT_GT(rmsBetween(audio, 1.56, 1.6), 0.5 * level);
}

// The hold pedal goes down at 0 and is never let go; A4 is played from 0 to 0.5 s and
// a controller at 1 s ends the file. The note sounds until the file's end, is released
// there with a warning naming it, and the tail follows.
TEST_F(Playing, AKeyHeldByThePedalToTheEndIsReleasedThereWithAWarning)
{
    const Bytes events = Bytes{0x00, 0xB0, 64, 127, 0x00, 0x90, 69, 100, 0x83, 0x60, 0x80, 69, 0, 0x83, 0x60, 0xB0, 1, 0};
    const Bytes held = header(0, 1, 480) + chunk("MTrk", events + kEndOfTrack);
    const std::string song = write("held.mid", held);
    const ProcessResult run = host({song, "--tail", "0.5", "-o", path("held.wav")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("held.mid: keys still down or held by the pedal at the end of the file (A4): released at 1 s"),
              std::string::npos)
        << run.err;
    const AudioChannel audio = readAudioChannel(path("held.wav"), 0);
    ASSERT_EQ(audio.samples.size(), static_cast<std::size_t>(1.5 * 44100));
    const double level = rmsBetween(audio, 0.2, 0.45);
    EXPECT_GT(level, 0.01);
    EXPECT_GT(rmsBetween(audio, 0.8, 0.98), 0.5 * level) << "the pedal holds the note after its note-off";
    EXPECT_LT(rmsBetween(audio, 1.4, 1.5), 0.01 * level) << "released at the end of the file";
}

// D7, the top of the range, bent up by the wheel's whole range (two semitones, to E7 at
// 440 x 2^(31/12) = 2637.02 Hz) half a second in: the render plays it at D7 and warns,
// naming the time and the note.
TEST_F(Playing, ABendPastTheTopOfTheRangeIsHeldThereWithAWarning)
{
    const Bytes events = Bytes{0x00, 0x90, 98, 100, 0x83, 0x60, 0xE0, 0x7F, 0x7F, 0x83, 0x60, 0x80, 98, 0};
    const std::string song = write("bent.mid", header(0, 1, 480) + chunk("MTrk", events + kEndOfTrack));
    const ProcessResult run = host({song, "-o", path("bent.wav")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + song + ": at 0.500 s D7 (key 98) is bent to 2637.02 Hz, above the range (up to "
                                              "2349.32 Hz): it plays at 2349.32 Hz"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("bent to", run.err.find("bent to") + 1), std::string::npos) << "one warning for the note";
    const ProcessResult strict = host({song, "--strict", "-o", path("strict.wav")});
    EXPECT_NE(strict.exitStatus, 0) << "under --strict the warning is an error";
}

// C6 at 44.1 kHz: the instrument core plays it (its voice at 176.4 kHz); the module alone
// at 44.1 kHz holds only up to B5 and refuses it. A4 alone plays either way, differently:
// the module alone keeps the voice's offset, which the instrument's output stage takes out.
TEST_F(Playing, ModuleOnlyPlaysAMidiFileThroughTheModuleAloneAtTheRendersRate)
{
    const auto oneKey = [](std::uint8_t key) {
        return header(0, 1, 480) +
               chunk("MTrk", Bytes{0x00, 0x90, key, 100, 0x83, 0x60, 0x80, key, 0} + kEndOfTrack);
    };
    const std::string c6 = write("c6.mid", oneKey(84)), a4 = write("a4.mid", oneKey(69));
    EXPECT_EQ(host({c6, "-o", path("c6.wav")}).exitStatus, 0);
    const ProcessResult alone = host({c6, "--module-only", "-o", path("c6-alone.wav")});
    EXPECT_EQ(alone.exitStatus, 1);
    EXPECT_NE(alone.err.find("is outside the tuned range at 44100 Hz, A1 to B5"), std::string::npos) << alone.err;

    const AudioChannel core = render({a4, "--tail", "0.2"}, path("a4.wav"));
    const AudioChannel raw = render({a4, "--tail", "0.2", "--module-only"}, path("a4-alone.wav"));
    ASSERT_EQ(core.samples.size(), raw.samples.size());
    const auto mean = [](const AudioChannel& a, double from, double to) {
        double sum = 0.0;
        const auto i = static_cast<std::size_t>(from * a.sampleRate), j = static_cast<std::size_t>(to * a.sampleRate);
        for (std::size_t n = i; n < j; ++n) {
            sum += a.samples[n];
        }
        return sum / static_cast<double>(j - i);
    };
    EXPECT_GT(rmsBetween(raw, 0.2, 0.45), 0.01);
    EXPECT_GT(mean(raw, 0.2, 0.45), 0.01) << "the module alone sits above 0 while it sounds";
    EXPECT_LT(std::fabs(mean(core, 0.2, 0.45)), 0.002) << "the instrument takes the offset out";
}

TEST_F(Playing, AMidiFileTakesItsRateAndSettingsFromAPatch)
{
    const std::string song = write("song.json", songWithTempoChange());  // known by its content
    const std::string patch = write("patch.json", std::string(R"json({ "sampleRate": 48000,
        "settings": [ { "time": 0, "name": "Feedback Level", "value": 0.45 } ] })json"));
    const AudioChannel withPatch = render({patch, "--midi", song, "--tail", "0.25"}, path("a.wav"));
    EXPECT_EQ(withPatch.sampleRate, 48000.0);
    EXPECT_EQ(withPatch.samples.size(), static_cast<std::size_t>(3.25 * 48000));
    // Track 1 holds only the tempo map, so track 2 alone plays the same.
    const AudioChannel alone = render({song, "--track", "2", "-r", "48000", "--tail", "0.25"}, path("b.wav"));
    const AudioChannel whole = render({song, "-r", "48000", "--tail", "0.25"}, path("c.wav"));
    EXPECT_EQ(alone.samples, whole.samples);
    // The patch's setting reaches the voice.
    EXPECT_NE(withPatch.samples, whole.samples);
}

TEST_F(Playing, ABrokenMidiFileIsRefusedWithItsNameAndFault)
{
    const Bytes good = songWithTempoChange();
    const std::string cut = write("cut.mid", Bytes(good.begin(), good.end() - 10));
    const std::string out = path("out.wav");
    ProcessResult run = host({cut, "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("windbore-host: error: " + cut + ": truncated: track 2 at byte"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));

    // C8 is far above the tuned range.
    const Bytes high = header(0, 1, 480) +
                       chunk("MTrk", ticks(0) + Bytes{0x90, 108, 100} + ticks(480) + Bytes{0x80, 108, 0} + kEndOfTrack);
    run = host({write("high.mid", high), "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("high.mid: the note C8 (key 108, 4186.01 Hz) at 0 s is outside the tuned range"),
              std::string::npos)
        << run.err;
    // At a rate the tuning is not measured at, the refusal names the rates it is.
    // (22050 Hz plays: the voice runs at 8 times it; 22000 Hz is no whole part of a rate it runs at.)
    run = host({write("ok.mid", good), "-r", "22000", "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("ok.mid: the note A4 (key 69, 440 Hz) at 0 s cannot be tuned at 22000 Hz: notes are tuned at "
                           "32000, 44100, 48000, 88200, 96000, 176400 and 192000 Hz"),
              std::string::npos)
        << run.err;
    run = host({write("p.json", std::string(R"json({ "notes": [ { "time": 0, "pitch": "A4" } ] })json")), "--midi",
                write("ok.mid", good), "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("patch.notes: the MIDI file"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    // The MIDI options without a MIDI file are a usage error.
    run = host({"--tail", "2", "-o", out});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("--track and --tail: apply to a MIDI file only"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    // Tracks are counted from 1.
    run = host({write("ok.mid", good), "--track", "0", "-o", out});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("windbore-host: error: --track: \"0\" is not a track number from 1 or list"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out));
}

constexpr const char* kSteady = R"json("LP Cutoff": 0.3, "Air In": { "envelope": [[0, 0], [0.05, 0.085]] })json";
// A note's expression alike on both paths: the module alone blown by "Air In", and the player by a breath.
const std::string kBlowings[] = {std::string(R"json("streams": {)json") + kSteady + "}", R"json("breath": 0.8)json"};

TEST_F(Playing, AVibratoOfTwentyCentsAtFiveHertzMeasuresAsSuch)
{
    for (const std::string& blowing : kBlowings) {
        SCOPED_TRACE(blowing);
        const std::string patch = write("v.json", R"json({ "duration": 3, )json" + blowing +
                                                      R"json(, "notes": [ { "time": 0, "pitch": "A4",
            "vibrato": { "rate": 5, "depth": 20, "delay": 0.5 } } ] })json");
        render({patch}, path("v.wav"));
        const auto track = pitchTrack(path("v.wav"));
        // Before the delay: a steady A4.
        std::vector<double> still;
        for (const auto& f : track) {
            if (f.time > 0.2 && f.time < 0.45) {
                still.push_back(cents(f.hz, 440.0));
            }
        }
        ASSERT_FALSE(still.empty());
        EXPECT_LT(*std::max_element(still.begin(), still.end()) - *std::min_element(still.begin(), still.end()), 2.0);
        // From 1 s to 2.8 s, nine whole cycles: the deviation's 5 Hz component and its zero crossings.
        double sine = 0.0, cosine = 0.0, mean = 0.0;
        std::vector<PitchFrame> window;
        for (const auto& f : track) {
            if (f.time >= 1.0 && f.time < 2.8) {
                window.push_back(f);
                mean += cents(f.hz, 440.0);
            }
        }
        ASSERT_GT(window.size(), 500u);
        mean /= static_cast<double>(window.size());
        int crossings = 0;
        double last = 0.0;
        for (const auto& f : window) {
            const double c = cents(f.hz, 440.0) - mean;
            sine += c * std::sin(2.0 * std::numbers::pi * 5.0 * f.time);
            cosine += c * std::cos(2.0 * std::numbers::pi * 5.0 * f.time);
            crossings += (last < 0.0) != (c < 0.0) && &f != &window.front() ? 1 : 0;
            last = c;
        }
        const double depth = 2.0 * std::hypot(sine, cosine) / static_cast<double>(window.size());
        EXPECT_NEAR(depth, 20.0, 2.0);
        EXPECT_NEAR(crossings, 18, 1);  // two per cycle: 5 Hz
        EXPECT_NEAR(mean, 0.0, 5.0);
    }
}

TEST_F(Playing, AGlideArrivesOnTimeAndABendFollowsItsEnvelope)
{
    // A4, then E5 (seven semitones up) at 1 s gliding over 0.3 s; then at 2 s A4 bent
    // up 100 cents over its first half second and held there; at 3.2 s A4 again, bent down 100 cents.
    for (const std::string& blowing : kBlowings) {
        SCOPED_TRACE(blowing);
        const std::string patch = write("g.json", R"json({ "duration": 4.2, )json" + blowing +
                                                      R"json(, "notes": [ { "time": 0, "pitch": "A4" },
            { "time": 1, "pitch": "E5", "glide": 0.3 },
            { "time": 2, "pitch": "A4", "bend": [[0, 0], [0.5, 100]] },
            { "time": 3.2, "pitch": "A4", "bend": [[0, 0], [0.3, -100]] } ] })json");
        render({patch}, path("g.wav"));
        const auto track = pitchTrack(path("g.wav"), 512);
        const double e5 = 659.2551;
        EXPECT_NEAR(cents(medianBetween(track, 0.5, 0.95), 440.0), 0.0, 10.0);
        // Half way through the glide: half way in pitch, give or take the estimator's window
        // (about 6 ms late, some 14 cents here).
        EXPECT_NEAR(cents(medianBetween(track, 1.145, 1.155), 440.0), 350.0, 40.0);
        // It arrives at 1.3 s: still 50 cents short at 1.25 s, within 10 cents from 1.33 s on.
        EXPECT_LT(cents(medianBetween(track, 1.245, 1.25), e5), -50.0);
        EXPECT_NEAR(cents(medianBetween(track, 1.33, 1.9), e5), 0.0, 10.0);
        // The bend: half way (50 cents) at 2.25 s, 100 cents from 2.6 s on.
        EXPECT_NEAR(cents(medianBetween(track, 2.245, 2.255), 440.0), 50.0, 15.0);
        EXPECT_NEAR(cents(medianBetween(track, 2.6, 3.1), 440.0), 100.0, 10.0);
        // The same key again (a repeat, tongued ahead by the player) keeps its own bend.
        EXPECT_NEAR(cents(medianBetween(track, 3.6, 4.1), 440.0), -100.0, 10.0);
    }
}

TEST_F(Playing, TheBreathBandSpeaksAtBothEndsAndNowhereOutside)
{
    struct Case {
        const char* streams;
        bool speaks;
        double gain;  // the breath's loudness: 36 dB below full at 0, so 0.05 is 34.2 dB down
    };
    // "breath" 0+ plays "Air In" 0.062, 1 plays 0.076; 0.1 saturates.
    const Case cases[] = {
        {R"json("breath": 0.05, "streams": { "LP Cutoff": 0.3 })json", true, 0.0195},
        {R"json("breath": 1, "streams": { "LP Cutoff": 0.3 })json", true, 1.0},
        {R"json("breath": 0, "streams": { "LP Cutoff": 0.3 })json", false, 1.0},
        {R"json("streams": { "LP Cutoff": 0.3, "Air In": 0.100 })json", false, 1.0},
        {R"json("streams": { "LP Cutoff": 0.3, "Air In": 0.054 })json", false, 1.0},
    };
    for (const char* note : {"A1", "A4", "B5"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << note << " " << c.streams);
            const std::string patch = write("b.json", std::string(R"json({ "duration": 2, )json") + c.streams +
                                                          R"json(, "notes": [ { "time": 0, "pitch": ")json" + note +
                                                          R"json(" } ] })json");
            const AudioChannel audio = render({patch}, path("b.wav"));
            const double swing = peakToPeakBetween(audio, 1.5, 2.0);
            if (c.speaks) {
                EXPECT_GT(swing, 0.1 * c.gain);
            } else {
                EXPECT_LT(swing, 0.01);
            }
        }
    }
}

// A patch plays as a player does: notes given no breath sound at the default, a
// breath outside 0 to 1 is refused, the breath sets the loudness (more is never
// quieter, 20 dB and more from 0.2 to 1), and a legato leap down lands on its note.
TEST_F(Playing, APatchsBreathSetsTheLoudnessAndItsLeapsLand)
{
    const auto notePatch = [this](const std::string& name, const std::string& breath, const std::string& notes) {
        return write(name, R"json({ "duration": 1.6, )json" + breath + R"json("notes": [ )json" + notes + " ] }");
    };
    const AudioChannel plain = render({notePatch("plain.json", "", R"json({ "time": 0, "pitch": "A4" })json")},
                                      path("plain.wav"));
    EXPECT_GT(rmsBetween(plain, 0.5, 1.5), 0.01);
    for (const char* breath : {"1.5", "-0.1", R"json({ "envelope": [[0, 0.5], [1, 1.2]] })json"}) {
        SCOPED_TRACE(breath);
        const ProcessResult run =
            host({notePatch("bad.json", std::string(R"json("breath": )json") + breath + ", ",
                            R"json({ "time": 0, "pitch": "A4" })json"),
                  "-o", path("bad.wav")});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("patch.breath"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("outside 0 to 1"), std::string::npos) << run.err;
    }
    double last = 0.0, at02 = 0.0;
    for (const char* breath : {"0.2", "0.4", "0.6", "0.8", "1"}) {
        const AudioChannel audio =
            render({notePatch("level.json", std::string(R"json("breath": )json") + breath + ", ",
                              R"json({ "time": 0, "pitch": "A4" })json")},
                   path("level.wav"));
        const double level = rmsBetween(audio, 0.5, 1.5);
        EXPECT_GT(level, last) << breath;
        last = level;
        at02 = at02 > 0.0 ? at02 : level;
    }
    EXPECT_GE(20.0 * std::log10(last / at02), 20.0);
    // Leaps down of 31, 27 and 19 semitones, each heard on its new note.
    struct Leap {
        const char* from;
        const char* to;
        double hz;
    };
    for (const Leap& leap : {Leap{"E4", "A2", 110.0}, Leap{"C5", "A2", 110.0}, Leap{"E5", "A3", 220.0}}) {
        SCOPED_TRACE(testing::Message() << leap.from << " to " << leap.to);
        const std::string patch =
            notePatch("leap.json", R"json("breath": 0.7, )json",
                      std::string(R"json({ "time": 0, "pitch": ")json") + leap.from +
                          R"json(" }, { "time": 0.6, "pitch": ")json" + leap.to + R"json(" })json");
        render({patch}, path("leap.wav"));
        EXPECT_NEAR(cents(medianBetween(pitchTrack(path("leap.wav")), 1.0, 1.5), leap.hz), 0.0, 10.0);
    }
}

// A patch's notes play through the player as a MIDI song does: the built-in phrase
// without the voice's DC (the output stage's high-pass) and at the player's level
// (full breath near -6 dBFS), and a C7, above what the voice holds at 44.1 or 48 kHz
// alone, in tune at the voice's multiple of the rate.
TEST_F(Playing, APatchsNotesPlayThroughThePlayerAtEveryRate)
{
    const std::string top =
        write("top.json", R"json({ "duration": 1, "notes": [ { "time": 0, "pitch": "C7" } ] })json");
    for (const char* rate : {"44100", "48000"}) {
        SCOPED_TRACE(rate);
        const AudioChannel phrase = render({"-r", rate}, path("phrase.wav"));
        ASSERT_FALSE(phrase.samples.empty());
        double sum = 0.0;
        float peak = 0.0f;
        for (const float v : phrase.samples) {
            sum += v;
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_LT(std::abs(sum / static_cast<double>(phrase.samples.size())), 0.002);
        EXPECT_GT(20.0 * std::log10(peak), -10.0);
        EXPECT_LT(20.0 * std::log10(peak), -4.0);
        render({top, "-r", rate}, path("top.wav"));
        EXPECT_NEAR(cents(medianBetween(pitchTrack(path("top.wav")), 0.3, 0.9), 2093.005), 0.0, 5.0);
    }
}

// ---- Controllers and tunings, heard ----

// Type 0, 480 ticks per beat at 120 beats per minute (960 ticks a second): each key
// for `on` seconds, then `off` seconds of rest, after the `setup` events at time 0.
Bytes keyRun(const std::vector<int>& keys, double on, double off, const Bytes& setup = {})
{
    const auto tick = [](double seconds) { return static_cast<std::uint32_t>(std::lround(seconds * 960.0)); };
    Bytes track = setup;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto key = static_cast<std::uint8_t>(keys[i]);
        track = track + ticks(i == 0 ? 0 : tick(off)) + Bytes{0x90, key, 100} + ticks(tick(on)) + Bytes{0x80, key, 0};
    }
    return header(0, 1, 480) + chunk("MTrk", tempo(0, 500000) + track + kEndOfTrack);
}

// Every key of the run heard within `tolerance` cents of its expected frequency, over
// its last 0.3 s before the release (the lowest notes settle over half a second).
void expectKeys(const std::vector<PitchFrame>& track, const std::vector<int>& keys, const std::vector<double>& hz,
                double on, double off, double tolerance)
{
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const double start = static_cast<double>(i) * (on + off);
        const double heard = medianBetween(track, start + on - 0.35, start + on - 0.05);
        EXPECT_NEAR(cents(heard, hz[i]), 0.0, tolerance)
            << "key " << keys[i] << ": " << hz[i] << " Hz heard as " << heard << " Hz";
    }
}

TEST_F(Playing, AnA4ReferenceOf415TunesEveryKeyInRange)
{
    // The keys whose 415-based pitch lies in the range at 44.1 kHz (55 to 987.77 Hz): 35 to 84.
    std::vector<int> keys;
    std::vector<double> hz;
    for (int key = 0; key < 128; ++key) {
        const double f = 415.0 * std::exp2((key - 69) / 12.0);
        if (f >= 55.0 && f <= 987.7666) {
            keys.push_back(key);
            hz.push_back(f);
        }
    }
    ASSERT_EQ(keys.front(), 35);
    ASSERT_EQ(keys.back(), 84);
    const std::string patch = write("a415.json", std::string(R"({ "controls": { "reference": 415 } })"));
    render({patch, "--midi", write("keys.mid", keyRun(keys, 0.9, 0.1)), "--tail", "0.2"}, path("keys.wav"));
    expectKeys(pitchTrack(path("keys.wav")), keys, hz, 0.9, 0.1, 8.0);
}

TEST_F(Playing, ANineteenToneScalePlaysItsRatiosOnEveryMappedKeyInRange)
{
    // 19 equal steps, every degree as a ratio of 2^(n/19) in cents; key 60 at 261.6256 Hz.
    std::string scl = "! 19 tones\n19 equal\n19\n";
    for (int n = 1; n < 19; ++n) {
        scl += std::to_string(1200.0 * n / 19.0) + "\n";
    }
    scl += "2/1\n";
    const double c4 = 440.0 * std::exp2(-9.0 / 12.0);
    std::vector<int> keys;
    std::vector<double> hz;
    for (int key = 0; key < 128; ++key) {
        const double f = c4 * std::exp2((key - 60) / 19.0);
        if (f >= 55.0 && f <= 987.7666) {
            keys.push_back(key);
            hz.push_back(f);
        }
    }
    ASSERT_EQ(keys.size(), 79u);  // 18 (56.5 Hz) to 96 (972.9 Hz)
    const std::string song = write("keys.mid", keyRun(keys, 0.9, 0.1));
    render({song, "--scl", write("19.scl", scl), "--tail", "0.2"}, path("keys.wav"));
    expectKeys(pitchTrack(path("keys.wav")), keys, hz, 0.9, 0.1, 8.0);
    // Key 121 lies above the range (D7) in this tuning, at 2^(61/19) above C4: named at that pitch.
    const ProcessResult run = host({write("high.mid", keyRun({121}, 0.4, 0.1)), "--scl", path("19.scl"), "-o", path("x.wav")});
    EXPECT_EQ(run.exitStatus, 1);
    std::ostringstream named;
    named << "the note C#9 (key 121, " << c4 * std::exp2(61.0 / 19.0) << " Hz) at 0 s is outside the tuned range";
    EXPECT_NE(run.err.find(named.str()), std::string::npos) << run.err;
}

// A3, then A4 at 1 s gliding over CC5 64's time (2 x (64/127)^2 s): the glide passes
// its middle (E-flat 4, 600 cents up) half way through.
TEST_F(Playing, PortamentoGlidesOverTheTimeItsControllerSets)
{
    const double glide = 2.0 * (64.0 / 127.0) * (64.0 / 127.0);
    const Bytes setup = ticks(0) + Bytes{0xB0, 5, 64} + ticks(0) + Bytes{0xB0, 65, 127};
    const Bytes song = header(0, 1, 480) +
                       chunk("MTrk", tempo(0, 500000) + setup + ticks(0) + Bytes{0x90, 57, 100} + ticks(960) +
                                         Bytes{0x90, 69, 100} + ticks(0) + Bytes{0x80, 57, 0} + ticks(1920) +
                                         Bytes{0x80, 69, 0} + kEndOfTrack);
    render({write("glide.mid", song), "--tail", "0.2"}, path("glide.wav"));
    const auto track = pitchTrack(path("glide.wav"), 1024);
    double crossing = 0.0;
    for (const auto& f : track) {
        if (f.time > 1.0 && f.hz > 20.0 && cents(f.hz, 220.0) >= 600.0) {
            crossing = f.time;
            break;
        }
    }
    // The estimator's window (1024 frames, 23 ms) centres each estimate on its frame.
    EXPECT_NEAR(crossing - 1.0, glide / 2.0, 0.03);
    EXPECT_NEAR(cents(medianBetween(track, 1.0 + glide + 0.2, 2.9), 440.0), 0.0, 8.0);
    EXPECT_NEAR(cents(medianBetween(track, 0.3, 0.95), 220.0), 0.0, 8.0);
}

// The register control's positions (docs/controllers.md): CC20 64 sounds the note,
// CC20 16 (a jet of 0.354 of the tuned one) the overblown register, three times it.
TEST_F(Playing, TheRegisterControlOverblowsOnPurpose)
{
    const Bytes song = header(0, 1, 480) +
                       chunk("MTrk", tempo(0, 500000) + ticks(0) + Bytes{0x90, 69, 100} + ticks(960) +
                                         Bytes{0xB0, 20, 16} + ticks(960) + Bytes{0xB0, 20, 64} + ticks(960) +
                                         Bytes{0x80, 69, 0} + kEndOfTrack);
    render({write("register.mid", song), "--tail", "0.2"}, path("register.wav"));
    const auto track = pitchTrack(path("register.wav"));
    EXPECT_NEAR(cents(medianBetween(track, 0.4, 0.95), 440.0), 0.0, 10.0);
    EXPECT_NEAR(medianBetween(track, 1.4, 1.95) / 440.0, 3.0, 0.1);
    EXPECT_NEAR(cents(medianBetween(track, 2.4, 2.95), 440.0), 0.0, 10.0);
}

// A real-time single-note change at 1 s retunes the sounding A4 to B-flat 4 there.
TEST_F(Playing, ATuningMessageInAMidiFileRetunesAtItsTime)
{
    const Bytes change = {0xF0, 0x0B, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 69, 70, 0x00, 0x00, 0xF7};
    const Bytes song = header(0, 1, 480) +
                       chunk("MTrk", tempo(0, 500000) + ticks(0) + Bytes{0x90, 69, 100} + ticks(960) + change +
                                         ticks(960) + Bytes{0x80, 69, 0} + kEndOfTrack);
    render({write("mts.mid", song), "--tail", "0.2"}, path("mts.wav"));
    const auto track = pitchTrack(path("mts.wav"), 1024);
    EXPECT_NEAR(cents(medianBetween(track, 0.4, 0.98), 440.0), 0.0, 8.0);
    EXPECT_NEAR(cents(medianBetween(track, 1.1, 1.9), 466.1638), 0.0, 8.0);
}

TEST_F(Playing, BadTuningsAndTracksAreRefusedNamingTheirPlace)
{
    const std::string out = path("out.wav");
    // A single-note change announcing two keys and giving one: its data starts at byte 37 of the file.
    const Bytes cut = {0xF0, 0x0B, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x02, 69, 70, 0x00, 0x00, 0xF7};
    const Bytes song = header(0, 1, 480) + chunk("MTrk", tempo(0, 500000) + ticks(0) + Bytes{0x90, 69, 100} +
                                                         ticks(960) + cut + ticks(0) + Bytes{0x80, 69, 0} + kEndOfTrack);
    ProcessResult run = host({write("cut.mid", song), "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    // Header 14, track header 8, tempo 7, note 4, delta 2, F0 and length 2: the data from byte 37, its F7
    // (where the second key was due) at 47.
    EXPECT_NE(run.err.find("cut.mid: track 1, byte 47: the tuning message ends early"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));

    run = host({write("keys.mid", keyRun({69}, 0.4, 0.1)), "--scl", write("bad.scl", std::string("d\n2\n3/2\n0/1\n")),
                "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("bad.scl: line 4: the ratio 0/1 is zero"), std::string::npos) << run.err;

    run = host({path("keys.mid"), "--kbm", write("big.kbm", std::string("200\n0\n127\n60\n69\n440.0\n0\n")), "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("big.kbm: line 1: a map of 200 keys; a map has at most 128"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));

    // Data entry with no registered parameter selected: rendered with a warning naming
    // its byte (header 14, track header 8, tempo 7, note 4, delta 1: the CC6 at 34), an
    // error under --strict; after CC101 and CC100 it is a bend range, and no warning.
    const auto withEntry = [&](const char* name, const Bytes& before) {
        return write(name, header(0, 1, 480) + chunk("MTrk", tempo(0, 500000) + ticks(0) + Bytes{0x90, 69, 100} +
                                                                  before + ticks(0) + Bytes{0xB0, 6, 12} + ticks(960) +
                                                                  Bytes{0x80, 69, 0} + kEndOfTrack));
    };
    const std::string entry = withEntry("entry.mid", {});
    run = host({entry, "-o", out});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("entry.mid: track 1, byte 34: data entry (CC6) on channel 1 with no registered parameter "
                           "selected (CC101 and CC100) is ignored"),
              std::string::npos)
        << run.err;
    fs::remove(out);
    run = host({entry, "-o", out, "--strict"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("error: " + entry + ": track 1, byte 34: data entry (CC6)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(--strict; nothing rendered)"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    run = host({withEntry("selected.mid", ticks(0) + Bytes{0xB0, 101, 0} + ticks(0) + Bytes{0xB0, 100, 0}), "-o", out});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err.find("data entry"), std::string::npos) << run.err;

    // --track list, and a tempo-only track chosen.
    const std::string tempoChange = write("song.mid", songWithTempoChange());
    run = host({tempoChange, "--track", "list"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "track 1: (no name), 0 notes, no channel messages\ntrack 2: (no name), 4 notes, channels 1\n");
    run = host({tempoChange, "--track", "1", "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("track 1 holds no notes; the notes are in track 2"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace windbore_host
