#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "AudioFile.h"
#include "Commands.h"
#include "ControlWord.h"
#include "MidiFile.h"
#include "ModuleTarget.h"
#include "RenderSetup.h"

namespace windbore_host {

namespace {

using Clock = std::chrono::steady_clock;

// Shows elapsed time on a terminal's standard error while a render runs longer than a moment.
class ProgressLine {
public:
    ProgressLine(bool enabled, double audioSeconds) : m_audioSeconds(audioSeconds)
    {
        if (enabled && isatty(STDERR_FILENO)) {
            m_thread = std::thread([this] { run(); });
        }
    }
    ~ProgressLine() { stop(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void stop()
    {
        if (!m_thread.joinable()) {
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void run()
    {
        const auto start = Clock::now();
        std::unique_lock lock(m_mutex);
        bool shown = false;
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_done; })) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed >= 0.5) {
                std::fprintf(stderr, "\rrendering %.1f s of audio ... %.1f s", m_audioSeconds, elapsed);
                shown = true;
            }
        }
        if (shown) {
            std::fprintf(stderr, "\r\033[K");
        }
    }

    double m_audioSeconds;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
};

double decibels(double level)
{
    return level > 0.0 ? 20.0 * std::log10(level) : -HUGE_VAL;
}

void printSummary(const std::vector<std::vector<float>>& channels, double sampleRate, double wallSeconds,
                  const std::string& output)
{
    double peak = 0.0, sumSquares = 0.0;
    std::size_t count = 0;
    for (const auto& channel : channels) {
        for (const float v : channel) {
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
            sumSquares += static_cast<double>(v) * v;
        }
        count += channel.size();
    }
    const double rms = count ? std::sqrt(sumSquares / static_cast<double>(count)) : 0.0;
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const double seconds = static_cast<double>(frames) / sampleRate;
    std::fprintf(stderr,
                 "%s: %zu frames, %.3f s at %g Hz, peak %.4f (%.1f dBFS), RMS %.4f (%.1f dBFS), "
                 "wall %.3f s, %.1fx real time\n",
                 output.c_str(), frames, seconds, sampleRate, peak, decibels(peak), rms, decibels(rms), wallSeconds,
                 wallSeconds > 0.0 ? seconds / wallSeconds : 0.0);
}

SampleFormat sampleFormatNamed(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "pcm16" ? SampleFormat::Pcm16 : name == "pcm24" ? SampleFormat::Pcm24 : SampleFormat::Float32;
}

// Fails before a long render when the output cannot be written at all.
void checkWritable(const std::string& output)
{
    namespace fs = std::filesystem;
    const fs::path path(output);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (fs::is_directory(path)) {
        throw AudioFileError("cannot write " + output + ": it is a folder");
    }
    if (!fs::is_directory(folder) || access(folder.c_str(), W_OK) != 0) {
        throw AudioFileError("cannot write " + output + ": folder " + folder.string() + " is missing or not writable");
    }
}

Patch builtInPhrase()
{
    Patch patch = parsePatch(defaultPatchText(), "");
    patch.origin = "the built-in phrase";
    return patch;
}

// A duration the render can hold at least one frame of: above 0, at most kMaxDuration.
CLI::Validator durationRange()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double seconds = 0.0;
            if (!CLI::detail::lexical_cast(text, seconds) || !(seconds > 0.0 && seconds <= kMaxDuration)) {
                return "duration " + text + " is not above 0 and at most " + CLI::detail::to_string(kMaxDuration) + " s";
            }
            return "";
        },
        "FLOAT in (0 - " + CLI::detail::to_string(kMaxDuration) + "]");
}

}  // namespace

