// The tuning rule and the built-in phrase, heard by an independent pitch
// estimator (aubiopitch, YIN): every semitone of the claimed range at every
// measured rate sounds within 5 cents where the rate's range holds it, and
// render refuses it where it does not.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioFile.h"
#include "MidiBytes.h"
#include "ModuleInfo.h"
#include "Patch.h"
#include "ChildProcess.h"
#include "CsvFields.h"
#include "PitchMeter.h"
#include "RenderSetup.h"
#include "Tuning.h"
#include "VoiceVocabulary.h"

namespace windbore_host {
namespace {

using harness::ProcessResult;
using harness::runProgram;

using namespace performer;

namespace fs = std::filesystem;

constexpr double kSeconds = 1.0;      // each held note
constexpr double kFrom = 0.5;         // the pitch is the median over the second half
// The bound applies both ways. Five cents is a factor of about 1.0029, or some 1.3 Hz at A4.
constexpr double kCents = 5.0;
constexpr unsigned kJobs = 6;         // renders and aubiopitch runs at once

// Holds one loaded voice library and its description for the whole suite, so the tests share them
// instead of loading the module again for each test.
class Pitch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_library = harness::ModuleLibrary::loadOrThrow(VOICE_LIBRARY);
        // The pins come from the module itself, so the plans in these tests are built against what
        // the voice really reports.
        s_info = describeLibrary(*s_library);
    }
    // Releases the library when the suite ends instead of leaving it to the destruction of static
    // objects at program exit.
    static void TearDownTestSuite() { s_library.reset(); }

    static std::vector<guide::PitchFrame> track(const std::vector<float>& samples, double rate)
    {
        return guide::pitchTrack(samples, rate, AUBIOPITCH);
    }

    static std::unique_ptr<harness::ModuleLibrary> s_library;
    static ModuleInfo s_info;
};

std::unique_ptr<harness::ModuleLibrary> Pitch::s_library;
ModuleInfo Pitch::s_info;

TEST_F(Pitch, EverySemitoneSoundsWithinFiveCentsWhereItsRateHoldsIt)
{
    // The corners and the middle of the claimed breath and cutoff.
    const struct {
        double air, lpCutoff;
    } conditions[] = {{0.075, 0.2}, {0.075, 0.4}, {0.085, 0.3}, {0.095, 0.2}, {0.095, 0.4}};
    struct Case {
        double rate, air, lpCutoff;
        int midi;
        bool tuned;
        double measured = 0.0;
        std::string refusal;
    };
    std::vector<Case> cases;
    for (const TunedRange& range : measuredRanges()) {
        for (const auto& c : conditions) {
            for (int midi = kClaimedLowestMidi; midi <= kClaimedHighestMidi; ++midi) {
                // Above the dark top the range holds from the player's cutoff up; below it the note is not claimed.
                const double hz = voice::keyFrequency(midi);
                if (c.lpCutoff < kBrightLpCutoff && hz > range.highestDarkHz * 1.000001 && isTuned(hz, range.sampleRate)) {
                    continue;
                }
                cases.push_back({range.sampleRate, c.air, c.lpCutoff, midi, isTuned(hz, range.sampleRate), 0.0, {}});
            }
        }
    }
    guide::parallelFor(cases.size(), kJobs, [&](std::size_t i) {
        Case& c = cases[i];
        const Patch patch = guide::heldNote(voice::keyFrequency(c.midi), c.rate, c.air, c.lpCutoff, kSeconds);
        if (!c.tuned) {
            try {
                buildPlan(patch, s_info);
            } catch (const PatchError& error) {
                c.refusal = error.what();
            }
            return;
        }
        c.measured = guide::medianHz(track(guide::renderOutput(*s_library, s_info, patch), c.rate), kFrom, kSeconds);
    });
    std::size_t heard = 0;
    for (const Case& c : cases) {
        const double hz = voice::keyFrequency(c.midi);
        const std::string where = voice::keyName(c.midi) + " at " + std::to_string(static_cast<int>(c.rate)) + " Hz, air " +
                                  std::to_string(c.air).substr(0, 5) + ", LP Cutoff " +
                                  std::to_string(c.lpCutoff).substr(0, 3);
        if (c.tuned) {
            ++heard;
            EXPECT_GT(c.measured, 0.0) << where << ": no pitch";
            if (c.measured > 0.0) {
                EXPECT_NEAR(guide::cents(c.measured, hz), 0.0, kCents)
                    << where << ": measured " << c.measured << " Hz, " << guide::cents(c.measured, hz) << " cents";
            }
        } else {
            EXPECT_NE(c.refusal.find("outside the tuned range at " + std::to_string(static_cast<int>(c.rate)) + " Hz"),
                      std::string::npos)
                << where << ": render should refuse the note, said \"" << c.refusal << '"';
        }
    }
    EXPECT_GT(heard, cases.size() / 2) << "most of the claimed range is tuned at every rate";
}

