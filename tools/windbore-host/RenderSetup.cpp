/*
 * Turns a patch, and a MIDI song if there is one, into a RenderPlan: a sample buffer for each
 * driven input stream and a list of setting events sorted by frame. planOf renders the patch's own
 * streams first, then adds breath, notes or song, and last the settings. That order matters,
 * because the note and song steps read the cutoff buffer already in the plan. Those steps queue
 * actions on a Timeline and play one Performer through it. Whatever does not fit the module or the
 * tuned range is thrown before rendering. Breath, loudness and warning helpers for use around the
 * render complete it.
 */
#include "RenderSetup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

#include "AudioFile.h"
#include "Decimator.h"
#include "EventCursor.h"
#include "OutputStage.h"
#include "Performer.h"
#include "SeOpcodes.h"
#include "Tuning.h"
#include "TuningFiles.h"
#include "VoiceVocabulary.h"

namespace windbore_host {

namespace {

// Pins are matched by these exact names, taken from the voice's vocabulary so that the spelling
// has one source.
constexpr const char* kAirStream = voice::name(voice::Stream::AirIn);
constexpr const char* kBoreStream = voice::name(voice::Stream::Modulation1);
constexpr const char* kJetStream = voice::name(voice::Stream::Modulation2);
constexpr const char* kCutoffStream = voice::name(voice::Stream::LpCutoff);
constexpr const char* kHpSetting = voice::name(voice::Setting::HpCutoff);
constexpr const char* kPitchCorrectionSetting = voice::name(voice::Setting::PitchCorrection);

// Both tests are needed: only an input that is also a stream takes one sample for each frame.
bool isInputStream(const harness::PinDescription& pin)
{
    return pin.direction == se::kDirectionInput && pin.datatype == se::kDatatypeStream;
}

bool isSetting(const harness::PinDescription& pin)
{
    return pin.direction == se::kDirectionSetting;
}

// Lists the matching names for an error message in the form "A", "B". The separator depends on
// whether anything is written yet, so skipped pins leave no stray comma.
template <typename Keep>
std::string pinNames(const ModuleInfo& module, Keep keep)
{
    std::string names;
    for (const auto& pin : module.pins) {
        if (keep(pin)) {
            names += (names.empty() ? "\"" : ", \"") + pin.name + "\"";
        }
    }
    return names.empty() ? "(none)" : names;
}

// Returns a pointer into module.pins, or null, so the module must outlive the result. The name and
// the kind must both match: a setting that shares a stream's name is passed over.
template <typename Keep>
const harness::PinDescription* findPin(const ModuleInfo& module, const std::string& name, Keep keep)
{
    for (const auto& pin : module.pins) {
        if (pin.name == name && keep(pin)) {
            return &pin;
        }
    }
    return nullptr;
}

// A setting's value at `frame`: the last patch change at or before it, else the pin's default text.
double settingAt(const Patch& patch, const ModuleInfo& module, const std::string& name, std::uint32_t frame,
                 double fallback)
{
    // Three layers, each replacing the one before: the caller's fallback, the pin's default text,
    // the patch's changes.
    double value = fallback;
    if (const auto* pin = findPin(module, name, isSetting); pin && pin->defaultValue) {
        char* end = nullptr;
        const double parsed = std::strtod(pin->defaultValue->c_str(), &end);
        // strtod leaves end at the start when it reads no number, and then the fallback stands.
        // Trailing text is ignored, so a default of "20 Hz" reads as 20.
        if (end != pin->defaultValue->c_str()) {
            value = parsed;
        }
    }
    std::uint32_t latest = 0;
    for (const auto& setting : patch.settings) {
        const std::uint32_t at = setting.at.frameAt(patch.sampleRate);
        // The patch's settings need not be in time order, so the whole list is searched. With
        // changes at frames 0 and 44100, frame 22050 gets the first one. The test on latest
        // includes equality, so of two changes at one frame the later in the patch wins.
        if (setting.name == name && at <= frame && at >= latest) {
            value = setting.value;
            latest = at;
        }
    }
    return value;
}

// The semitone nearest `hz`, by name: 987.77 Hz is "B5".
std::string nearestNoteName(double hz)
{
    // An octave doubles the frequency and adds 12 keys; rounding picks the nearest semitone. The
    // frequency must be above 0, as the logarithm has no finite value there.
    return voice::keyName(static_cast<int>(std::lround(voice::kReferenceKey + 12.0 * std::log2(hz / voice::kReferenceHz))));
}

// "A1 to B5 (55 to 988 Hz)"
std::string pitchRangeText(double lowestHz, double highestHz)
{
    std::ostringstream text;
    text << nearestNoteName(lowestHz) << " to " << nearestNoteName(highestHz) << " (" << std::lround(lowestHz)
         << " to " << std::lround(highestHz) << " Hz)";
    return text.str();
}

// "32000, 44100 and 48000 Hz"
std::string ratesText(const std::vector<double>& rates)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // For three rates the separators are nothing, a comma and "and". The test for the first
        // comes first, so a single rate gets none.
        text << (i == 0 ? "" : i + 1 == rates.size() ? " and " : ", ") << rates[i];
    }
    text << " Hz";
    return text.str();
}