void addRenderCommand(CLI::App& app)
{
    struct Options {
        std::string module;
        std::string patch;
        std::string output;
        std::optional<double> rate;
        std::optional<std::int32_t> block;
        std::optional<double> duration;
        std::string format = "float";
        int precision = 53;
        std::optional<std::string> bridge;
        bool quiet = false;
        std::optional<std::string> midi;
        std::optional<int> track;
        double tail = 1.0;
    };
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand(
        "render", "Render a patch (default: the built-in phrase) through a module to a WAV file");
    command->add_option("MODULE", options->module, "Module library (.so natively, or a Windows .dll)")->required();
    command->add_option("PATCH", options->patch,
                        "Patch in JSON (default: the built-in phrase, patches/default.json), or a MIDI file");
    command->add_option("-o,--output", options->output, "WAV file to write; replaced only when the render succeeds")
        ->required();
    command->add_option("-r,--rate", options->rate, "Sample rate in hertz (overrides the patch)")
        ->check(CLI::Range(kMinSampleRate, kMaxSampleRate));
    command->add_option("-b,--block", options->block, "Block size in frames (overrides the patch)")
        ->check(CLI::Range(1, kMaxBlockSize));
    command->add_option("-d,--duration", options->duration, "Duration in seconds (overrides the patch)")
        ->check(durationRange());
    command->add_option("-f,--format", options->format, "Sample format: float (32-bit, default), pcm16, pcm24")
        ->check(CLI::IsMember({"float", "pcm16", "pcm24"}, CLI::ignore_case));
    command->add_option("-p,--precision", options->precision,
                        "x87 precision control around the module: 53 (control word 0x027F, default) or 64 (0x037F)")
        ->check(CLI::IsMember({53, 64}));
    command->add_option("--bridge", options->bridge,
                        "windbore-bridge.exe for a .dll (default: $WINDBORE_BRIDGE, else next to the DLL)");
    command->add_flag("-q,--quiet", options->quiet, "No progress and no summary on standard error");
    command->add_option("--midi", options->midi,
                        "MIDI file (type 0 or 1) that plays the notes, breath and controllers of the patch given");
    command->add_option("--track", options->track, "Play only this track of the MIDI file (from 1; default: all merged)")
        ->check(CLI::PositiveNumber);
    command->add_option("--tail", options->tail, "Seconds rendered after the MIDI file's last note-off (default 1)")
        ->check(CLI::Range(0.0, kMaxDuration));
    command->footer(
        "A Windows .dll renders inside a 32-bit process under wine through windbore-bridge.exe; the result is "
        "bit-identical to the native library's for the same patch.");

    command->callback([options] {
        // A MIDI file is known by its content, whatever its name.
        std::optional<std::string> midiPath = options->midi;
        std::string patchPath = options->patch;
        if (!patchPath.empty() && patchPath != "-" && isMidiFile(patchPath)) {
            if (midiPath) {
                throw MidiError("give one MIDI file: " + patchPath + " and --midi " + *midiPath);
            }
            midiPath = patchPath;
            patchPath.clear();
        }
        if (!midiPath && (options->track || options->tail != 1.0)) {
            throw CLI::ValidationError("--track and --tail", "apply to a MIDI file only");
        }
        Patch patch = midiPath && patchPath.empty() ? parsePatch("{}", "")
                      : patchPath.empty()           ? builtInPhrase()
                                                    : readPatchFile(patchPath);
        std::optional<MidiSong> song;
        if (midiPath) {
            song = readMidiFile(*midiPath, options->track);
            patch.duration = song->lastNoteOff + options->tail;
            if (!options->duration && patch.duration > kMaxDuration) {
                std::ostringstream message;
                message << *midiPath << ": " << song->lastNoteOff << " s of notes and a tail of " << options->tail
                        << " s are more than the " << kMaxDuration << " s a render may last";
                throw MidiError(message.str());
            }
        }
        if (options->rate) {
            patch.sampleRate = *options->rate;
        }
        if (options->block) {
            patch.blockSize = *options->block;
        }
        if (options->duration) {
            patch.duration = *options->duration;
        }
        checkWritable(options->output);
        const ModuleTarget target = ModuleTarget::locate(options->module, options->bridge);
        harness::RenderPlan plan = buildPlan(patch, describeTarget(target), song ? &*song : nullptr);
        plan.controlWord = options->precision == 64 ? harness::kControlWord64Bit : harness::kControlWord53Bit;

        const auto start = Clock::now();
        ProgressLine progress(!options->quiet, patch.duration);
        const harness::RenderResult result = renderTarget(target, plan);
        progress.stop();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();

        const auto channels = outputChannels(result);
        writeWavAtomically(options->output, channels, patch.sampleRate, sampleFormatNamed(options->format));
        if (!options->quiet) {
            printSummary(channels, patch.sampleRate, wall, options->output);
        }
    });
}

}  // namespace windbore_host
