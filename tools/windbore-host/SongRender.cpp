#include "SongRender.h"

#include <algorithm>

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

}  // namespace

harness::RenderResult playSong(const ModuleTarget& target, const Patch& patch, const MidiSong& midi,
                               const harness::RenderPlan& plan, const ModuleInfo& module,
                               const std::function<void(std::uint32_t framesDone)>& onBlock)
{
    const song::SongPlan s = songPlanOf(patch, midi, plan, module);
    if (target.windowsDll) {
        return harness::answerThroughBridge(target.bridge, target.path, song::encodeSong(s));
    }
    harness::RenderResult result;
    result.outputs[voice::id(voice::Pin::Output)] =
        song::playSong(harness::ModuleLibrary::loadOrThrow(target.path)->mainEntry(), s, onBlock);
    return result;
}

}  // namespace windbore_host