// Why a note of a piece whose notes span `lowestHz` to `highestHz` cannot be played by `player` at
// `sampleRate` (outside that rate's tuned range, or a rate not measured), and the
// rates at which every note of the piece would be in tune.
std::string whyUntuned(double sampleRate, double lowestHz, double highestHz, Player player)
{
    // The rate the voice runs at when rendering at `rate`.
    const auto voiceRate = [player](double rate) {
        // The instrument runs the voice faster than the output: with a factor of 2, a render at
        // 44100 Hz is tuned at 88200 Hz. The module alone runs at the render's own rate.
        return player == Player::Instrument ? rate * instrument::oversamplingFor(rate).factor : rate;
    };
    std::ostringstream message;
    std::vector<double> measured;
    std::vector<double> holding;
    const performer::TunedRange* widest = nullptr;
    for (const performer::TunedRange& range : performer::measuredRanges()) {
        measured.push_back(range.sampleRate);
        const double played = voiceRate(range.sampleRate);
        // The lowest and highest notes stand for all between them. The test uses the voice's rate,
        // while the list keeps the render's rate, because that is what the user can pass to -r.
        if (performer::isTuned(lowestHz, played) && performer::isTuned(highestHz, played)) {
            holding.push_back(range.sampleRate);
        }
        // Keeps the range with the highest top, for the message when no rate holds the piece. It
        // is read there without a test, so the list of measured ranges must not be empty.
        widest = !widest || range.highestHz > widest->highestHz ? &range : widest;
    }
    if (const auto range = performer::tunedRange(voiceRate(sampleRate))) {
        message << "is outside the tuned range at " << sampleRate << " Hz";
        // Tells the user why the range differs from the one they would expect at their own rate;
        // it is left out when voice and render share a rate.
        if (range->sampleRate != sampleRate) {
            message << " (the voice running at " << range->sampleRate << " Hz)";
        }
        message << ", " << pitchRangeText(range->lowestHz, range->highestHz);
    } else {
        message << "cannot be tuned at " << sampleRate << " Hz: notes are tuned at " << ratesText(measured);
    }
    message << "; the piece's notes, " << pitchRangeText(lowestHz, highestHz) << ", ";
    if (!holding.empty()) {
        message << "are all in tune at " << ratesText(holding) << " (-r)";
    } else {
        // Reached when the notes span more than any measured rate can hold, so the best single
        // range is offered instead.
        message << "are in tune together at no rate: the highest tuned range, at " << widest->sampleRate
                << " Hz, is " << pitchRangeText(widest->lowestHz, widest->highestHz);
    }
    return message.str();
}

// A performance's actions at their frames, played through one performer over the render.
struct Timeline {
    // Something to do to the performer at one frame, such as a note, a setting or a MIDI message.
    struct Action {
        std::uint64_t frame;
        std::function<void(performer::Performer&)> apply;
    };
    std::vector<Action> actions;  // actions at equal frames apply in the order added

    // Frames may be added in any order, since play sorts them.
    void at(std::uint64_t frame, std::function<void(performer::Performer&)> apply)
    {
        actions.push_back({frame, std::move(apply)});
    }

    // Writes `frames` frames of the streams given; every setting change the performer
    // reports is appended to `changes`.
    void play(performer::Performer& p, std::uint32_t frames, performer::StreamBuffers out,
              std::vector<performer::SettingChange>& changes)
    {
        // The sort must be stable: it keeps the order of adding among actions at one frame, on
        // which addMidiStreams relies.
        std::stable_sort(actions.begin(), actions.end(),
                         [](const Action& a, const Action& b) { return a.frame < b.frame; });
        // Called for each stretch between actions: renders count frames into the buffers from
        // index from on.
        instrument::EventCursor cursor(frames, [&](std::uint32_t from, std::uint32_t count) {
            // A stream nobody wants stays null; adding the offset would turn it into a bad
            // address.
            const auto at = [from](float* stream) { return stream != nullptr ? stream + from : nullptr; };
            p.render(count, {at(out.airIn), at(out.modulation1), at(out.modulation2), at(out.lpCutoff)});
            // Gathered after each stretch and then cleared, so no change is reported twice.
            const auto reported = p.settingChanges();
            changes.insert(changes.end(), reported.begin(), reported.end());
            p.clearSettingChanges();
        });
        // An action at or after the end is never reached.
        for (auto action = actions.begin(); action != actions.end() && action->frame < frames; ++action) {
            // The streams are brought up to the action's frame with the state before it, and only
            // then is the action applied. Swapping the two lines would let a note sound ahead of
            // its time.
            cursor.advanceTo(static_cast<std::int64_t>(action->frame));
            action->apply(p);
        }
        // Renders what remains after the last action; with no action at all, that is the whole
        // length.
        cursor.finish();
    }
};

