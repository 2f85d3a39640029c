// The tuning rule and the built-in phrase, heard by an independent pitch
// estimator (aubiopitch, YIN): every note within +-10 cents over the tuned range.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "ModuleInfo.h"
#include "Patch.h"
#include "Process.h"
#include "RenderSetup.h"
#include "Tuning.h"

namespace windbore_host {
namespace {

using namespace performer;

namespace fs = std::filesystem;

struct PitchFrame {
    double time, hz;
};

class Pitch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_library = harness::ModuleLibrary::loadOrThrow(VOICE_LIBRARY);
        s_info = describeLibrary(*s_library);
    }
    static void TearDownTestSuite() { s_library.reset(); }

    // Renders the patch and answers the output samples and aubiopitch's track of them.
    std::vector<float> render(const Patch& patch, std::vector<PitchFrame>& track)
    {
        const auto result = harness::render(*s_library, buildPlan(patch, s_info));
        const auto channels = outputChannels(result);
        const std::string wav =
            (fs::temp_directory_path() / ("windbore-pitch-" + std::to_string(::getpid()) + ".wav")).string();
        writeWavAtomically(wav, channels, patch.sampleRate, SampleFormat::Float32);
        const ProcessResult run = runProgram({AUBIOPITCH, "-i", wav, "-p", "yin", "-B", "4096", "-H", "256"});
        fs::remove(wav);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::istringstream lines(run.out);
        PitchFrame frame{};
        while (lines >> frame.time >> frame.hz) {
            track.push_back(frame);
        }
        return channels.front();
    }

    static double medianBetween(const std::vector<PitchFrame>& track, double from, double to)
    {
        std::vector<double> hz;
        for (const auto& f : track) {
            if (f.time >= from && f.time <= to) {
                hz.push_back(f.hz);
            }
        }
        if (hz.empty()) {
            return 0.0;
        }
        std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
        return hz[hz.size() / 2];
    }

    static double cents(double measured, double wanted) { return 1200.0 * std::log2(measured / wanted); }

    static std::unique_ptr<harness::ModuleLibrary> s_library;
    static ModuleInfo s_info;
};

std::unique_ptr<harness::ModuleLibrary> Pitch::s_library;
ModuleInfo Pitch::s_info;

// One steadily blown note, as a patch.
Patch heldNote(double hz, double rate, double air, double lpCutoff)
{
    std::ostringstream text;
    text.precision(17);
    text << R"({"duration": 1.5, "sampleRate": )" << rate << R"(, "streams": {"Air In": {"envelope": [[0, 0], [0.05, )"
         << air << R"(]]}, "LP Cutoff": )" << lpCutoff << R"(}, "notes": [{"time": 0, "pitch": )" << hz << "}]}";
    return parsePatch(text.str(), "");
}

TEST_F(Pitch, EveryNoteOfTheTunedRangeSoundsWithinTenCents)
{
    // Conditions the README states for the rule: rates, breath and low-pass cutoffs.
    const struct {
        double rate, air, lpCutoff;
    } conditions[] = {{44100, 0.09, 0.3}, {44100, 0.075, 0.3}, {44100, 0.09, 0.2},
                      {44100, 0.095, 0.3}, {48000, 0.09, 0.3}, {96000, 0.085, 0.4}, {32000, 0.09, 0.2}};
    // A1 to A6 in steps of a fifth, then the top note itself.
    std::vector<double> notes;
    for (double hz = tunedRange(44100)->lowestHz; hz <= tunedRange(44100)->highestHz * 1.0001; hz *= std::exp2(7.0 / 12.0)) {
        notes.push_back(hz);
    }
    notes.push_back(tunedRange(44100)->highestHz);
    for (const auto& c : conditions) {
        for (const double hz : notes) {
            std::vector<PitchFrame> track;
            render(heldNote(hz, c.rate, c.air, c.lpCutoff), track);
            const double measured = medianBetween(track, 0.7, 1.4);
            EXPECT_NEAR(cents(measured, hz), 0.0, 10.0)
                << hz << " Hz at " << c.rate << " Hz, air " << c.air << ", LP Cutoff " << c.lpCutoff << ": measured "
                << measured << " Hz";
        }
    }
}

TEST_F(Pitch, DefaultPhraseIsASustainedToneOnItsNotes)
{
    const Patch patch = parsePatch(defaultPatchText(), "");
    std::vector<PitchFrame> track;
    const std::vector<float> out = render(patch, track);

    std::vector<PatchNote> notes = patch.notes;
    std::sort(notes.begin(), notes.end(), [](const PatchNote& a, const PatchNote& b) { return *a.at.seconds < *b.at.seconds; });
    const double breathEnd = patch.duration - 0.5;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const double start = *notes[i].at.seconds;
        const double end = i + 1 < notes.size() ? *notes[i + 1].at.seconds : breathEnd;
        const double measured = medianBetween(track, start + 0.25, end - 0.1);
        EXPECT_NEAR(cents(measured, notes[i].frequency), 0.0, 10.0)
            << "note " << notes[i].written << " measured " << measured << " Hz";
    }
    // Sustained: every 50 ms window from the first attack to the end of the breath sounds.
    const std::size_t window = static_cast<std::size_t>(patch.sampleRate * 0.05);
    for (std::size_t start = static_cast<std::size_t>(0.2 * patch.sampleRate);
         start + window < static_cast<std::size_t>(breathEnd * patch.sampleRate); start += window) {
        double sum = 0.0;
        for (std::size_t n = start; n < start + window; ++n) {
            sum += static_cast<double>(out[n]) * out[n];
        }
        EXPECT_GT(std::sqrt(sum / window), 0.02) << "quiet at " << start / patch.sampleRate << " s";
    }
}

}  // namespace
}  // namespace windbore_host
