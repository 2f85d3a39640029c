#include "SongRender.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "ModuleLibrary.h"
#include "RenderSetup.h"
#include "SongPlan.h"
#include "VoiceVocabulary.h"
#include "WineBridge.h"

namespace windbore_host {

namespace {

// The patch's settings and the song's messages in frame order; at equal frames the settings first.
std::vector<song::SongEvent> eventsOf(const Patch& patch, const MidiSong& midi)
{
    std::vector<song::SongEvent> events;
    for (const PatchSetting& setting : patch.settings) {
        if (const auto known = voice::settingNamed(setting.name)) {
            events.push_back({setting.at.frameAt(patch.sampleRate), {}, static_cast<std::uint8_t>(voice::index(*known)),
                              static_cast<float>(setting.value)});
        }
    }
    for (const MidiMessage& m : midi.messages) {
        events.push_back({static_cast<std::uint32_t>(midiFrame(m.seconds, patch.sampleRate)), m.bytes});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const song::SongEvent& a, const song::SongEvent& b) { return a.frame < b.frame; });
    return events;
}

song::SongPlan songPlanOf(const Patch& patch, const MidiSong& midi, const harness::RenderPlan& plan,
                          const ModuleInfo& module)
{
    song::SongPlan s;
    s.sampleRate = patch.sampleRate;
    s.frames = plan.frames;
    s.blockSize = static_cast<std::uint32_t>(plan.blockSize);
    for (const PatchControl& control : patch.controls) {
        s.controls.emplace_back(static_cast<std::uint8_t>(control.control), control.value);
    }
    s.breathCurve = patch.breathCurve;
    s.keys = patchKeyTable(patch);
    const auto pin = std::find_if(module.pins.begin(), module.pins.end(), [](const harness::PinDescription& p) {
        return p.isInputStream() && p.name == voice::name(voice::Stream::LpCutoff);
    });
    const auto given = pin != module.pins.end() ? plan.inputs.find(pin->id) : plan.inputs.end();
    if (given != plan.inputs.end() && std::any_of(patch.streams.begin(), patch.streams.end(), [](const auto& stream) {
            return stream.first == voice::name(voice::Stream::LpCutoff);
        })) {
        s.lpCutoff = given->second;
    }
    s.events = eventsOf(patch, midi);
    return s;
}

// "song.mid: at 1.500 s D7 (key 98) is bent to 2489.02 Hz, above the range (up to 2349.32 Hz): it plays at 2349.32 Hz"
std::string clampWarning(const MidiSong& midi, const performer::PitchClamp& clamp, double sampleRate)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << midi.origin << ": at " << static_cast<double>(clamp.frame) / sampleRate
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

harness::RenderResult playSong(const ModuleTarget& target, const Patch& patch, const MidiSong& midi,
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
        warnings.push_back(clampWarning(midi, clamp, patch.sampleRate));
    }
    return result;
}

}  // namespace windbore_host