// The player text names who needs the stream and opens the message. The result refers into
// module.pins.
const harness::PinDescription& requireStream(const ModuleInfo& module, const char* name, const std::string& player)
{
    const auto* pin = findPin(module, name, isInputStream);
    if (!pin) {
        throw PatchError(player + " plays the stream \"" + name + "\", which this module does not have");
    }
    return *pin;
}

// A stream the performance plays may not also be given by the patch.
void refuseStream(const Patch& patch, const char* name, const std::string& player)
{
    // Without this the performance would silently overwrite the stream the patch gave.
    for (const auto& [given, signal] : patch.streams) {
        if (given == name) {
            throw PatchError("patch.streams.\"" + given + "\": this stream is played by " + player +
                             "; give either the stream or " + player);
        }
    }
}

// The tuning inputs at `frame`, as the notes see them: "LP Cutoff" and the two settings the rule uses.
void tuneAt(performer::Performer& p, const Patch& patch, const ModuleInfo& module, const std::vector<float>& cutoff,
            std::uint32_t frame)
{
    // The frame indexes the cutoff buffer directly, so callers must keep it below the buffer's
    // length.
    p.setLpCutoff(cutoff[frame]);
    // A default-built VoiceTuning supplies the value when neither the patch nor the pin's text has
    // one.
    p.setSetting(performer::Setting::HpCutoff,
                 static_cast<float>(settingAt(patch, module, kHpSetting, frame, performer::VoiceTuning{}.hpCutoffHz)));
    p.setSetting(performer::Setting::PitchCorrection,
                 static_cast<float>(settingAt(patch, module, kPitchCorrectionSetting, frame,
                                              performer::VoiceTuning{}.pitchCorrection)));
}

// The performer's starting state, from the same inputs tuneAt uses, so the first note finds the
// tuning already set. The frame must lie inside the cutoff buffer.
performer::PerformerConfig configAt(const Patch& patch, const ModuleInfo& module, const std::vector<float>& cutoff,
                                    std::uint32_t frame)
{
    performer::PerformerConfig config;
    config.sampleRate = patch.sampleRate;
    config.lpCutoff = cutoff[frame];
    config.hpCutoffHz = static_cast<float>(settingAt(patch, module, kHpSetting, frame, config.hpCutoffHz));
    config.pitchCorrection =
        static_cast<float>(settingAt(patch, module, kPitchCorrectionSetting, frame, config.pitchCorrection));
    return config;
}

// The patch's controls, breath curve and tuning files on a performer.
void applyPlaying(performer::Performer& p, const Patch& patch)
{
    // Applied in patch order, so the last value given for a control holds.
    for (const PatchControl& control : patch.controls) {
        p.setControl(control.control, control.value);
    }
    p.setBreathCurve(patch.breathCurve);
    // Without tuning files the performer keeps its own keys. Reading the files may throw
    // PatchError.
    if (const auto keys = patchKeyTable(patch)) {
        p.setKeyTable(*keys);
    }
}

