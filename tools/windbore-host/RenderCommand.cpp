/*
 * Turns the arguments of the render subcommand into one audio file. The callback works out which
 * argument is the module, the patch or a MIDI file, lays the command line's overrides on the
 * patch, and has buildPlan turn the result into streams and events. It then renders, measures,
 * encodes and writes, in that order, so a failure before the last step leaves the output as it
 * was. Checks that need no rendering come first. ProgressLine runs beside the render and shares
 * standard error with the summary and warnings, so it must be stopped before they are printed.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <utility>

#include "AudioFile.h"
#include "Commands.h"
#include "ControlTable.h"
#include "ControlWord.h"
#include "MidiFile.h"
#include "ModuleTarget.h"
#include "NumberRange.h"
#include "RenderSetup.h"
#include "SongRender.h"
#include "VoiceVocabulary.h"
#include "RenderSummary.h"

namespace windbore_host {

namespace {

using Clock = std::chrono::steady_clock;

// Shows on a terminal's standard error, once a render has run for `delay`
// seconds, how much is done and how long the rest will take. A native render
// draws the line itself after a block, so what shows depends on the frames done,
// never on a race with a timer. A render under wine reports nothing until it
// ends: for it a timer shows only the time so far.
class ProgressLine {
public:
    // Picks one of three modes for the object's whole life: silent, drawn by the rendering thread,
    // or drawn by a timer thread. The thread starts in the body, when every member is built,
    // because runTimer uses the mutex and condition variable declared after it.
    ProgressLine(bool enabled, double delay, std::uint32_t frames, double rate, bool withProgress)
        : totalFrames(frames), sampleRate(rate), start(Clock::now()), nextDraw(start + toDuration(delay))
    {
        // With standard error redirected nothing is ever drawn, so logs hold no escape sequences.
        // Both later calls then do nothing: framesDone returns at once and stop finds no thread to
        // join.
        if (!enabled || !isatty(STDERR_FILENO)) {
            return;
        }
        if (withProgress) {
            drawsOnBlocks = true;
        } else {
            thread = std::thread([this] { runTimer(); });
        }
    }
    // Joins the timer thread when a render throws past the explicit stop; destroying a std::thread
    // that is still joinable ends the program.
    ~ProgressLine() { stop(); }
    // The timer thread holds this object's address, so the object must stay where it was built.
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // From the rendering thread, after each block.
    void framesDone(std::uint32_t done)
    {
        // Also keeps the rendering thread away from nextDraw and shown when the timer thread owns
        // them.
        if (!drawsOnBlocks) {
            return;
        }
        const auto now = Clock::now();
        if (now < nextDraw) {
            return;
        }
        const double elapsed = seconds(now - start);
        // Assumes the rest runs at the pace so far: 2 s spent on 44100 of 176400 frames gives 2 *
        // 132300 / 44100 = 6 s left. Zero frames done would divide by zero. The subtraction is
        // unsigned, so done must not exceed totalFrames.
        const double left = done == 0 ? 0.0 : elapsed * (totalFrames - done) / done;
        // The carriage return and the erase sequence redraw in place, so a shorter text leaves no
        // tail of the longer one before it.
        std::fprintf(stderr, "\r\033[Krendering %.1f s of audio: %3.0f%% done, %.1f s left", audioSeconds(),
                     100.0 * done / totalFrames, left);
        shown = true;
        // Counted from this draw, not from the last planned one, so a block slower than the
        // interval causes one redraw and not a burst to catch up.
        nextDraw = now + kRedrawEvery;
    }

    // Clears the line, before the summary takes its place.
    void stop()
    {
        // May be called more than once: after a join the thread is no longer joinable, and shown
        // is reset below. The callback calls it and the destructor calls it again.
        if (thread.joinable()) {
            {
                // The flag is set under the mutex so that it cannot change between the timer's
                // test of it and its going to sleep, which would lose the wake-up until the next
                // draw time.
                std::lock_guard lock(mutex);
                finished = true;
            }
            wake.notify_all();
            thread.join();
        }
        // Read without the lock because the thread that could write it has been joined by now.
        if (shown) {
            std::fprintf(stderr, "\r\033[K");
            shown = false;
        }
    }

private:
    static constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

    // Converts to the clock's whole ticks, dropping any fraction of a tick.
    static Clock::duration toDuration(double secondsToWait)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secondsToWait));
    }
    static double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }
    double audioSeconds() const { return totalFrames / sampleRate; }

    // Body of the timer thread. The first wait ends at the start time plus the delay, so a render
    // that finishes sooner shows nothing at all.
    void runTimer()
    {
        std::unique_lock lock(mutex);
        // With a predicate wait_until returns false only when the time is reached and finished is
        // still unset. That draws the line; true ends the loop. The mutex is held while drawing,
        // so stop waits for a line being written before it sets the flag.
        while (!wake.wait_until(lock, nextDraw, [this] { return finished; })) {
            std::fprintf(stderr, "\r\033[Krendering %.1f s of audio under wine ... %.1f s", audioSeconds(),
                         seconds(Clock::now() - start));
            shown = true;
            nextDraw = Clock::now() + kRedrawEvery;
        }
    }

    std::uint32_t totalFrames;
    double sampleRate;
    // Must stay declared before nextDraw: members are initialised in declaration order and
    // nextDraw is computed from this one.
    Clock::time_point start;
    Clock::time_point nextDraw;
    bool drawsOnBlocks = false;
    // Written by whichever single thread draws, and tells stop whether there is a line to erase.
    bool shown = false;
    // The mutex and condition variable below are destroyed before this member, so the destructor's
    // body has to join the thread first.
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex; the only signal that ends runTimer.
    bool finished = false;
};

// Empty text means no format was asked for and gives nullopt, so the caller can take the file
// type's default. Anything but the two PCM names becomes Float32, which relies on the option's own
// check having refused unknown names.
std::optional<SampleFormat> sampleFormatNamed(const std::string& name)
{
    std::string key = name;
    // The parameter is unsigned because std::tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key.empty()) {
        return std::nullopt;
    }
    return key == "pcm16" ? SampleFormat::Pcm16 : key == "pcm24" ? SampleFormat::Pcm24 : SampleFormat::Float32;
}

// Fails before a long render when the output cannot be written at all.
void checkWritable(const std::string& output)
{
    namespace fs = std::filesystem;
    const fs::path path(output);
    // A bare name such as out.wav has an empty parent path, which stands for the current folder.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Only the folder is tested, not a file already there under that name.
    if (!fs::is_directory(folder) || access(folder.c_str(), W_OK) != 0) {
        throw AudioFileError("cannot write " + output + ": folder " + folder.string() + " is missing or not writable");
    }
}

Patch builtInPhrase()
{
    Patch patch = parsePatch(defaultPatchText(), "");
    // The origin is what streamWarnings' texts and buildPlan's errors are prefixed with, so the
    // phrase is named like a patch file would be.
    patch.origin = "the built-in phrase";
    return patch;
}

// Under --strict every warning is an error: each is printed as one and the render ends.
void failIfStrict(bool strict, const std::vector<std::string>& warnings, const char* consequence)
{
    // Called twice by the callback: with the patch's warnings before rendering and with the
    // output's before writing. The consequence text tells the user which of the two it was.
    if (!strict || warnings.empty()) {
        return;
    }
    for (const auto& warning : warnings) {
        std::fprintf(stderr, "windbore-host: error: %s (--strict; %s)\n", warning.c_str(), consequence);
    }
    // Carries exit status 1; the reasons are already printed above.
    throw CLI::RuntimeError(1);
}

}  // namespace

void addRenderCommand(CLI::App& app)
{
    // An empty optional means the option was not given, so the patch's own value stays. Plain
    // fields have a default that holds for every render.
    struct Options {
        std::string module;
        std::string patch;
        std::string output;
        std::optional<std::string> type;
        std::optional<double> rate;
        std::optional<std::int32_t> block;
        std::optional<double> duration;
        std::string format;
        int precision = 53;
        std::optional<std::string> bridge;
        bool strict = false;
        bool moduleOnly = false;
        bool quiet = false;
        double progressAfter = 0.5;
        std::optional<std::string> midi;
        std::optional<std::string> track;
        // The callback takes any other value as a sign that --tail was given, so a new default
        // here must be changed there and in the help text as well.
        double tail = 1.0;
        std::optional<std::string> scl, kbm;
        std::optional<double> gain;
    };
    // The options are bound to these fields by reference and the callback runs after this function
    // has returned. The callback's copy of the shared pointer keeps them alive until then.
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand(
        "render", "Render a patch (default: the built-in phrase) through a module to an audio file");
    command->add_option("MODULE", options->module,
                        "Module library (.so natively, or a Windows .dll); left out, the voice installed with this "
                        "program");
    command->add_option("PATCH", options->patch,
                        "Patch in JSON, - for standard input (default: the built-in phrase, patches/default.json), "
                        "or a MIDI file");
    command->add_option("-o,--output", options->output,
                        "Audio file to write, replaced only when the render succeeds; its extension names the type "
                        "(" + knownFileTypes() + "); - writes to standard output")
        ;
    command->add_option("-t,--type", options->type, "File type, instead of the output's extension (WAV for -)")
        ->check(CLI::IsMember({"wav", "flac", "aiff", "aif", "ogg"}, CLI::ignore_case));
    command->add_option("-r,--rate", options->rate, "Sample rate in hertz (overrides the patch)")
        ->check(tool_options::numberRange(kMinSampleRate, kMaxSampleRate, "Hz"));
    command->add_option("-b,--block", options->block, "Block size in frames (overrides the patch)")
        ->check(tool_options::numberRange(1, kMaxBlockSize, "frames"));
    // This check bounds the seconds only. Whether they fit in one render also depends on the
    // sample rate, which is known in the callback and tested there by frameCountFault.
    command->add_option("-d,--duration", options->duration,
                        "Duration in seconds (overrides the patch); at most " +
                            std::to_string(harness::kMaxRenderFrames) + " frames at the render's rate")
        ->check(tool_options::numberRange(0.0, kMaxDuration, "s", true));
    command->add_option("-f,--format", options->format,
                        "Sample format: float (32-bit), pcm16, pcm24 (default: float; pcm24 for FLAC; none for Ogg "
                        "Vorbis)")
        ->check(CLI::IsMember({"float", "pcm16", "pcm24"}, CLI::ignore_case));
    command->add_option("-p,--precision", options->precision,
                        "x87 precision control around the module: 53 (control word 0x027F, default) or 64 (0x037F)")
        ->check(CLI::IsMember({53, 64}));
    command->add_option("--bridge", options->bridge,
                        "windbore-bridge.exe for a .dll (default: $WINDBORE_BRIDGE, else next to the DLL)");
    command->add_flag("--module-only", options->moduleOnly,
                      "Play a MIDI file or a patch's notes through the module alone at the render's rate: a raw render of the "
                      "module, without the instrument core (its rate that holds the whole range, its output stage "
                      "and gain)");
    command->add_flag("--strict", options->strict,
                      "Fail, writing nothing, when the output is silent, constant, not finite or above 0 dBFS");
    command->add_flag("-q,--quiet", options->quiet, "No progress and no summary (warnings still show)");
    command->add_option("--progress-after", options->progressAfter,
                        "Seconds a render runs before its progress shows on a terminal (default 0.5; 0 shows it from "
                        "the first block)")
        ->check(tool_options::numberRange(0.0, 3600.0, "s"));
    command->add_option("--midi", options->midi,
                        "MIDI file (type 0 or 1) that plays the notes, breath and controllers of the patch given");
    command->add_option("--track", options->track,
                        "Play only this track of the MIDI file (from 1; default: all merged); list: print the tracks");
    command->add_option("--scl", options->scl, "Scala scale (.scl) the keys play (overrides the patch's \"scl\")")
        ->check(CLI::ExistingFile);
    command->add_option("--kbm", options->kbm,
                        "Scala keyboard mapping (.kbm) of the keys (overrides the patch's \"kbm\")")
        ->check(CLI::ExistingFile);
    // The limits come from the control itself, so the option and the performer cannot drift apart.
    const performer::ControlInfo& gainControl = performer::controlInfo(performer::Control::OutputGain);
    command->add_option("--gain", options->gain,
                        "The player's output gain in dB (overrides the patch's \"outputGain\"; default 0: full "
                        "breath peaks near -6 dBFS); for notes and MIDI renders")
        ->check(tool_options::numberRange(gainControl.minimum, gainControl.maximum, "dB"));
    command->add_option("--tail", options->tail, "Seconds rendered after the MIDI file's last note ends: its note-off, or the pedal let go after it (default 1)")
        ->check(tool_options::numberRange(0.0, kMaxDuration, "s"));
    command->footer(
        "A Windows .dll renders inside a 32-bit process under wine through windbore-bridge.exe; the result is "
        "bit-identical to the native library's for the same patch. Exit status: 0 rendered (warnings may show), "
        "1 failed, 2 a usage error.");

    // Runs once parsing is done. The order inside is deliberate: who is who among the arguments,
    // the output, the patch with its overrides, the module, then the render.
    command->callback([options] {
        // MODULE may be left out: a lone argument that is no module library is the patch.
        std::string modulePath = options->module;
        std::string patchPath = options->patch;
        // With one file given, as in render song.mid -o out.wav, the parser puts song.mid in
        // MODULE. It moves to the patch here, and the emptied module path later selects the
        // default module.
        if (patchPath.empty() && !modulePath.empty() && !isModuleArgument(modulePath)) {
            patchPath = std::exchange(modulePath, "");
        }
        // A MIDI file first of two is a usage error, not a module that fails to load.
        if (!patchPath.empty() && isMidiFile(modulePath)) {
            throw CLI::ValidationError("PATCH", isMidiFile(patchPath)
                                                    ? "give one MIDI file, not both " + modulePath + " and " + patchPath
                                                    : modulePath + " is a MIDI file, not a module library; to play it "
                                                                   "with a patch, give the patch and --midi " +
                                                          modulePath);
        }
        // A MIDI file is known by its content, whatever its name.
        std::optional<std::string> midiPath = options->midi;
        // A dash is standard input, not a file to look into, and is read as a JSON patch.
        if (!patchPath.empty() && patchPath != "-" && isMidiFile(patchPath)) {
            if (midiPath) {
                throw CLI::ValidationError("--midi", "give one MIDI file, not both " + patchPath + " and --midi " +
                                                         *midiPath);
            }
            // From here on a MIDI file given as PATCH is the same as --midi with no patch.
            midiPath = patchPath;
            patchPath.clear();
        }
        // Has to precede the track listing, which dereferences midiPath.
        if (!midiPath && (options->track || options->tail != 1.0)) {
            throw CLI::ValidationError("--track and --tail", "apply to a MIDI file only");
        }
        // Listing tracks writes no audio, so it returns before an output is demanded. That is why
        // --output is not marked as required where it is declared.
        if (options->track == "list") {
            std::cout << trackListing(readMidiFile(*midiPath));
            return;
        }
        if (options->output.empty()) {
            throw CLI::RequiredError("--output");
        }
        const bool toOutput = options->output == "-";
        if (!toOutput && std::filesystem::is_directory(options->output)) {
            throw CLI::ValidationError("--output", options->output + " is a folder; name a file in it, such as " +
                                                       (std::filesystem::path(options->output) / "out.wav").string());
        }
        FileType type = FileType::Wav;
        try {
            // An explicit --type wins, then a dash means WAV, then the extension decides.
            type = options->type ? fileTypeNamed(*options->type) : toOutput ? FileType::Wav : fileTypeOf(options->output);
        } catch (const AudioFileError& error) {
            throw CLI::ValidationError("--output", error.what());
        }
        const std::optional<SampleFormat> asked = sampleFormatNamed(options->format);
        // The texts below cover Ogg and take any other refusing type for FLAC; a further type with
        // limits needs its own.
        if (asked && !holdsSampleFormat(type, *asked)) {
            throw CLI::ValidationError("--format", type == FileType::Ogg
                                                       ? "Ogg files hold Vorbis, which has no sample format to choose"
                                                       : "FLAC holds integer samples only: give pcm16 or pcm24");
        }
        const SampleFormat format = asked.value_or(defaultSampleFormat(type));
        const std::string outputName = toOutput ? "standard output" : options->output;
        // Tested before anything is rendered, so no raw bytes reach a screen.
        if (toOutput && isatty(STDOUT_FILENO)) {
            throw AudioFileError("standard output is a terminal; redirect it to a file or a program");
        }

        // A MIDI file alone gets an empty patch rather than the built-in phrase, because
        // addMidiStreams refuses a patch that brings its own notes or breath.
        Patch patch = midiPath && patchPath.empty() ? parsePatch("{}", "")
                      : patchPath.empty()           ? builtInPhrase()
                                                    : readPatchFile(patchPath);
        std::optional<int> track;
        if (options->track) {
            int number = 0;
            // The word list was handled above, so whatever is left must be a whole number from 1.
            if (!CLI::detail::lexical_cast(*options->track, number) || number < 1) {
                throw CLI::ValidationError("--track", "\"" + *options->track + "\" is not a track number from 1 or list");
            }
            track = number;
        }
        if (options->gain) {
            // Without notes or a MIDI file, or with --module-only, no player's gain applies. The
            // test waits until the patch is read because it depends on its notes.
            if (options->moduleOnly || (!midiPath && patch.notes.empty())) {
                throw CLI::ValidationError("--gain", "sets the player's gain: give a patch with notes or a MIDI file, "
                                                     "without --module-only");
            }
            // Added last on purpose: controls are applied in order and the last output gain wins,
            // so this one replaces the patch's.
            patch.controls.push_back({performer::Control::OutputGain, *options->gain});
        }
        if (options->scl) {
            patch.scl = options->scl;
        }
        if (options->kbm) {
            patch.kbm = options->kbm;
        }
        std::optional<MidiSong> song;
        if (midiPath) {
            song = readMidiFile(*midiPath, track);
            // The song sets the length, not the patch: a last release at 12.5 s and a tail of 1 s
            // give 13.5 s. An explicit duration still replaces it further down.
            patch.duration = song->lastRelease + options->tail;
            // With --duration the song is cut to that length, so how long it really is does not
            // matter.
            if (!options->duration && patch.duration > kMaxDuration) {
                std::ostringstream message;
                message << *midiPath << ": " << song->lastRelease << " s of notes and a tail of " << options->tail
                        << " s are more than the " << kMaxDuration << " s a render may last";
                throw MidiError(message.str());
            }
        }
        // These overrides must all be in place before the frame count is checked and the plan is
        // built, since times in seconds become frames at this rate.
        if (options->rate) {
            patch.sampleRate = *options->rate;
        }
        if (options->block) {
            patch.blockSize = *options->block;
        }
        if (options->duration) {
            patch.duration = *options->duration;
        }
        // A length the render cannot hold names where it came from: -d, the MIDI file, -r
        // against the patch's length, or else (in buildPlan) the patch itself.
        if (const std::string fault = frameCountFault(patch.duration, patch.sampleRate); !fault.empty()) {
            if (options->duration) {
                throw CLI::ValidationError("--duration", fault);
            }
            if (song) {
                std::ostringstream message;
                message << *midiPath << ": " << song->lastRelease << " s of notes and a tail of " << options->tail
                        << " s: " << fault;
                throw MidiError(message.str());
            }
            if (options->rate) {
                throw CLI::ValidationError("--rate", fault + " (the " + tool_options::numberText(patch.duration) +
                                                         " s are " + patch.origin + "'s patch.duration)");
            }
        }
        if (!toOutput) {
            checkWritable(options->output);
        }
        // The module is needed before the plan: describeTarget supplies the pins that stream and
        // setting names are matched against.
        const ModuleTarget target =
            ModuleTarget::locate(modulePath.empty() ? defaultModulePath() : modulePath, options->bridge);
        const ModuleInfo module = describeTarget(target);
        // A song plays through the instrument core as in the plug-ins, over either library
        // (a DLL's in its own process under wine); --module-only keeps the raw module render.
        const bool throughInstrument = (song || playsNotesThroughInstrument(patch)) && !options->moduleOnly;
        // Built for both ways of playing, so the patch and the song meet their checks before any
        // sound is made. For patch notes played by the instrument it checks them but adds no note
        // streams.
        harness::RenderPlan plan = buildPlan(patch, module, song ? &*song : nullptr,
                                             throughInstrument ? Player::Instrument : Player::Module);
        std::vector<std::string> patchWarnings;
        for (const auto& warning : streamWarnings(patch)) {
            patchWarnings.push_back(patch.origin + ": " + warning);
        }
        // These keys have no release in the file, so the time used for them is reported.
        if (song && !song->keysDownAtEnd.empty()) {
            std::ostringstream keys;
            for (std::size_t i = 0; i < song->keysDownAtEnd.size(); ++i) {
                keys << (i == 0 ? "" : ", ") << voice::keyName(song->keysDownAtEnd[i]);
            }
            std::ostringstream warning;
            warning << *midiPath << ": keys still down or held by the pedal at the end of the file (" << keys.str()
                    << "): released at " << song->lastRelease << " s";
            patchWarnings.push_back(warning.str());
        }
        if (song) {
            for (const auto& warning : song->warnings) {
                patchWarnings.push_back(song->origin + ": " + warning);
            }
        }
        failIfStrict(options->strict, patchWarnings, "nothing rendered");
        plan.controlWord = options->precision == 64 ? harness::kControlWord64Bit : harness::kControlWord53Bit;

        const auto start = Clock::now();
        // The timer mode is chosen for a Windows library, whose render calls back no block until
        // it ends. The lambda below refers to this object, which therefore has to outlive the
        // render.
        ProgressLine progress(!options->quiet, options->progressAfter, plan.frames, patch.sampleRate, !target.windowsDll);
        const auto onBlock = [&progress](std::uint32_t done) { progress.framesDone(done); };
        std::vector<std::string> renderWarnings;
        const harness::RenderResult result =
            throughInstrument ? playSong(target, patch, song ? &*song : nullptr, plan, module, onBlock, renderWarnings)
                              : renderTarget(target, plan, onBlock);
        // Takes the line off the terminal before anything below prints.
        progress.stop();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();

        auto channels = outputChannels(result);
        if (!throughInstrument) {
            // Shapes the raw module output by the patch's breath and gain. A MIDI song leaves the
            // patch without breath or notes, so its module-only render passes through unchanged.
            applyBreathLoudness(patch, channels);
        }
        // Measured after the gain, so the warnings and the summary describe the samples that are
        // written.
        const OutputMeasures measures = measureOutput(channels);
        for (const auto& warning : outputWarnings(measures, patch.sampleRate)) {
            renderWarnings.push_back(outputName + ": " + warning);
        }
        failIfStrict(options->strict, renderWarnings, "nothing written");
        // The whole file is built in memory, so an encoding error comes before the first byte is
        // written.
        const std::string bytes = encodeAudio(channels, patch.sampleRate, type, format);
        if (toOutput) {
            writeToStandardOutput(bytes);
        } else {
            writeFileAtomically(options->output, bytes);
        }
        // The summary goes to standard error, which keeps standard output pure audio when the
        // output is a dash.
        if (!options->quiet) {
            std::fprintf(stderr, "%s\n",
                         summaryLine(outputName, measures, patch.sampleRate, wall,
                                     target.windowsDll ? " including wine start-up" : "")
                             .c_str());
        }
        // Printed after the summary, and under --quiet too. With --strict both lists are empty
        // here, since failIfStrict would have ended the render.
        for (const auto* list : {&patchWarnings, &renderWarnings}) {
            for (const auto& warning : *list) {
                std::fprintf(stderr, "windbore-host: warning: %s\n", warning.c_str());
            }
        }
    });
}

}  // namespace windbore_host
