// windbore-guide: the measurements behind the playing guide, written as CSV files
// for docs/guide/plot.py to draw. Every figure comes from renders of the module
// heard by aubiopitch or measured from its output here.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <algorithm>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PitchMeter.h"
#include "Tuning.h"

namespace {

namespace fs = std::filesystem;
using windbore_host::ModuleInfo;

constexpr int kLowestMidi = 33;   // A1
constexpr int kHighestMidi = 96;  // C7

double midiHz(int midi)
{
    return 440.0 * std::exp2((midi - 69) / 12.0);
}

std::string midiName(int midi)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return names[midi % 12] + std::to_string(midi / 12 - 1);
}

struct Context {
    std::unique_ptr<harness::ModuleLibrary> library;
    ModuleInfo info;
    fs::path out;
    unsigned jobs;
    double seconds;
};

// Every semitone of the claimed range at every measured rate, under each breath and cutoff.
void measureTuning(const Context& c, const std::vector<double>& rates, const std::vector<double>& airs,
                   const std::vector<double>& cutoffs)
{
    struct Row {
        double rate, air, lp;
        int midi;
        double measured = 0.0, spread = 0.0;
    };
    std::vector<Row> rows;
    for (const double rate : rates) {
        for (const double air : airs) {
            for (const double lp : cutoffs) {
                for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
                    rows.push_back({rate, air, lp, midi});
                }
            }
        }
    }
    const double from = c.seconds * 0.5, to = c.seconds - 0.05;
    guide::parallelFor(rows.size(), c.jobs, [&](std::size_t i) {
        Row& r = rows[i];
        // Past the tuned range the rule still gives delays: measure them as they are.
        performer::VoiceTuning tuning;
        tuning.sampleRate = r.rate;
        tuning.lpCutoffHz = r.lp * 10000.0;
        const performer::DelayStreams d = performer::delayStreamsFor(midiHz(r.midi), tuning);
        std::ostringstream text;
        text.precision(17);
        text << R"({"duration": )" << c.seconds << R"(, "sampleRate": )" << r.rate
             << R"(, "streams": {"Air In": {"envelope": [[0, 0], [0.05, )" << r.air << R"(]]}, "LP Cutoff": )" << r.lp
             << R"(, "Modulation 1": )" << d.modulation1 << R"(, "Modulation 2": )" << d.modulation2 << "}}";
        const auto patch = windbore_host::parsePatch(text.str(), "");
        const auto track = guide::pitchTrack(guide::renderOutput(*c.library, c.info, patch), r.rate);
        r.measured = guide::medianHz(track, from, to);
        r.spread = guide::spreadCents(track, from, to);
    });
    std::ofstream csv(c.out / "tuning.csv");
    csv << "rate,air,lp_cutoff,note,hz,measured_hz,cents,spread_cents\n";
    csv.precision(10);
    for (const Row& r : rows) {
        const double hz = midiHz(r.midi);
        csv << r.rate << ',' << r.air << ',' << r.lp << ',' << midiName(r.midi) << ',' << hz << ',' << r.measured << ','
            << (r.measured > 0.0 ? guide::cents(r.measured, hz) : NAN) << ',' << std::min(r.spread, 9999.0) << '\n';
    }
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"windbore-guide: measure the voice for the playing guide (CSV files)"};
    std::string module;
    std::string out = "docs/guide";
    std::vector<std::string> only;
    unsigned jobs = std::min(6u, std::max(1u, std::thread::hardware_concurrency()));
    double seconds = 1.0;
    std::vector<double> rates{32000, 44100, 48000, 88200, 96000};
    std::vector<double> airs{0.075, 0.085, 0.095};
    std::vector<double> cutoffs{0.2, 0.3, 0.4};
    app.add_option("module", module, "module library (native)")->required();
    app.add_option("-o,--out", out, "folder for the CSV files");
    app.add_option("--only", only, "measurements to make: tuning")->check(CLI::IsMember({"tuning"}));
    app.add_option("-j,--jobs", jobs, "renders at once")->check(CLI::Range(1u, 64u));
    app.add_option("--seconds", seconds, "length of each tuning note")->check(CLI::Range(0.3, 10.0));
    app.add_option("--rates", rates, "sample rates of the tuning scan")->delimiter(',');
    app.add_option("--air", airs, "\"Air In\" values of the tuning scan")->delimiter(',');
    app.add_option("--lp-cutoff", cutoffs, "\"LP Cutoff\" values of the tuning scan")->delimiter(',');
    CLI11_PARSE(app, argc, argv);
    try {
        Context c;
        c.library = harness::ModuleLibrary::loadOrThrow(module);
        c.info = windbore_host::describeLibrary(*c.library);
        c.out = out;
        c.jobs = jobs;
        c.seconds = seconds;
        fs::create_directories(c.out);
        const auto wanted = [&](const char* name) {
            return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
        };
        if (wanted("tuning")) {
            measureTuning(c, rates, airs, cutoffs);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "windbore-guide: error: %s\n", error.what());
        return 1;
    }
    return 0;
}