// What a host user does: the values tune prints, typed in as raw constants.
TEST_F(Pitch, TunePrintsStreamsThatPlayTheNoteAsRawConstants)
{
    const struct {
        double rate;
        const char* notes;
    } cases[] = {{44100, "A2 E4 440 C6"}, {48000, "C5 D5 G3"}, {96000, "A1 F#5 A6"}, {32000, "B3 D5"}};
    const fs::path folder = fs::temp_directory_path() / ("windbore-tune-test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const auto& c : cases) {
        std::vector<std::string> args{WINDBORE_HOST, "tune", "--csv", "-r", std::to_string(static_cast<int>(c.rate))};
        std::istringstream notes(c.notes);
        for (std::string note; notes >> note;) {
            args.push_back(note);
        }
        const ProcessResult tune = runProgram(args);
        ASSERT_EQ(tune.exitStatus, 0) << tune.err;
        std::istringstream lines(tune.out);
        std::string line;
        std::getline(lines, line);
        ASSERT_EQ(line, "note,hz,modulation1,modulation2,bore_frames,jet_frames,tuned");
        while (std::getline(lines, line)) {
            const std::vector<std::string> field = csvFields(line);
            ASSERT_EQ(field.size(), 7u) << line;
            const double hz = std::stod(field[1]);
            const fs::path patch = folder / "note.json";
            const fs::path wav = folder / "note.wav";
            std::ofstream(patch) << R"({"duration": 1.5, "sampleRate": )" << c.rate
                                 << R"(, "streams": {"Air In": {"envelope": [[0, 0], [0.05, 0.085]]}, "LP Cutoff": 0.3, )"
                                 << R"("Modulation 1": )" << field[2] << R"(, "Modulation 2": )" << field[3] << "}}";
            const ProcessResult render = runProgram({WINDBORE_HOST, "render", "-q", VOICE_LIBRARY, patch.string(), "-o", wav.string()});
            ASSERT_EQ(render.exitStatus, 0) << render.err;
            const double measured = guide::medianHz(guide::pitchTrackOfFile(wav.string(), AUBIOPITCH), 0.7, 1.45);
            EXPECT_NEAR(guide::cents(measured, hz), 0.0, kCents)
                << field[0] << " at " << c.rate << " Hz: Modulation 1 " << field[2] << ", Modulation 2 " << field[3]
                << " measured " << measured << " Hz";
        }
    }
    fs::remove_all(folder);
}

// A player's scale: every semitone from A1 to D7 played from a MIDI file through the
// instrument core (the command line's MIDI render, as every plug-in plays) at every
// rate a host runs at; the voice runs at the rate that holds the whole range.
TEST_F(Pitch, EverySemitoneOfAPlayedScaleSoundsWithinFiveCentsAtEveryRate)
{
    using namespace midibytes;
    // 480 ticks a beat at 120 beats a minute: each key 0.8 s (768 ticks), then 0.1 s (96) of rest;
    // its pitch the median over 0.45 to 0.75 s, clear of the attack.
    constexpr double kNote = 0.8, kStep = 0.9;
    Bytes keys;
    for (int key = kClaimedLowestMidi; key <= kClaimedHighestMidi; ++key) {
        keys = keys + ticks(key == kClaimedLowestMidi ? 0 : 96) + Bytes{0x90, static_cast<std::uint8_t>(key), 100} +
                ticks(768) + Bytes{0x80, static_cast<std::uint8_t>(key), 0};
    }
    const Bytes song = header(0, 1, 480) + chunk("MTrk", keys + kEndOfTrack);
    const fs::path folder = fs::temp_directory_path() / ("windbore-scale-test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path mid = folder / "scale.mid";
    std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));

    const double rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    constexpr std::size_t kRates = std::size(rates);
    std::vector<std::vector<guide::PitchFrame>> tracks(kRates);
    std::vector<std::string> faults(kRates);
    guide::parallelFor(kRates, kJobs, [&](std::size_t r) {
        const fs::path wav = folder / ("scale-" + std::to_string(static_cast<int>(rates[r])) + ".wav");
        const ProcessResult run = runProgram({WINDBORE_HOST, "render", "-q", VOICE_LIBRARY, "--midi", mid.string(), "-r",
                                              std::to_string(static_cast<int>(rates[r])), "-o", wav.string()});
        if (run.exitStatus != 0) {
            faults[r] = run.err;
            return;
        }
        if (rates[r] < 44100.0) {
            // YIN's interpolated lag strays by some cents at the 14 to 16 frames of a period
            // above B6 at 32 kHz: the estimate is made at six times the rate (sox's resampler).
            const fs::path up = folder / "scale-up.wav";
            const ProcessResult resampled = runProgram({"sox", wav.string(), "-r", "192000", up.string()});
            faults[r] = resampled.exitStatus == 0 ? "" : resampled.err;
            tracks[r] = guide::pitchTrackOfFile(up.string(), AUBIOPITCH, 8192);
            return;
        }
        const windbore_host::AudioChannel audio = windbore_host::readAudioChannel(wav.string(), 0);
        tracks[r] = track(audio.samples, rates[r]);
    });
    fs::remove_all(folder);
    for (std::size_t r = 0; r < kRates; ++r) {
        ASSERT_EQ(faults[r], "") << rates[r] << " Hz";
        for (int key = kClaimedLowestMidi; key <= kClaimedHighestMidi; ++key) {
            const double start = (key - kClaimedLowestMidi) * kStep;
            const double heard = guide::medianHz(tracks[r], start + 0.45, start + kNote - 0.05);
            EXPECT_NEAR(guide::cents(heard, voice::keyFrequency(key)), 0.0, kCents)
                << voice::keyName(key) << " at " << rates[r] << " Hz heard as " << heard << " Hz";
        }
    }
}