// The notes of a patch through the performer: each note's pitch from its time on, the
// first one's also before it, so the voice never sweeps into it; the tuning takes
// "LP Cutoff" and the settings at each note's start.
void addNoteStreams(const Patch& patch, const ModuleInfo& module, std::uint32_t frames, harness::RenderPlan& plan)
{
    // Serves the module alone; notes for the instrument only pass through checkInstrumentNotes.
    // The patch must have at least one note and the render at least one frame, which planOf sees
    // to.
    const std::string player = "patch.notes";
    const auto& bore = requireStream(module, kBoreStream, player);
    const auto& jet = requireStream(module, kJetStream, player);
    refuseStream(patch, kBoreStream, "the notes");
    refuseStream(patch, kJetStream, "the notes");
    std::vector<std::size_t> order(patch.notes.size());
    // The outer pitches of the piece, found before the loop because its message has to name rates
    // that suit every note, not just the failing one.
    const auto [lowest, highest] = std::minmax_element(patch.notes.begin(), patch.notes.end(),
                                                       [](const PatchNote& a, const PatchNote& b) { return a.frequency < b.frequency; });
    // Fills the index list and checks every note, including those past the end of a shortened
    // render. Indexes are sorted instead of notes, so messages can name the position in the patch.
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        const PatchNote& note = patch.notes[i];
        if (!performer::isTuned(note.frequency, patch.sampleRate)) {
            std::ostringstream message;
            message << "patch.notes[" << i << "].pitch: " << note.written << " (" << note.frequency << " Hz) "
                    << whyUntuned(patch.sampleRate, lowest->frequency, highest->frequency, Player::Module);
            throw PatchError(message.str());
        }
    }
    // Held to the last frame because the result indexes the cutoff buffer. In a render of 1000
    // frames a note at frame 5000 reads index 999.
    const auto onset = [&](std::size_t i) { return std::min(patch.notes[i].at.frameAt(patch.sampleRate), frames - 1); };
    // Sorted by the real frame, not the held one, so notes past the end keep their order among
    // themselves.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return patch.notes[a].at.frameAt(patch.sampleRate) < patch.notes[b].at.frameAt(patch.sampleRate);
    });
    const auto* cutoffPin = findPin(module, kCutoffStream, isInputStream);
    // planOf has already stored the patch's cutoff or the player's constant. The zeros serve only
    // a module that lacks this stream.
    const std::vector<float> cutoff = cutoffPin && plan.inputs.count(cutoffPin->id)
                                          ? plan.inputs.at(cutoffPin->id)
                                          : std::vector<float>(frames, 0.0f);
    performer::PerformerConfig config = configAt(patch, module, cutoff, onset(order.front()));
    // The pitch before the first note; any other value would make the voice start elsewhere and
    // move into it.
    config.restFrequency = patch.notes[order.front()].frequency;
    // Unless the patch gives "LP Cutoff", the performer's plays: it closes for a leap down
    // and opens for a top note.
    const bool cutoffGiven = std::any_of(patch.streams.begin(), patch.streams.end(),
                                         [](const auto& stream) { return stream.first == kCutoffStream; });
    performer::Performer p(config);
    // Tells the performer whether the cutoff is the patch's or its own to move.
    p.setCutoffGiven(cutoffGiven);
    applyPlaying(p, patch);
    Timeline timeline;
    for (const std::size_t i : order) {
        // Tested on the real frame: the held one would crowd every late note onto the last frame.
        if (patch.notes[i].at.frameAt(patch.sampleRate) >= frames) {
            continue;
        }
        const std::uint32_t at = onset(i);
        // The index and frame are copied because they change with each pass of the loop. The rest
        // is captured by reference, which holds because the timeline is played before this
        // function returns.
        timeline.at(at, [&, i, at](performer::Performer& q) {
            // Before the pitch, since the note's delays are worked out from the tuning in force
            // when it starts.
            tuneAt(q, patch, module, cutoff, at);
            q.playPitch(patch.notes[i].frequency, patch.notes[i].expression);
        });
    }
    std::vector<float> boreStream(frames), jetStream(frames), cutoffStream(frames);
    std::vector<performer::SettingChange> ignored;  // the patch's own settings are its events
    timeline.play(p, frames,
                  {nullptr, boreStream.data(), jetStream.data(), cutoffPin && !cutoffGiven ? cutoffStream.data() : nullptr},
                  ignored);
    plan.inputs[bore.id] = std::move(boreStream);
    plan.inputs[jet.id] = std::move(jetStream);
    if (cutoffPin && !cutoffGiven) {
        // Replaces the constant planOf stored earlier, which has served its purpose as the tuning
        // input.
        plan.inputs[cutoffPin->id] = std::move(cutoffStream);
    }
}

// The patch's breath: its own, or for notes given neither a breath nor "Air In" the default.
std::optional<Signal> breathOf(const Patch& patch)
{
    // An explicit breath comes first. The result is empty for a patch with no notes and for one
    // that gives its own air, so neither gets a breath it did not ask for.
    if (patch.breath) {
        return patch.breath;
    }
    const bool airGiven = std::any_of(patch.streams.begin(), patch.streams.end(),
                                      [](const auto& stream) { return stream.first == kAirStream; });
    if (!patch.notes.empty() && !airGiven) {
        return Signal::constant(performer::kDefaultBreath);
    }
    return std::nullopt;
}

// The breath's samples, each held to 0 to 1 (a noise on it may stray past the ends);
// a level written outside 0 to 1, as a number or an envelope's point, is refused.
std::vector<float> breathSamples(const Signal& breath, double sampleRate, std::uint32_t frames)
{
    const auto refuse = [](double level, const std::string& where) {
        // Written as a negation so that NaN, which fails both comparisons, is refused as well.
        if (!(level >= 0.0 && level <= 1.0)) {
            std::ostringstream message;
            message << "patch.breath: " << level << where << " is outside 0 to 1";
            throw PatchError(message.str());
        }
    };
    // Only a plain number or an envelope is refused for leaving the range. A constant of 1.5 is an
    // error, while a sum that reaches 1.5 is held to 1 further down.
    if (breath.kind == Signal::Kind::Constant) {
        refuse(breath.value, "");
    }
    if (breath.kind == Signal::Kind::Envelope) {
        for (const Breakpoint& point : breath.points) {
            std::ostringstream where;
            where << " at " << point.time << " s";
            refuse(point.value, where.str());
        }
    }
    std::vector<float> stream;
    try {
        stream = renderSignal(breath, sampleRate, frames);
    } catch (const AudioFileError& error) {
        // Rethrown with the patch's key, so the user learns which entry named the audio file.
        throw PatchError(std::string("patch.breath: ") + error.what());
    }
    for (float& v : stream) {
        v = std::clamp(v, 0.0f, 1.0f);
    }
    return stream;
}

