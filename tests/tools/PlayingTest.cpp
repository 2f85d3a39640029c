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
    EXPECT_GT(level, 0.05);
    EXPECT_LT(rmsBetween(audio, 1.2, 1.48), 0.01 * level);
    EXPECT_LT(rmsBetween(audio, 3.3, 3.5), 0.01 * level);
    for (double t = 0.45; t < 0.65; t += 0.005) {
        EXPECT_GT(rmsBetween(audio, t, t + 0.005), 0.5 * level) << "a gap at " << t << " s";
    }
    // The notes start on time: E5 sounds by 1.56 s, not before 1.5 s.
    EXPECT_LT(rmsBetween(audio, 1.45, 1.5), 0.01 * level);
    EXPECT_GT(rmsBetween(audio, 1.56, 1.6), 0.5 * level);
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
    run = host({write("ok.mid", good), "-r", "22050", "-o", out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("ok.mid: the note A4 (key 69, 440 Hz) at 0 s cannot be tuned at 22050 Hz: notes are tuned at "
                           "32000, 44100, 48000, 88200 and 96000 Hz"),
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

TEST_F(Playing, AVibratoOfTwentyCentsAtFiveHertzMeasuresAsSuch)
{
    const std::string patch = write("v.json", std::string(R"json({ "duration": 3, "streams": {)json") + kSteady +
                                                  R"json(}, "notes": [ { "time": 0, "pitch": "A4",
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

TEST_F(Playing, AGlideArrivesOnTimeAndABendFollowsItsEnvelope)
{
    // A4, then E5 (seven semitones up) at 1 s gliding over 0.3 s; then at 2 s A4 bent
    // up 100 cents over its first half second and held there.
    const std::string patch = write("g.json", std::string(R"json({ "duration": 3.2, "streams": {)json") + kSteady +
                                                  R"json(}, "notes": [ { "time": 0, "pitch": "A4" },
        { "time": 1, "pitch": "E5", "glide": 0.3 },
        { "time": 2, "pitch": "A4", "bend": [[0, 0], [0.5, 100]] } ] })json");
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
}

TEST_F(Playing, TheBreathBandSpeaksAtBothEndsAndNowhereOutside)
{
    struct Case {
        const char* streams;
        bool speaks;
    };
    // "breath" 0+ is the threshold 0.058, 1 the strongest steady tone 0.0995; 0.1 saturates.
    const Case cases[] = {
        {R"json("breath": 0.001, "streams": { "LP Cutoff": 0.3 })json", true},
        {R"json("breath": 1, "streams": { "LP Cutoff": 0.3 })json", true},
        {R"json("breath": 0, "streams": { "LP Cutoff": 0.3 })json", false},
        {R"json("streams": { "LP Cutoff": 0.3, "Air In": 0.100 })json", false},
        {R"json("streams": { "LP Cutoff": 0.3, "Air In": 0.054 })json", false},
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
                EXPECT_GT(swing, 0.1);
            } else {
                EXPECT_LT(swing, 0.01);
            }
        }
    }
}

}  // namespace
}  // namespace windbore_host
