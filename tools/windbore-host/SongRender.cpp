#include "SongRender.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "ModuleLibrary.h"
#include "RenderSetup.h"
#include "SongPlan.h"
#include "VoiceVocabulary.h"
#include "WineBridge.h"

namespace windbore_host {

namespace {

// A patch's breath reaches the performer this often, at any rate (a song of 300 s at
// 192 kHz stays within the events the bridge takes).
constexpr double kBreathUpdatesPerSecond = 1500.0;
constexpr int kNoteVelocity = 127;             // a patch's notes: the breath alone sets their loudness

// The keys a patch's notes play: each note's frequency on the key nearest it (or the
// next free one), exactly; the other keys as the patch's tuning maps them.
struct NoteKeys {
    performer::KeyTable table;
    std::vector<int> keyOfNote;  // per patch note
};

NoteKeys noteKeysOf(const Patch& patch)
{
    NoteKeys keys{patchKeyTable(patch).value_or(performer::KeyTable::equalTemperament()), {}};
    std::vector<double> taken(128, 0.0);  // the frequency a key was given, or 0
    for (const PatchNote& note : patch.notes) {
        const int nearest = std::clamp(static_cast<int>(std::lround(69.0 + 12.0 * std::log2(note.frequency / 440.0))), 0, 127);
        int key = -1;
        for (int step = 0; step < 128 && key < 0; ++step) {
            for (const int candidate : {nearest + step, nearest - step}) {
                if (key < 0 && candidate >= 0 && candidate < 128 &&
                    (taken[static_cast<std::size_t>(candidate)] == 0.0 ||
                     taken[static_cast<std::size_t>(candidate)] == note.frequency)) {
                    key = candidate;
                }
            }
        }
        if (key < 0) {
            throw PatchError("patch.notes: more than 128 different pitches");
        }
        taken[static_cast<std::size_t>(key)] = note.frequency;
        keys.table.hz[static_cast<std::size_t>(key)] = note.frequency;
        keys.table.mapped[static_cast<std::size_t>(key)] = true;
        keys.keyOfNote.push_back(key);
    }
    return keys;
}

// A patch's breath as the breath controller's level kBreathUpdatesPerSecond times a
// second where it moves, and its notes as a legato line of keys (each note from its time to the next,
// the last to the end), each with its expression.
void addNoteEvents(const Patch& patch, const NoteKeys& keys, std::uint32_t frames, std::vector<song::SongEvent>& events)
{
    const std::vector<float> breath = patchBreath(patch, frames);
    const auto every = static_cast<std::uint32_t>(std::max(1L, std::lround(patch.sampleRate / kBreathUpdatesPerSecond)));
    for (std::uint32_t frame = 0; frame < frames; frame += every) {
        if (frame == 0 || breath[frame] != breath[frame - every]) {
            song::SongEvent event{frame, {}};
            event.control = static_cast<std::uint8_t>(performer::Control::Breath);
            event.level = breath[frame];
            events.push_back(event);
        }
    }
    std::vector<std::size_t> order(patch.notes.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return patch.notes[a].at.frameAt(patch.sampleRate) < patch.notes[b].at.frameAt(patch.sampleRate);
    });
    int sounding = -1;
    for (const std::size_t i : order) {
        const std::uint32_t at = patch.notes[i].at.frameAt(patch.sampleRate);
        if (at >= frames) {
            break;
        }
        const auto key = static_cast<std::uint8_t>(keys.keyOfNote[i]);
        // A new key before the old one is let go, a legato change; the same key again is let go and struck.
        if (sounding == key) {
            events.push_back({at, {0x80, key, 0}});
        }
        song::SongEvent strike{at, {0x90, key, kNoteVelocity}};
        strike.expression = patch.notes[i].expression;
        events.push_back(strike);
        if (sounding >= 0 && sounding != key) {
            events.push_back({at, {0x80, static_cast<std::uint8_t>(sounding), 0}});
        }
        sounding = key;
    }
}

// The patch's settings and the song's messages (a MIDI file's, or the patch's notes)
// in frame order; at equal frames the settings first.
std::vector<song::SongEvent> eventsOf(const Patch& patch, const MidiSong* midi, const NoteKeys* keys,
                                      std::uint32_t frames)
{
    std::vector<song::SongEvent> events;
    for (const PatchSetting& setting : patch.settings) {
        if (const auto known = voice::settingNamed(setting.name)) {
            events.push_back({setting.at.frameAt(patch.sampleRate), {}, static_cast<std::uint8_t>(voice::index(*known)),
                              static_cast<float>(setting.value)});
        }
    }
    if (midi) {
        for (const MidiMessage& m : midi->messages) {
            events.push_back({static_cast<std::uint32_t>(midiFrame(m.seconds, patch.sampleRate)), m.bytes});
        }
    } else {
        addNoteEvents(patch, *keys, frames, events);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const song::SongEvent& a, const song::SongEvent& b) { return a.frame < b.frame; });
    return events;
}