TEST_F(Pitch, TuneMarksNotesOutsideTheRatesRangeAndRefusesWhatItCannotRead)
{
    const ProcessResult all = runProgram({WINDBORE_HOST, "tune", "--all", "--csv", "-r", "48000"});
    ASSERT_EQ(all.exitStatus, 0) << all.err;
    std::istringstream lines(all.out);
    std::string line;
    std::getline(lines, line);
    int midi = kClaimedLowestMidi;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.substr(0, line.find(',')), voice::keyName(midi));
        const bool tuned = voice::keyFrequency(midi) <= tunedRange(48000)->highestHz * 1.000001;
        EXPECT_EQ(line.substr(line.rfind(',') + 1), tuned ? "yes" : "no") << line;
        ++midi;
    }
    EXPECT_EQ(midi, kClaimedHighestMidi + 1) << "A1 to D7, one row each";

    const ProcessResult unmeasured = runProgram({WINDBORE_HOST, "tune", "A4", "-r", "22050"});
    ASSERT_EQ(unmeasured.exitStatus, 0) << unmeasured.err;
    EXPECT_NE(unmeasured.out.find("22050 Hz is not a rate the tuning is measured at"), std::string::npos) << unmeasured.out;

    const struct {
        std::vector<std::string> args;
        const char* says;
    } usage[] = {{{"X4"}, "\"X4\" is neither a note name"},
                 {{"0"}, "neither a note name"},
                 {{}, "give notes or --all"},
                 {{"A4", "--all"}, "give notes or --all"},
                 {{"A4", "--csv", "--json"}, "excludes"},
                 // A period of 2.2 frames is shorter than the bore's one frame, the one
                 // frame of feedback and the filters together; half a period of 1000 s
                 // is far beyond a 10-second line.
                 {{"20000"}, "cannot be played at 44100 Hz"},
                 {{"0.001"}, "cannot be played at 44100 Hz: the bore line"}};
    for (const auto& c : usage) {
        std::vector<std::string> args{WINDBORE_HOST, "tune"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = runProgram(args);
        EXPECT_EQ(run.exitStatus, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(Pitch, DefaultPhraseIsASustainedToneOnItsNotes)
{
    const Patch patch = parsePatch(defaultPatchText(), "");
    const std::vector<float> out = guide::renderOutput(*s_library, s_info, patch);
    const auto frames = track(out, patch.sampleRate);

    std::vector<PatchNote> notes = patch.notes;
    // The order is by time in seconds, so each note of the phrase must be given by "time" and not
    // by "frame". A copy is sorted because the patch is const.
    std::sort(notes.begin(), notes.end(), [](const PatchNote& a, const PatchNote& b) { return *a.at.seconds < *b.at.seconds; });
    // The test counts on the phrase ending its breath half a second before the render ends; a
    // changed phrase has to keep that or this number must follow.
    const double breathEnd = patch.duration - 0.5;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const double start = *notes[i].at.seconds;
        const double end = i + 1 < notes.size() ? *notes[i + 1].at.seconds : breathEnd;
        // Leaves out 0.25 s after the onset and 0.1 s before the next note, so a note must last
        // longer than 0.35 s to be measured at all.
        const double measured = guide::medianHz(frames, start + 0.25, end - 0.1);
        EXPECT_NEAR(guide::cents(measured, notes[i].frequency), 0.0, kCents)
            << "note " << notes[i].written << " measured " << measured << " Hz";
    }
    // Sustained: every 50 ms window from the first attack to the end of the breath sounds.
    const std::size_t window = static_cast<std::size_t>(patch.sampleRate * 0.05);
    // The windows lie end to end from 0.2 s on; at 44100 Hz each has 2205 frames. A last window
    // that would reach the end of the breath is not measured.
    for (std::size_t start = static_cast<std::size_t>(0.2 * patch.sampleRate);
         start + window < static_cast<std::size_t>(breathEnd * patch.sampleRate); start += window) {
        double sum = 0.0;
        for (std::size_t n = start; n < start + window; ++n) {
            sum += static_cast<double>(out[n]) * out[n];
        }
        // This is the root mean square of the window, so a short gap between two notes pulls it
        // down even where the pitch check above does not look.
        EXPECT_GT(std::sqrt(sum / window), 0.02) << "quiet at " << start / patch.sampleRate << " s";
    }
}

}  // namespace
}  // namespace windbore_host
