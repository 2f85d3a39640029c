#include "SongRender.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "EventCursor.h"
#include "Instrument.h"
#include "RenderSetup.h"
#include "VoiceVocabulary.h"

namespace windbore_host {

namespace {

struct TimedEvent {
    std::uint64_t frame;
    std::variant<const MidiMessage*, const PatchSetting*> what;
};

// The patch's settings and the song's messages in frame order; at equal frames the settings first.
std::vector<TimedEvent> eventsOf(const Patch& patch, const MidiSong& song)
{
    std::vector<TimedEvent> events;
    for (const PatchSetting& setting : patch.settings) {
        events.push_back({setting.at.frameAt(patch.sampleRate), &setting});
    }
    for (const MidiMessage& m : song.messages) {
        events.push_back({midiFrame(m.seconds, patch.sampleRate), &m});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    return events;
}

void apply(instrument::Instrument& core, const TimedEvent& event)
{
    if (const auto* const* m = std::get_if<const MidiMessage*>(&event.what)) {
        core.playMidi((*m)->bytes.data(), static_cast<std::uint32_t>((*m)->bytes.size()));
    } else if (const auto setting = voice::settingNamed(std::get<const PatchSetting*>(event.what)->name)) {
        core.setSetting(*setting, static_cast<float>(std::get<const PatchSetting*>(event.what)->value));
    }
}

}  // namespace

harness::RenderResult playSong(const harness::ModuleLibrary& library, const Patch& patch, const MidiSong& song,
                               const harness::RenderPlan& plan, const ModuleInfo& module,
                               const std::function<void(std::uint32_t framesDone)>& onBlock)
{
    instrument::Instrument core(library.mainEntry(), patch.sampleRate);
    for (const PatchControl& control : patch.controls) {
        core.setPlayingControl(control.control, control.value);
    }
    core.setBreathCurve(patch.breathCurve);
    if (const auto keys = patchKeyTable(patch)) {
        core.setKeyTable(*keys);
    }
    // The decimator's delay taken out: latency() frames more are rendered and the
    // first latency() dropped, so that a note-on at t sounds at t.
    const std::uint32_t late = core.latency();
    const std::uint32_t frames = plan.frames + late;
    std::vector<float> givenCutoff;
    const float* lpCutoff = nullptr;
    const auto pin = std::find_if(module.pins.begin(), module.pins.end(), [](const harness::PinDescription& p) {
        return p.isInputStream() && p.name == voice::name(voice::Stream::LpCutoff);
    });
    const auto given = pin != module.pins.end() ? plan.inputs.find(pin->id) : plan.inputs.end();
    if (given != plan.inputs.end() && std::any_of(patch.streams.begin(), patch.streams.end(), [](const auto& s) {
            return s.first == voice::name(voice::Stream::LpCutoff);
        })) {
        givenCutoff = given->second;
        givenCutoff.resize(frames, givenCutoff.empty() ? 0.0f : givenCutoff.back());
        lpCutoff = givenCutoff.data();
        // The tuning follows the given cutoff as it stands at the start.
        core.setControl(instrument::Control::LpCutoff, static_cast<float>(voice::lpCutoffHz(lpCutoff[0])));
    }
    const std::vector<TimedEvent> events = eventsOf(patch, song);
    std::vector<float> out(frames);
    const auto block = static_cast<std::uint32_t>(plan.blockSize);
    std::size_t next = 0;
    for (std::uint32_t start = 0; start < frames;) {
        const std::uint32_t end = start + std::min(block, frames - start);
        instrument::EventCursor cursor(end - start, [&](std::uint32_t from, std::uint32_t count) {
            const std::uint32_t at = start + from;
            core.render(out.data() + at, count, lpCutoff ? lpCutoff + at : nullptr);
        });
        for (; next < events.size() && events[next].frame < end; ++next) {
            cursor.advanceTo(static_cast<std::int64_t>(events[next].frame) - start);
            apply(core, events[next]);
        }
        cursor.finish();
        core.refreshSpare();
        start = end;
        if (onBlock) {
            onBlock(std::min(start, plan.frames));
        }
    }
    out.erase(out.begin(), out.begin() + late);
    harness::RenderResult result;
    result.outputs[voice::id(voice::Pin::Output)] = std::move(out);
    return result;
}

}  // namespace windbore_host