song::SongPlan songPlanOf(const Patch& patch, const MidiSong* midi, const harness::RenderPlan& plan,
                          const ModuleInfo& module)
{
    song::SongPlan s;
    std::optional<NoteKeys> keys;
    if (!midi) {
        keys = noteKeysOf(patch);
        s.controls.emplace_back(static_cast<std::uint8_t>(performer::Control::BreathSource),
                                static_cast<double>(performer::BreathSource::Cc2));
    }
    s.sampleRate = patch.sampleRate;
    s.frames = plan.frames;
    s.blockSize = static_cast<std::uint32_t>(plan.blockSize);
    for (const PatchControl& control : patch.controls) {
        s.controls.emplace_back(static_cast<std::uint8_t>(control.control), control.value);
    }
    s.breathCurve = patch.breathCurve;
    s.keys = keys ? std::optional<performer::KeyTable>(keys->table) : patchKeyTable(patch);
    const auto pin = std::find_if(module.pins.begin(), module.pins.end(), [](const harness::PinDescription& p) {
        return p.isInputStream() && p.name == voice::name(voice::Stream::LpCutoff);
    });
    const auto given = pin != module.pins.end() ? plan.inputs.find(pin->id) : plan.inputs.end();
    if (given != plan.inputs.end() && std::any_of(patch.streams.begin(), patch.streams.end(), [](const auto& stream) {
            return stream.first == voice::name(voice::Stream::LpCutoff);
        })) {
        s.lpCutoff = given->second;
    }
    s.events = eventsOf(patch, midi, keys ? &*keys : nullptr, plan.frames);
    return s;
}

// "song.mid: at 1.500 s D7 (key 98) is bent to 2489.02 Hz, above the range (up to 2349.32 Hz): it plays at 2349.32 Hz"
std::string clampWarning(const std::string& origin, const performer::PitchClamp& clamp, double sampleRate)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << origin << ": at " << static_cast<double>(clamp.frame) / sampleRate
         << " s " << std::setprecision(2);
    if (clamp.key >= 0) {
        text << voice::keyName(clamp.key) << " (key " << clamp.key << ")";
    } else {
        text << "the note";
    }
    const bool above = clamp.wantedHz > clamp.playedHz;
    text << " is bent to " << clamp.wantedHz << " Hz, " << (above ? "above" : "below") << " the range ("
         << (above ? "up to " : "down to ") << clamp.playedHz << " Hz): it plays at " << clamp.playedHz << " Hz";
    return text.str();
}

}  // namespace

harness::RenderResult playSong(const ModuleTarget& target, const Patch& patch, const MidiSong* midi,
                               const harness::RenderPlan& plan, const ModuleInfo& module,
                               const std::function<void(std::uint32_t framesDone)>& onBlock,
                               std::vector<std::string>& warnings)
{
    const song::SongPlan s = songPlanOf(patch, midi, plan, module);
    if (target.windowsDll) {
        return harness::answerThroughBridge(target.bridge, target.path, song::encodeSong(s));
    }
    std::vector<performer::PitchClamp> clamps;
    harness::RenderResult result;
    result.outputs[voice::id(voice::Pin::Output)] =
        song::playSong(harness::ModuleLibrary::loadOrThrow(target.path)->mainEntry(), s, onBlock, &clamps);
    for (const performer::PitchClamp& clamp : clamps) {
        warnings.push_back(clampWarning(midi ? midi->origin : patch.origin, clamp, patch.sampleRate));
    }
    return result;
}

}  // namespace windbore_host
