// tune: the "Modulation 1" and "Modulation 2" values of notes, for a player who
// patches the module in a host and types the values in by hand.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "NumberRange.h"
#include "Patch.h"
#include "Tuning.h"
#include "VoiceVocabulary.h"

namespace windbore_host {

namespace {

// One row of output, filled once in the command's callback and read by all three printers. The
// settings are worked out from the streams, so the frame columns belong to the very values shown
// beside them. A false tuned only marks the row; it does not stop the note from being printed.
struct TunedNote {
    std::string name;
    double hz;
    performer::DelayStreams streams;
    performer::LineSettings settings;
    bool tuned;
};

// A note name ("A4", "C#5") or a frequency in hertz.
double pitchOf(const std::string& text)
{
    // Names are tried first; only text that noteFrequency does not take is parsed as a number.
    if (const auto hz = performer::noteFrequency(text)) {
        return *hz;
    }
    std::size_t used = 0;
    double hz = 0.0;
    try {
        // stod stops at the first character it cannot use and reports how far it got, so "440Hz"
        // gives 440 with used at 3 of 5 characters and is refused below.
        hz = std::stod(text, &used);
    } catch (const std::exception&) {
        // A throw covers text with no number in it and values beyond a double. Zero then differs
        // from the length of any text but the empty one, which is refused because hz is still 0.
        used = 0;
    }
    // stod also accepts "nan" and "inf": the negated comparison catches the first, since NaN
    // compares false with everything, and isfinite the second.
    if (used != text.size() || !(hz > 0.0) || !std::isfinite(hz)) {
        throw CLI::ValidationError("NOTE", "\"" + text + "\" is neither a note name (\"A4\", \"C#5\") nor a frequency in hertz");
    }
    return hz;
}

// Nine significant digits: the float itself, typed back in.
std::string floatText(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// A line's setting as the voice reads it: the float the voice computes lands on a step of
// the read position or a rounding below it, so the table shows that step (379, not
// 378.99997); CSV and JSON keep the float itself.
double readFrames(float setting, double sampleRate)
{
    // Rounds to the nearest whole multiple of the step. The result is for display alone and feeds
    // no other calculation.
    const double step = performer::settingStep(sampleRate);
    return std::round(static_cast<double>(setting) / step) * step;
}

// lpCutoff comes separately because tuning holds it in hertz, while the heading shows the stream
// value a player types: 0.3, not 3000.
void printTable(const std::vector<TunedNote>& notes, const performer::VoiceTuning& tuning, double lpCutoff)
{
    std::printf("At %g Hz, \"LP Cutoff\" %g, \"HP Cutoff (Hz)\" %g, \"Pitch Correction\" %g:\n", tuning.sampleRate,
                lpCutoff, tuning.hpCutoffHz, tuning.pitchCorrection);
    std::printf("%-6s %10s  %-15s %-15s %11s %11s\n", "note", "Hz", "Modulation 1", "Modulation 2", "bore frames",
                "jet frames");
    // Gathered over the rows so that the footnote explaining the asterisk is printed once, after
    // the last note, and only when some row carries the mark.
    bool untuned = false;
    for (const TunedNote& n : notes) {
        std::printf("%-6s %10.3f  %-15s %-15s %11.5f %11.5f%s\n", n.name.c_str(), n.hz,
                    floatText(n.streams.modulation1).c_str(), floatText(n.streams.modulation2).c_str(),
                    readFrames(n.settings.bore, tuning.sampleRate), readFrames(n.settings.jet, tuning.sampleRate),
                    n.tuned ? "" : "  *");
        untuned = untuned || !n.tuned;
    }
    if (untuned) {
        // An empty range means the rate itself has no measured tuning, so there are no limits to
        // quote and the footnote names the rate instead.
        const auto range = performer::tunedRange(tuning.sampleRate);
        if (range) {
            std::printf("* outside the range measured in tune at %g Hz, %g to %g Hz\n", tuning.sampleRate,
                        range->lowestHz, range->highestHz);
        } else {
            std::printf("* %g Hz is not a rate the tuning is measured at\n", tuning.sampleRate);
        }
    }
}

// The frames are printed unrounded here, unlike in the table, so they can differ from its columns
// in the last digits.
void printCsv(const std::vector<TunedNote>& notes)
{
    std::printf("note,hz,modulation1,modulation2,bore_frames,jet_frames,tuned\n");
    for (const TunedNote& n : notes) {
        std::printf("%s,%.9g,%s,%s,%.9g,%.9g,%s\n", n.name.c_str(), n.hz, floatText(n.streams.modulation1).c_str(),
                    floatText(n.streams.modulation2).c_str(), static_cast<double>(n.settings.bore),
                    static_cast<double>(n.settings.jet), n.tuned ? "yes" : "no");
    }
}

void printJson(const std::vector<TunedNote>& notes, const performer::VoiceTuning& tuning, double lpCutoff)
{
    // The ordered variant keeps keys in the order they are inserted; the plain json type would
    // sort them by name.
    nlohmann::ordered_json out;
    out["sampleRate"] = tuning.sampleRate;
    out["lpCutoff"] = lpCutoff;
    out["hpCutoffHz"] = tuning.hpCutoffHz;
    out["pitchCorrection"] = tuning.pitchCorrection;
    out["notes"] = nlohmann::ordered_json::array();
    for (const TunedNote& n : notes) {
        // Each inner pair starts with a string, so the library builds an object from the list and
        // appends it as one array element.
        out["notes"].push_back({{"note", n.name},
                                {"hz", n.hz},
                                {"modulation1", n.streams.modulation1},
                                {"modulation2", n.streams.modulation2},
                                {"boreFrames", n.settings.bore},
                                {"jetFrames", n.settings.jet},
                                {"tuned", n.tuned}});
    }
    std::cout << out.dump(2) << '\n';
}

// Each line holds 10 seconds; a setting outside (0, that) plays nothing like the
// note, so such a note is refused rather than printed as values to type in.
void requirePlayable(const std::string& name, double hz, const performer::LineSettings& settings, double sampleRate)
{
    // At 44100 Hz this is 441000 frames; a setting of exactly that many is already refused.
    const double lineFrames = 10.0 * sampleRate;
    // Written as a negation so that a NaN setting counts as outside too.
    const auto outside = [&](double frames) { return !(frames > 0.0) || frames >= lineFrames; };
    for (const auto& [line, frames] : {std::pair{"bore", double{settings.bore}}, std::pair{"jet", double{settings.jet}}}) {
        if (outside(frames)) {
            std::ostringstream message;
            message << "\"" << name << "\" (" << hz << " Hz) cannot be played at " << sampleRate << " Hz: the " << line
                    << " line would be set to " << frames << " frames, outside the 0 to " << lineFrames
                    << " frames its line holds";
            // Thrown while the command line is still being parsed, so it reaches main's ParseError
            // handler rather than the one for general failures.
            throw CLI::ValidationError("NOTE", message.str());
        }
    }
}

}  // namespace

void addTuneCommand(CLI::App& app)
{
    // These values stand when an option is not given. The "LP Cutoff" default is the player's 0.3,
    // not the pin's own 0, which would silence the voice.
    struct Options {
        std::vector<std::string> notes;
        bool all = false;
        double rate = 44100.0;
        double lpCutoff = voice::kPlayerLpCutoff;
        double hpCutoff = performer::VoiceTuning{}.hpCutoffHz;
        double pitchCorrection = performer::VoiceTuning{}.pitchCorrection;
        bool json = false;
        bool csv = false;
    };
    // CLI11 keeps references to these fields and writes them during parsing, after this function
    // has returned. The callback's copy of the pointer keeps them alive until then.
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand(
        "tune", "Print the \"Modulation 1\" and \"Modulation 2\" values that play notes, and the delays they set");
    command->add_option("NOTE", options->notes, "Note names (\"A4\", \"C#5\", \"Eb3\") or frequencies in hertz");
    command->add_flag("--all", options->all, "Every semitone of the claimed range, A1 to C7");
    command->add_option("-r,--rate", options->rate, "Sample rate in hertz (default 44100)")
        ->check(tool_options::numberRange(kMinSampleRate, kMaxSampleRate, "Hz"));
    command->add_option("--lp-cutoff", options->lpCutoff, "\"LP Cutoff\" stream value at the note (default 0.3)")
        ->check(tool_options::numberRange(0.0, 2.0, ""));
    command->add_option("--hp-cutoff", options->hpCutoff, "\"HP Cutoff (Hz)\" setting (default 3.5)")
        ->check(tool_options::numberRange(0.0, 1000.0, "Hz"));
    command->add_option("--pitch-correction", options->pitchCorrection,
                        "\"Pitch Correction\" setting in seconds (default 0.000125)")
        ->check(tool_options::numberRange(0.0, 0.01, "s"));
    auto* json = command->add_flag("--json", options->json, "Print JSON");
    // Giving both flags is a parse error, so the order in which the callback tests them never
    // decides the format.
    command->add_flag("--csv", options->csv, "Print CSV")->excludes(json);
    command->footer(
        "Type the two values into the module's \"Modulation 1\" and \"Modulation 2\" streams as constants. "
        "A note marked * lies outside the range the tuning is measured to hold within 5 cents at that rate; "
        "render refuses it.");

    command->callback([options] {
        // The two sides are equal in just the two bad cases: --all with notes (true, true) and
        // neither (false, false).
        if (options->all == !options->notes.empty()) {
            throw CLI::ValidationError("tune", "give notes or --all, not both and not neither");
        }
        performer::VoiceTuning tuning;
        tuning.sampleRate = options->rate;
        // The option is a stream value and the tuning wants hertz: 0.3 becomes 3000.
        tuning.lpCutoffHz = voice::lpCutoffHz(options->lpCutoff);
        tuning.hpCutoffHz = options->hpCutoff;
        tuning.pitchCorrection = options->pitchCorrection;
        std::vector<std::pair<std::string, double>> pitches;
        if (options->all) {
            // Both ends are included, and each key is named with sharps: 69 gives "A4" at 440 Hz.
            for (int midi = performer::kClaimedLowestMidi; midi <= performer::kClaimedHighestMidi; ++midi) {
                pitches.emplace_back(voice::keyName(midi), voice::keyFrequency(midi));
            }
        } else {
            for (const std::string& text : options->notes) {
                // The text is kept as typed for the note column, even when it is a frequency.
                pitches.emplace_back(text, pitchOf(text));
            }
        }
        std::vector<TunedNote> notes;
        for (const auto& [name, hz] : pitches) {
            const performer::DelayStreams streams = performer::delayStreamsFor(hz, tuning);
            const performer::LineSettings settings = performer::lineSettingsOf(streams, tuning);
            // Every note is checked before anything is printed, so one unplayable note ends the
            // command with no partial output.
            requirePlayable(name, hz, settings, tuning.sampleRate);
            notes.push_back({name, hz, streams, settings, performer::isTuned(hz, tuning.sampleRate)});
        }
        if (options->json) {
            printJson(notes, tuning, options->lpCutoff);
        } else if (options->csv) {
            printCsv(notes);
        } else {
            printTable(notes, tuning, options->lpCutoff);
        }
    });
}

}  // namespace windbore_host