// "breath" 0..1 played across the voice's sounding band as "Air In".
void addBreathStream(const Patch& patch, const Signal& breath, const ModuleInfo& module, std::uint32_t frames,
                     harness::RenderPlan& plan)
{
    const auto& air = requireStream(module, kAirStream, "patch.breath");
    refuseStream(patch, kAirStream, "\"breath\"");
    std::vector<float> stream = breathSamples(breath, patch.sampleRate, frames);
    // Converts in place from the breath's 0 to 1 to the level the air stream takes.
    for (float& v : stream) {
        v = static_cast<float>(performer::airInForBreath(v));
    }
    plan.inputs[air.id] = std::move(stream);
}

// A MIDI song through the performer: "Air In", both delay streams and, unless the patch
// gives it, "LP Cutoff"; the patch's settings and those the controllers reach become
// value events at their frames.
void addMidiStreams(const Patch& patch, const MidiSong& song, const ModuleInfo& module, std::uint32_t frames,
                    harness::RenderPlan& plan, Player playedBy)
{
    // Used only to test the tuning. The streams below are still made at the patch's own rate, one
    // sample for each frame of the plan.
    const double voiceRate = playedBy == Player::Instrument
                                 ? patch.sampleRate * instrument::oversamplingFor(patch.sampleRate).factor
                                 : patch.sampleRate;
    const std::string player = song.origin.empty() ? "the MIDI file" : song.origin;
    // The song is the only source of notes and breath; a patch that brings either is refused
    // instead of mixed.
    if (!patch.notes.empty()) {
        throw PatchError("patch.notes: the MIDI file " + song.origin + " plays the notes; give notes or a MIDI file");
    }
    if (patch.breath) {
        throw PatchError("patch.breath: the MIDI file " + song.origin + " plays the breath; give breath or a MIDI file");
    }
    const auto& air = requireStream(module, kAirStream, player);
    const auto& bore = requireStream(module, kBoreStream, player);
    const auto& jet = requireStream(module, kJetStream, player);
    for (const char* name : {kAirStream, kBoreStream, kJetStream}) {
        refuseStream(patch, name, "the MIDI file");
    }
    // The keys as the patch's tuning maps them (a tuning message of the file may retune them later).
    performer::Performer mapped(configAt(patch, module, std::vector<float>(1, 0.0f), 0));
    applyPlaying(mapped, patch);
    std::optional<int> firstKey;
    // A note-on of velocity 0 is a note-off; an unmapped key plays nothing.
    const auto soundingHz = [&](const MidiMessage& m) {
        // The mask drops the channel, so 0x93 counts as a note-on like 0x90. Whatever is not a
        // sounding note gives NaN, which both loops below skip.
        return (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] != 0 ? mapped.keyHz(m.bytes[1])
                                                               : std::numeric_limits<double>::quiet_NaN();
    };
    // Starting values any real pitch replaces. Without a single sounding note they stay, but then
    // the second loop raises no message that would show them.
    double lowestHz = std::numeric_limits<double>::infinity();
    double highestHz = 0.0;
    for (const MidiMessage& m : song.messages) {
        if (const double hz = soundingHz(m); !std::isnan(hz)) {
            lowestHz = std::min(lowestHz, hz);
            highestHz = std::max(highestHz, hz);
        }
    }
    // A second pass, because the message for the first untuned note names the span of the whole
    // song.
    for (const MidiMessage& m : song.messages) {
        const double frequency = soundingHz(m);
        if (std::isnan(frequency)) {
            continue;
        }
        if (!performer::isTuned(frequency, voiceRate)) {
            std::ostringstream message;
            message << player << ": the note " << voice::keyName(m.bytes[1]) << " (key " << int{m.bytes[1]} << ", "
                    << frequency << " Hz) at " << m.seconds << " s "
                    << whyUntuned(patch.sampleRate, lowestHz, highestHz, playedBy);
            throw MidiError(message.str());
        }
        // Keeps the first sounding key in the order of the messages.
        firstKey = firstKey ? firstKey : std::optional<int>(m.bytes[1]);
    }
    const auto* cutoffPin = findPin(module, kCutoffStream, isInputStream);
    const bool cutoffGiven = std::any_of(patch.streams.begin(), patch.streams.end(),
                                         [](const auto& stream) { return stream.first == kCutoffStream; });
    const std::vector<float> cutoff = cutoffPin && plan.inputs.count(cutoffPin->id)
                                          ? plan.inputs.at(cutoffPin->id)
                                          : std::vector<float>(frames, static_cast<float>(voice::kPlayerLpCutoff));
    // Taken at frame 0, since later setting changes reach the performer through the timeline.
    performer::PerformerConfig config = configAt(patch, module, cutoff, 0);
    if (firstKey) {
        // As for a patch's notes, the voice waits at the first pitch; with no sounding note the
        // configuration's own rest pitch stays.
        config.restFrequency = mapped.keyHz(*firstKey);
    }
    performer::Performer p(config);
    p.setCutoffGiven(cutoffGiven);  // the performer's plays unless the patch gives one
    applyPlaying(p, patch);
    Timeline timeline;
    // Added before the messages, so when a setting and a controller fall on one frame the
    // controller has the last word. Settings the voice's vocabulary lacks are left to planOf,
    // which makes events of them.
    for (const PatchSetting& setting : patch.settings) {
        if (const auto known = voice::settingNamed(setting.name)) {
            timeline.at(setting.at.frameAt(patch.sampleRate),
                        [known, value = setting.value](performer::Performer& q) { q.setSetting(*known, value); });
        }
    }
    for (const MidiMessage& m : song.messages) {
        // The message is captured by reference, which holds because the song outlives this call.
        timeline.at(midiFrame(m.seconds, patch.sampleRate),
                    [&m](performer::Performer& q) { q.midiMessage(m.bytes.data(), static_cast<std::uint32_t>(m.bytes.size())); });
    }
    std::vector<float> airStream(frames), boreStream(frames), jetStream(frames), cutoffStream(frames);
    std::vector<performer::SettingChange> changes;
    // A null cutoff means the patch's own stream stays in the plan untouched.
    timeline.play(p, frames,
                  {airStream.data(), boreStream.data(), jetStream.data(), cutoffGiven ? nullptr : cutoffStream.data()},
                  changes);
    plan.inputs[air.id] = std::move(airStream);
    plan.inputs[bore.id] = std::move(boreStream);
    plan.inputs[jet.id] = std::move(jetStream);
    if (cutoffPin && !cutoffGiven) {
        plan.inputs[cutoffPin->id] = std::move(cutoffStream);
    }
    for (const performer::SettingChange& change : changes) {
        // A change to a setting this module has no pin for is dropped without a word.
        if (const auto* pin = findPin(module, voice::name(change.setting), isSetting)) {
            harness::RenderEvent event;
            event.frame = static_cast<std::uint32_t>(change.frame);
            event.pin = pin->id;
            // The event carries the float's bit pattern, not a converted number: 1.0 travels as
            // 0x3F800000.
            std::memcpy(&event.valueBits, &change.value, sizeof event.valueBits);
            plan.events.push_back(event);
        }
    }
}

