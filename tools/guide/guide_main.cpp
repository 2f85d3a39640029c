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
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "NumberRange.h"
#include "UsageError.h"
#include "PitchMeter.h"
#include "Tuning.h"
#include "VoiceVocabulary.h"

namespace {

namespace fs = std::filesystem;
using windbore_host::ModuleInfo;

// What the measurements share. main fills it once and passes it as const, and the parallel jobs
// read it at the same time, so nothing in it may change while a measurement runs.
struct Context {
    std::unique_ptr<harness::ModuleLibrary> library;
    ModuleInfo info;
    fs::path out;
    unsigned jobs;
    // Length of a note in the tuning scan; the other measurements fix their own lengths.
    double seconds;
};

// Declared ahead of its definition because measureTuning needs it. `from` and `to` are frame
// indices, `to` not included.
double toneLevel(const std::vector<float>& samples, std::size_t from, std::size_t to);
constexpr double kNoTone = 1e-3;

// Every semitone of the claimed range at every measured rate, under each breath and cutoff.
void measureTuning(const Context& c, const std::vector<double>& rates, const std::vector<double>& airs,
                   const std::vector<double>& cutoffs)
{
    // One render of the scan: the first four fields are its inputs, the last two its results. A
    // row whose results stay 0 had no tone.
    struct Row {
        double rate, air, lp;
        int midi;
        double measured = 0.0, spread = 0.0;
    };
    // The whole grid is laid out before any render, so each job writes to its own row without a
    // lock and the CSV keeps this order whichever job ends first.
    std::vector<Row> rows;
    for (const double rate : rates) {
        for (const double air : airs) {
            for (const double lp : cutoffs) {
                for (int midi = performer::kClaimedLowestMidi; midi <= performer::kClaimedHighestMidi; ++midi) {
                    rows.push_back({rate, air, lp, midi});
                }
            }
        }
    }
    // The pitch is judged on the second half of the note, past the attack, less the last 50 ms: a
    // 1 s note is heard from 0.5 to 0.95 s.
    const double from = c.seconds * 0.5, to = c.seconds - 0.05;
    guide::parallelFor(rows.size(), c.jobs, [&](std::size_t i) {
        Row& r = rows[i];
        // Past the tuned range the rule still gives delays: measure them as they are.
        performer::VoiceTuning tuning;
        tuning.sampleRate = r.rate;
        // The scan holds the cutoff as its stream value, while the tuning rule wants hertz. The
        // patch below gets the unconverted value.
        tuning.lpCutoffHz = voice::lpCutoffHz(r.lp);
        const performer::DelayStreams d = performer::delayStreamsFor(voice::keyFrequency(r.midi), tuning);
        std::ostringstream text;
        // 17 significant digits carry a double through text and back unchanged, so rounding does
        // not shift the delays that set the pitch.
        text.precision(17);
        text << R"({"duration": )" << c.seconds << R"(, "sampleRate": )" << r.rate
             << R"(, "streams": {"Air In": {"envelope": [[0, 0], [0.05, )" << r.air << R"(]]}, "LP Cutoff": )" << r.lp
             << R"(, "Modulation 1": )" << d.modulation1 << R"(, "Modulation 2": )" << d.modulation2 << "}}";
        const auto patch = windbore_host::parsePatch(text.str(), "");
        const std::vector<float> out = guide::renderOutput(*c.library, c.info, patch);
        // No tone (below -60 dBFS about its mean) has no pitch: the estimator's guess is not one.
        if (toneLevel(out, static_cast<std::size_t>(from * r.rate), static_cast<std::size_t>(to * r.rate)) < kNoTone) {
            // Leaves measured at 0, which the CSV below turns into NAN cents instead of a pitch
            // error.
            return;
        }
        const auto track = guide::pitchTrack(out, r.rate);
        r.measured = guide::medianHz(track, from, to);
        r.spread = guide::spreadCents(track, from, to);
    });
    std::ofstream csv(c.out / "tuning.csv");
    csv << "rate,air,lp_cutoff,note,hz,measured_hz,cents,spread_cents\n";
    csv.precision(10);
    for (const Row& r : rows) {
        const double hz = voice::keyFrequency(r.midi);
        // A row without a pitch has no cents value, hence NAN. The spread is capped at 9999 so
        // that a huge or infinite one is still a plain number for the plot.
        csv << r.rate << ',' << r.air << ',' << r.lp << ',' << voice::keyName(r.midi) << ',' << hz << ',' << r.measured << ','
            << (r.measured > 0.0 ? guide::cents(r.measured, hz) : NAN) << ',' << std::min(r.spread, 9999.0) << '\n';
    }
}

// A note of `seconds` at 44.1 kHz with the streams and settings given as patch JSON fragments.
windbore_host::Patch notePatch(const std::string& streams, const std::string& extra, double seconds)
{
    std::ostringstream text;
    text.precision(17);
    // `streams` lands inside the braces and must not end in a comma; `extra` follows the closing
    // brace and must start with one, or be empty.
    text << R"({"duration": )" << seconds << R"(, "sampleRate": 44100, "streams": {)" << streams << "}" << extra << "}";
    return windbore_host::parsePatch(text.str(), "");
}

std::string airRising(double air)
{
    // Gives a bare member, without outer braces, so that callers can append more streams after it.
    // The air climbs from 0 to `air` in the first 50 ms.
    std::ostringstream text;
    text.precision(17);
    text << R"("Air In": {"envelope": [[0, 0], [0.05, )" << air << "]]}";
    return text.str();
}

// The level of the tone: the RMS about the mean, so a stuck constant output reads silent.
double toneLevel(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    // An empty range would divide by zero below; it reads as silence instead.
    if (to <= from) {
        return 0.0;
    }
    double sum = 0.0;
    for (std::size_t n = from; n < to; ++n) {
        sum += samples[n];
    }
    // The mean must be known before the deviations can be summed, hence two passes. Samples
    // alternating between 0.4 and 0.6 have a mean of 0.5 and so a level of 0.1.
    const double mean = sum / static_cast<double>(to - from);
    double squares = 0.0;
    for (std::size_t n = from; n < to; ++n) {
        squares += (samples[n] - mean) * (samples[n] - mean);
    }
    return std::sqrt(squares / static_cast<double>(to - from));
}

// A tone above -60 dBFS whose pitch stays within 10 cents of its median.
constexpr double kSoundingLevel = 1e-3;
// Limit on guide::spreadCents; a spread of exactly this much is no longer steady.
constexpr double kSteadyCents = 10.0;

// hz stays 0 when the render is too quiet or no pitch is found, and steady is true only along with
// a positive hz.
struct Heard {
    double level = 0.0, hz = 0.0;
    bool steady = false;
};

// The second half of a render of `seconds`, heard.
Heard hear(const std::vector<float>& out, double seconds)
{
    Heard heard;
    // The level takes the whole second half, up to the last frame, while the pitch below stops 50
    // ms short of the end.
    heard.level = toneLevel(out, out.size() / 2, out.size());
    if (heard.level > kSoundingLevel) {
        const auto track = guide::pitchTrack(out, 44100.0);
        // `seconds` must be the duration the patch was rendered with, and the render must be at
        // 44.1 kHz, or this window falls on the wrong part of the note.
        heard.hz = guide::medianHz(track, seconds / 2, seconds - 0.05);
        // The test for a positive hz comes first, so a track without a pitch cannot pass as steady
        // on its spread.
        heard.steady = heard.hz > 0.0 && guide::spreadCents(track, seconds / 2, seconds - 0.05) < kSteadyCents;
    }
    return heard;
}

double decibels(double level)
{
    // A level of 0 has no logarithm and gets a floor of -200 dB. Otherwise 1 gives 0 dB, 0.1 gives
    // -20 dB and 0.001 gives -60 dB.
    return level > 0.0 ? 20.0 * std::log10(level) : -200.0;
}

// Level and pitch of a held A4 over "Air In" x "Feedback Level".
void measureSounding(const Context& c)
{
    struct Cell {
        double air, feedback;
        Heard heard;
    };
    std::vector<Cell> cells;
    // 49 air values from 0 to 0.12 by 21 feedback values from 0 to 1, or 1029 renders. Values are
    // computed from whole-number indices, so the steps gather no rounding error.
    for (int i = 0; i <= 48; ++i) {
        for (int j = 0; j <= 20; ++j) {
            cells.push_back({0.0025 * i, 0.05 * j, {}});
        }
    }
    const double seconds = 1.0;
    guide::parallelFor(cells.size(), c.jobs, [&](std::size_t i) {
        Cell& cell = cells[i];
        std::ostringstream extra;
        // The setting is given at time 0, together with the note, so the feedback level is meant
        // to hold from the start of the render.
        extra << R"(, "notes": [{"time": 0, "pitch": "A4"}], "settings": [{"time": 0, "name": "Feedback Level", "value": )"
              << cell.feedback << "}]";
        cell.heard = hear(guide::renderOutput(*c.library, c.info,
                                              notePatch(airRising(cell.air) + R"(, "LP Cutoff": 0.3)", extra.str(), seconds)),
                          seconds);
    });
    std::ofstream csv(c.out / "sounding.csv");
    csv << "air,feedback_level,level_db,hz,steady\n";
    for (const Cell& cell : cells) {
        csv << cell.air << ',' << cell.feedback << ',' << decibels(cell.heard.level) << ',' << cell.heard.hz << ','
            << (cell.heard.steady ? 1 : 0) << '\n';
    }
}

// The level of a held A4 against "Air In" in fine steps, and against "breath".
void measureBreath(const Context& c)
{
    struct Point {
        bool breath;  // else raw "Air In"
        double value;
        Heard heard;
    };
    std::vector<Point> points;
    // 131 raw air values from 0 to 0.13, then 51 breath values from 0 to 1. Both kinds share one
    // list and one CSV, told apart by the `breath` flag.
    for (int i = 0; i <= 130; ++i) {
        points.push_back({false, 0.001 * i, {}});
    }
    for (int i = 0; i <= 50; ++i) {
        points.push_back({true, 0.02 * i, {}});
    }
    const double seconds = 1.0;
    guide::parallelFor(points.size(), c.jobs, [&](std::size_t i) {
        Point& p = points[i];
        std::ostringstream breath;
        breath.precision(17);
        breath << R"(, "breath": {"envelope": [[0, 0], [0.05, )" << p.value << "]]}";
        const std::string note = R"(, "notes": [{"time": 0, "pitch": "A4"}])";
        // "breath" is a member of the patch itself and goes into the second fragment, while "Air
        // In" is a stream and goes into the first. A point drives one or the other, not both.
        const auto patch = p.breath ? notePatch(R"("LP Cutoff": 0.3)", breath.str() + note, seconds)
                                    : notePatch(airRising(p.value) + R"(, "LP Cutoff": 0.3)", note, seconds);
        p.heard = hear(guide::renderOutput(*c.library, c.info, patch),
                       seconds);
    });
    std::ofstream csv(c.out / "breath.csv");
    csv << "input,value,level_db,hz,steady\n";
    for (const Point& p : points) {
        csv << (p.breath ? "breath" : "air") << ',' << p.value << ',' << decibels(p.heard.level) << ',' << p.heard.hz
            << ',' << (p.heard.steady ? 1 : 0) << '\n';
    }
}

// Played through the instrument core as a MIDI host plays it, at 44.1 kHz: how soon a
// note after silence speaks (reaches half its steady swing) against velocity, with no
// breath controller and at three breaths (CC2); and the tone's level and brightness
// against the breath, struck at velocity 127, for A2, A4 and A5.
void measurePlaying(const Context& c)
{
    constexpr double kRate = 44100.0;
    const SeMainEntry entry = c.library->mainEntry();
    struct Attack {
        int velocity, breath;  // CC2 before the note, or -1 for none
        double seconds = 0.0;
    };
    // Four breath cases by 17 velocities: 68 short performances.
    std::vector<Attack> attacks;
    for (const int breath : {-1, 25, 64, 127}) {
        for (const int velocity : {1, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 127}) {
            attacks.push_back({velocity, breath});
        }
    }
    guide::parallelFor(attacks.size(), c.jobs, [&](std::size_t i) {
        Attack& a = attacks[i];
        std::vector<guide::TimedMidi> events;
        // The controller goes out at time 0, 0.1 s before the note, so that the breath is in place
        // when the note is struck. With -1 no controller message is sent at all.
        if (a.breath >= 0) {
            events.push_back({0.0, 0xB0, 2, static_cast<std::uint8_t>(a.breath)});
        }
        events.push_back({0.1, 0x90, 69, static_cast<std::uint8_t>(a.velocity)});
        const auto out = guide::playInstrument(entry, events, 0.6, kRate);
        // The reference swing is the peak from 0.35 to 0.6 s, at least 0.25 s after the strike,
        // and the time is counted from the strike at 0.1 s.
        a.seconds = guide::speaksAfter(out, kRate, 0.1, guide::peakBetween(out, kRate, 0.35, 0.6));
    });
    struct Level {
        int key, breath;
        double level = 0.0, brightness = 0.0;
    };
    std::vector<Level> levels;
    for (const int key : {45, 69, 81}) {
        for (int breath = 4; breath <= 127; breath += 4) {
            levels.push_back({key, breath});
        }
        // Steps of 4 end at 124, so full breath is added by hand: 32 points for each key, 96 in
        // all.
        levels.push_back({key, 127});
    }
    guide::parallelFor(levels.size(), c.jobs, [&](std::size_t i) {
        Level& l = levels[i];
        const auto out = guide::playInstrument(
            entry, {{0.0, 0xB0, 2, static_cast<std::uint8_t>(l.breath)}, {0.05, 0x90, static_cast<std::uint8_t>(l.key), 127}},
            0.6, kRate);
        // Level and brightness use the same window, which opens 0.25 s after the strike at 0.05 s,
        // so that the attack is left out of both.
        l.level = guide::toneLevelBetween(out, kRate, 0.3, 0.6);
        l.brightness = guide::brightnessHz(out, kRate, 0.3, 0.6);
    });
    std::ofstream attackCsv(c.out / "attack.csv");
    attackCsv << "breath,velocity,speaks_ms\n";
    for (const Attack& a : attacks) {
        // The controller value is written as a fraction of full scale, so 64 becomes 0.503937, and
        // the runs without a controller are labelled "none".
        attackCsv << (a.breath < 0 ? std::string("none") : std::to_string(a.breath / 127.0)) << ',' << a.velocity << ','
                  << 1000.0 * a.seconds << '\n';
    }
    std::ofstream levelCsv(c.out / "loudness.csv");
    levelCsv << "note,breath,level_db,brightness_hz\n";
    for (const Level& l : levels) {
        levelCsv << voice::keyName(l.key) << ',' << l.breath / 127.0 << ',' << decibels(l.level) << ',' << l.brightness
                 << '\n';
    }
}

// The pitch sounded when the jet line's delay is a multiple of the bore's: the
// rule's A4 bore, and the jet at ratios from a fifth of it to three times it.
void measureRegisters(const Context& c)
{
    performer::VoiceTuning tuning;
    const performer::DelayStreams a4 = performer::delayStreamsFor(440.0, tuning);
    // The rule's bore stream is turned back into seconds and the pitch correction taken off, which
    // leaves the length that the ratios below multiply.
    const double boreSeconds = voice::delaySeconds(a4.modulation1) - tuning.pitchCorrection;
    struct Point {
        double ratio;
        Heard heard;
    };
    std::vector<Point> points;
    // 141 ratios from 0.2 to 3.0 in steps of 0.02; the jet equals the bore at i = 40.
    for (int i = 0; i <= 140; ++i) {
        points.push_back({0.2 + 0.02 * i, {}});
    }
    const double seconds = 1.0;
    guide::parallelFor(points.size(), c.jobs, [&](std::size_t i) {
        Point& p = points[i];
        std::ostringstream streams;
        streams.precision(9);
        // No note is given here: both delays are set directly as streams. The bore stays at the A4
        // value and only "Modulation 2" moves with the ratio.
        streams << airRising(0.085) << R"(, "LP Cutoff": 0.3, "Modulation 1": )" << a4.modulation1
                << R"(, "Modulation 2": )" << voice::modulationFor(p.ratio * boreSeconds);
        const auto out = guide::renderOutput(*c.library, c.info, notePatch(streams.str(), "", seconds));
        p.heard = hear(out, seconds);
    });
    std::ofstream csv(c.out / "registers.csv");
    csv << "jet_over_bore,hz,level_db,steady\n";
    for (const Point& p : points) {
        csv << p.ratio << ',' << p.heard.hz << ',' << decibels(p.heard.level) << ',' << (p.heard.steady ? 1 : 0) << '\n';
    }
}

// The harmonics of a held A4: a Hann-windowed DFT of 16384 frames of its steady part.
void measureHarmonics(const Context& c)
{
    const auto out = guide::renderOutput(
        *c.library, c.info,
        notePatch(airRising(0.085) + R"(, "LP Cutoff": 0.3)", R"(, "notes": [{"time": 0, "pitch": "A4"}])", 1.5));
    constexpr std::size_t kSize = 16384;
    // The render must hold at least kSize frames, or this unsigned subtraction wraps. 1.5 s gives
    // 66150 frames, so the analysis starts at frame 49766, over 1.1 s into the note.
    const std::size_t start = out.size() - kSize;
    std::vector<double> x(kSize);
    double windowSum = 0.0;
    for (std::size_t n = 0; n < kSize; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kSize);
        x[n] = hann * out[start + n];
        windowSum += hann;
    }
    std::ofstream csv(c.out / "harmonics.csv");
    csv << "hz,db\n";
    // Multiplying before dividing keeps the whole-number result exact enough: 3715 bins, 44100 /
    // 16384 or about 2.69 Hz apart, the last one just under 10 kHz.
    const std::size_t bins = kSize * 10000 / 44100;  // up to 10 kHz
    std::vector<double> magnitude(bins);
    // A direct sum for each bin, not an FFT. Bins are independent and each job writes only its own
    // magnitude, so they can run side by side.
    guide::parallelFor(bins, c.jobs, [&](std::size_t k) {
        double re = 0.0, im = 0.0;
        const double step = 2.0 * std::numbers::pi * static_cast<double>(k) / kSize;
        for (std::size_t n = 0; n < kSize; ++n) {
            re += x[n] * std::cos(step * static_cast<double>(n));
            im -= x[n] * std::sin(step * static_cast<double>(n));
        }
        // A sine of amplitude A centred on a bin sums to A * windowSum / 2 here, so this scaling
        // gives back A.
        magnitude[k] = 2.0 * std::hypot(re, im) / windowSum;  // a full-scale sine reads 0 dB
    });
    // Starts at 1 because bin 0 is the constant part of the signal, not a harmonic.
    for (std::size_t k = 1; k < bins; ++k) {
        csv << 44100.0 * static_cast<double>(k) / kSize << ',' << decibels(magnitude[k]) << '\n';
    }
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"windbore-guide: measure the voice for the playing guide (CSV files)"};
    std::string module;
    std::string out = "docs/guide";
    std::vector<std::string> only;
    // hardware_concurrency() may return 0 when it cannot tell, which becomes 1. The default stops
    // at 6, so 4 threads give 4 jobs and 16 give 6; the option itself goes up to 64.
    unsigned jobs = std::min(6u, std::max(1u, std::thread::hardware_concurrency()));
    double seconds = 1.0;
    std::vector<double> rates;
    for (const performer::TunedRange& range : performer::measuredRanges()) {
        rates.push_back(range.sampleRate);
    }
    std::vector<double> airs{0.075, 0.085, 0.095};
    std::vector<double> cutoffs{0.2, 0.3, 0.4};
    app.add_option("module", module, "module library (native)")->required();
    app.add_option("-o,--out", out, "folder for the CSV files");
    app.add_option("--only", only, "measurements to make: tuning, sounding, breath, playing, registers, harmonics (default: all)")->check(CLI::IsMember({"tuning", "sounding", "breath", "playing", "registers", "harmonics"}));
    app.add_option("-j,--jobs", jobs, "renders at once")->check(tool_options::numberRange(1u, 64u, ""));
    // The lower limit keeps measureTuning's window open: at 0.3 s it still runs from 0.15 to 0.25
    // s.
    app.add_option("--seconds", seconds, "length of each tuning note")->check(tool_options::numberRange(0.3, 10.0, "s"));
    app.add_option("--rates", rates, "sample rates of the tuning scan")->delimiter(',');
    app.add_option("--air", airs, "\"Air In\" values of the tuning scan")->delimiter(',');
    app.add_option("--lp-cutoff", cutoffs, "\"LP Cutoff\" values of the tuning scan")->delimiter(',');
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return tool_options::exitOnParseError(app, error, "windbore-guide");
    }
    try {
        Context c;
        c.library = harness::ModuleLibrary::loadOrThrow(module);
        c.info = harness::describeLibrary(*c.library);
        c.out = out;
        c.jobs = jobs;
        c.seconds = seconds;
        // Must come before the measurements, since opening an output file does not create its
        // folder. A folder that already exists is no error.
        fs::create_directories(c.out);
        // An empty list means every measurement. The order is that of the calls below, not the
        // order of names on the command line.
        const auto wanted = [&](const char* name) {
            return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
        };
        if (wanted("tuning")) {
            measureTuning(c, rates, airs, cutoffs);
        }
        if (wanted("sounding")) {
            measureSounding(c);
        }
        if (wanted("breath")) {
            measureBreath(c);
        }
        if (wanted("playing")) {
            measurePlaying(c);
        }
        if (wanted("registers")) {
            measureRegisters(c);
        }
        if (wanted("harmonics")) {
            measureHarmonics(c);
        }
    } catch (const std::exception& error) {
        // Reached from loading as well as from measuring. CSV files of measurements that had
        // already finished stay in the folder.
        std::fprintf(stderr, "windbore-guide: error: %s\n", error.what());
        return 1;
    }
    return 0;
}