// A patch's notes the instrument core plays (SongRender.h): every note in the range at
// the voice's rate, the breath inside 0 to 1, and none of the streams the performer plays given.
void checkInstrumentNotes(const Patch& patch, const ModuleInfo& module, std::uint32_t frames)
{
    // Only checks, and leaves the plan alone. It reports the same faults for the instrument that
    // addNoteStreams and addBreathStream find for the module.
    for (const char* name : {kAirStream, kBoreStream, kJetStream}) {
        requireStream(module, name, "patch.notes");
        refuseStream(patch, name, "the notes");
    }
    const double voiceRate = patch.sampleRate * instrument::oversamplingFor(patch.sampleRate).factor;
    const auto [lowest, highest] = std::minmax_element(patch.notes.begin(), patch.notes.end(),
                                                       [](const PatchNote& a, const PatchNote& b) { return a.frequency < b.frequency; });
    for (std::size_t i = 0; i < patch.notes.size(); ++i) {
        const PatchNote& note = patch.notes[i];
        if (!performer::isTuned(note.frequency, voiceRate)) {
            std::ostringstream message;
            message << "patch.notes[" << i << "].pitch: " << note.written << " (" << note.frequency << " Hz) "
                    << whyUntuned(patch.sampleRate, lowest->frequency, highest->frequency, Player::Instrument);
            throw PatchError(message.str());
        }
    }
    // Called for its exceptions; the samples are thrown away. A breath is sure to exist: planOf
    // calls this only with notes, and a patch with its own air was refused above, so breathOf
    // yields the patch's or the default.
    breathSamples(*breathOf(patch), patch.sampleRate, frames);
}

harness::RenderPlan planOf(const Patch& patch, const ModuleInfo& module, const MidiSong* song, Player player)
{
    // Must come first. It guarantees at least one frame, which the index of the last frame relies
    // on, and keeps the buffers below within the limit.
    if (const std::string fault = frameCountFault(patch.duration, patch.sampleRate); !fault.empty()) {
        throw PatchError("patch.duration: " + fault);
    }
    const std::uint32_t frames = patch.frames();
    harness::RenderPlan plan;
    plan.sampleRate = static_cast<float>(patch.sampleRate);
    plan.blockSize = patch.blockSize;
    plan.frames = frames;

    // Rendered before everything else, because the tuning reads the cutoff from the plan.
    for (const auto& [name, signal] : patch.streams) {
        const auto* pin = findPin(module, name, isInputStream);
        if (!pin) {
            throw PatchError("patch.streams: unknown input stream \"" + name + "\"; the module's input streams are " +
                             pinNames(module, isInputStream));
        }
        try {
            plan.inputs[pin->id] = renderSignal(signal, patch.sampleRate, frames);
        } catch (const AudioFileError& error) {
            throw PatchError("patch.streams.\"" + name + "\": " + error.what());
        }
    }
    // The pin's own default of 0 closes the filter and silences the voice.
    if (const auto* cutoff = findPin(module, kCutoffStream, isInputStream); cutoff && !plan.inputs.count(cutoff->id)) {
        // Set before the notes and the song, which tune themselves by it and then replace it with
        // the performer's own stream.
        plan.inputs[cutoff->id] = std::vector<float>(frames, static_cast<float>(voice::kPlayerLpCutoff));
    }
    // The instrument plays patch notes itself, so the plan gets only checks for them. A song, or
    // the module alone, needs the streams made here.
    if (!song && !patch.notes.empty() && player == Player::Instrument) {
        checkInstrumentNotes(patch, module, frames);
    } else {
        // A song gets no default breath, because it plays the air itself.
        if (const auto breath = song ? patch.breath : breathOf(patch)) {
            addBreathStream(patch, *breath, module, frames, plan);
        }
        if (song) {
            addMidiStreams(patch, *song, module, frames, plan, player);
        } else if (!patch.notes.empty()) {
            addNoteStreams(patch, module, frames, plan);
        }
    }

    for (std::size_t i = 0; i < patch.settings.size(); ++i) {
        const PatchSetting& setting = patch.settings[i];
        const auto* pin = findPin(module, setting.name, isSetting);
        // Unknown names are refused even for settings that would fall after the end or that a song
        // takes over.
        if (!pin) {
            throw PatchError("patch.settings[" + std::to_string(i) + "].name: unknown setting \"" + setting.name +
                             "\"; the module's settings are " + pinNames(module, isSetting));
        }
        const std::uint32_t frame = setting.at.frameAt(patch.sampleRate);
        if (song && voice::settingNamed(setting.name)) {
            continue;  // the performer reports it, with the controllers' changes
        }
        if (frame >= frames) {
            continue;  // after the end of this render
        }
        harness::RenderEvent event;
        event.frame = frame;
        event.pin = pin->id;
        std::memcpy(&event.valueBits, &setting.value, sizeof event.valueBits);
        plan.events.push_back(event);
    }
    // With a song the performer's events were added first and the patch's others after them, so
    // the list needs sorting. Stability keeps the patch's order for changes at one frame.
    std::stable_sort(plan.events.begin(), plan.events.end(),
                     [](const harness::RenderEvent& a, const harness::RenderEvent& b) { return a.frame < b.frame; });
    return plan;
}

// Walks a signal and the terms of its sums and products, adding one warning for each audio file
// shorter than the render.
void addFileWarnings(const std::string& where, const Signal& signal, double renderSeconds,
                     std::vector<std::string>& warnings)
{
    if (signal.kind == Signal::Kind::Samples && signal.samplesRate > 0.0) {
        // The file's length at its own rate: 88200 samples at 44100 Hz last 2 s, which is too
        // short for a render of 4 s. The rate was tested above, so this never divides by zero.
        const double seconds = static_cast<double>(signal.samples.size()) / signal.samplesRate;
        if (seconds < renderSeconds) {
            // Holds only the fixed words and two numbers. The path can be of any length, so it is
            // joined on outside the buffer.
            char text[160];
            std::snprintf(text, sizeof text, " lasts %.3f s, the render %.3f s: the stream is 0 after the file ends",
                          seconds, renderSeconds);
            warnings.push_back(where + ": audio file " + signal.source + text);
        }
    }
    for (const Signal& term : signal.terms) {
        addFileWarnings(where, term, renderSeconds, warnings);
    }
}

}  // namespace

// Returns empty text when the length fits. The caller adds the prefix, so the command can blame an
// option where planOf blames the patch.
std::string frameCountFault(double seconds, double sampleRate)
{
    // Kept as a double until it is compared, so an enormous length cannot overflow an integer
    // type.
    const double frames = std::round(seconds * sampleRate);
    std::ostringstream fault;
    fault << seconds << " s at " << sampleRate << " Hz ";
    if (frames < 1.0) {
        fault << "gives no frame to render";
    } else if (frames > harness::kMaxRenderFrames) {
        // Rounded down to whole milliseconds so that the suggested length fits. A limit of 1000000
        // frames at 44100 Hz would be 22.6757 s, shown as 22.675; rounding up would name a length
        // that fails again.
        const double longest = std::floor(harness::kMaxRenderFrames / sampleRate * 1000.0) / 1000.0;
        fault << "is " << std::llround(frames) << " frames, more than the " << harness::kMaxRenderFrames
              << " frames one render holds; at " << sampleRate << " Hz a render lasts at most " << longest << " s";
    } else {
        return "";
    }
    return fault.str();
}

std::vector<std::string> streamWarnings(const Patch& patch)
{
    std::vector<std::string> warnings;
    // Uses the final length and rate, so call it after all overrides are applied.
    const double seconds = static_cast<double>(patch.frames()) / patch.sampleRate;
    for (const auto& [name, signal] : patch.streams) {
        addFileWarnings("patch.streams.\"" + name + "\"", signal, seconds, warnings);
    }
    if (patch.breath) {
        addFileWarnings("patch.breath", *patch.breath, seconds, warnings);
    }
    return warnings;
}

// Either file alone is enough; nullopt means the patch names neither. File errors become
// PatchError, so buildPlan can put the patch's name in front.
std::optional<performer::KeyTable> patchKeyTable(const Patch& patch)
{
    if (!patch.scl && !patch.kbm) {
        return std::nullopt;
    }
    try {
        return readKeyTable(patch.scl, patch.kbm);
    } catch (const TuningFileError& error) {
        throw PatchError(error.what());
    }
}

// Adds the patch's origin to its errors. MidiError passes through unchanged, because its messages
// already name the MIDI file.
harness::RenderPlan buildPlan(const Patch& patch, const ModuleInfo& module, const MidiSong* song, Player player)
{
    try {
        return planOf(patch, module, song, player);
    } catch (const PatchError& error) {
        if (patch.origin.empty()) {
            throw;
        }
        throw PatchError(patch.origin + ": " + error.what());
    }
}

// Copies the samples, one channel for each output pin, in the order the result holds them.
std::vector<std::vector<float>> outputChannels(const harness::RenderResult& result)
{
    std::vector<std::vector<float>> channels;
    for (const auto& [pin, samples] : result.outputs) {
        channels.push_back(samples);
    }
    return channels;
}

// The breath level for each frame, with the same default and the same checks as the plan; a patch
// without breath gives zeros.
std::vector<float> patchBreath(const Patch& patch, std::uint32_t frames)
{
    const auto breath = breathOf(patch);
    return breath ? breathSamples(*breath, patch.sampleRate, frames) : std::vector<float>(frames, 0.0f);
}

// A patch that gives its own air keeps to the module, because the instrument plays that stream
// itself and checkInstrumentNotes would refuse it.
bool playsNotesThroughInstrument(const Patch& patch)
{
    return !patch.notes.empty() && std::none_of(patch.streams.begin(), patch.streams.end(), [](const auto& stream) {
        return stream.first == kAirStream;
    });
}

void applyBreathLoudness(const Patch& patch, std::vector<std::vector<float>>& channels)
{
    const auto breath = breathOf(patch);
    // Without a breath there is no level to follow, so the samples stay as the module made them
    // and the gain is not applied either.
    if (!breath || channels.empty()) {
        return;
    }
    // Sized by the first channel and indexed for all, so no channel may be longer than the first.
    const std::vector<float> level =
        breathSamples(*breath, patch.sampleRate, static_cast<std::uint32_t>(channels.front().size()));
    double decibels = performer::controlInfo(performer::Control::OutputGain).defaultValue;
    for (const PatchControl& control : patch.controls) {
        // The last output gain in the list wins, which is how the command line's value replaces
        // the patch's; with none the control's default holds.
        decibels = control.control == performer::Control::OutputGain ? control.value : decibels;
    }
    const double gain = instrument::gainOfDecibels(decibels);
    for (std::vector<float>& channel : channels) {
        for (std::size_t i = 0; i < channel.size(); ++i) {
            // Each sample is scaled by the loudness of the breath at its own frame and by the one
            // gain for the whole render.
            channel[i] = static_cast<float>(channel[i] * performer::loudnessForLevel(level[i]) * gain);
        }
    }
}

}  // namespace windbore_host
