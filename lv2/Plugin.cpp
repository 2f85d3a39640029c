// The LV2 instrument: MIDI in, the voice's sound out. Each run is cut at the
// frames of its MIDI events and at the voice's chunk size; the performer turns
// the events into the voice's streams and settings, and VoiceHost plays them
// through the voice's binary interface. instantiate and activate allocate;
// run allocates nothing, takes no lock and makes no system call.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Ports.h"
#include "Performer.h"
#include "VoiceEntry.h"
#include "VoiceHost.h"

namespace lv2plugin {

namespace {

Setting voiceSetting(performer::Setting setting)
{
    switch (setting) {
    case performer::Setting::HpCutoff: return Setting::HpCutoff;
    case performer::Setting::PitchCorrection: return Setting::PitchCorrection;
    case performer::Setting::FeedbackLevel: break;
    }
    return Setting::FeedbackLevel;
}

class Instrument {
public:
    Instrument(double hostRate, LV2_URID midiEventType) : sampleRate(hostRate), midiEvent(midiEventType) {}

    void connect(std::uint32_t port, void* data)
    {
        if (port < kPortCount) {
            ports[port] = data;
        }
    }

    // A fresh voice and performer unless nothing has been played since the last.
    void activate();
    void run(std::uint32_t frames);

private:
    float control(Port port) const;
    bool changed(Port port);
    void applyControls();
    void playMidi(const std::uint8_t* bytes, std::uint32_t size);
    void sendSettingChanges();
    void renderUntil(std::uint32_t frame, float* out);

    double sampleRate;
    LV2_URID midiEvent;
    void* ports[kPortCount] = {};
    std::unique_ptr<VoiceHost> voice;
    std::optional<performer::Performer> performer;
    // The control values last applied; a port acts only when its value changes, so a
    // controller that moved the same parameter keeps its value until then.
    float applied[kPortCount] = {};
    std::uint32_t position = 0;  // frames of this run already rendered
    bool fresh = false;          // no run since the voice was made
};

void Instrument::activate()
{
    if (voice != nullptr && fresh) {
        return;
    }
    voice.reset();
    voice = std::make_unique<VoiceHost>(&windbore_main, static_cast<float>(sampleRate));
    performer::PerformerConfig config;
    config.sampleRate = sampleRate;
    config.hpCutoffHz = voice->setting(Setting::HpCutoff);
    config.pitchCorrection = voice->setting(Setting::PitchCorrection);
    performer.emplace(config);
    fresh = true;
    // What the performer and the voice start with, in the ports' units.
    applied[kPortBreath] = 1.0f;
    applied[kPortVibrato] = 0.0f;
    applied[kPortVibratoRate] = static_cast<float>(config.modWheelVibratoHz);
    applied[kPortLpCutoff] = config.lpCutoff * 10000.0f;
    applied[kPortHpCutoff] = voice->setting(Setting::HpCutoff);
    applied[kPortPitchCorrection] = voice->setting(Setting::PitchCorrection);
    applied[kPortFeedbackLevel] = voice->setting(Setting::FeedbackLevel);
}

void Instrument::run(std::uint32_t frames)
{
    auto* out = static_cast<float*>(ports[kPortOutput]);
    fresh = false;
    if (voice == nullptr) {
        std::fill_n(out, frames, 0.0f);
        return;
    }
    position = 0;
    applyControls();
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(ports[kPortMidiIn]);
    if (sequence != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != midiEvent) {
                continue;
            }
            // Out-of-order or out-of-range stamps are played at the latest frame reached.
            const auto stamp = static_cast<std::uint32_t>(std::clamp<std::int64_t>(event->time.frames, 0, frames));
            renderUntil(std::max(stamp, position), out);
            playMidi(static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)), event->body.size);
        }
    }
    renderUntil(frames, out);
}

// A value outside the port's declared range, or not a number, plays as the nearer end (NaN as the minimum).
float Instrument::control(Port port) const
{
    const float value = *static_cast<const float*>(ports[port]);
    const ControlRange& range = kControlRanges[port];
    return value >= range.minimum ? std::min(value, range.maximum) : range.minimum;
}

bool Instrument::changed(Port port)
{
    const float value = control(port);
    if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(applied[port])) {
        return false;
    }
    applied[port] = value;
    return true;
}

void Instrument::applyControls()
{
    performer::Performer& p = *performer;
    if (changed(kPortBreath)) {
        p.setBreath(control(kPortBreath));
    }
    if (changed(kPortVibrato)) {
        p.setModWheel(control(kPortVibrato) / performer::kModWheelVibratoCents);
    }
    if (changed(kPortVibratoRate)) {
        p.setVibratoRate(control(kPortVibratoRate));
    }
    if (changed(kPortLpCutoff)) {
        p.setLpCutoff(control(kPortLpCutoff) / 10000.0f);
    }
    if (changed(kPortHpCutoff)) {
        p.setSetting(performer::Setting::HpCutoff, control(kPortHpCutoff));
    }
    if (changed(kPortPitchCorrection)) {
        p.setSetting(performer::Setting::PitchCorrection, control(kPortPitchCorrection));
    }
    if (changed(kPortFeedbackLevel)) {
        p.setSetting(performer::Setting::FeedbackLevel, control(kPortFeedbackLevel));
    }
    sendSettingChanges();
}

// Any channel: the instrument is monophonic and omni.
void Instrument::playMidi(const std::uint8_t* bytes, std::uint32_t size)
{
    performer->midiMessage(bytes, size);
    sendSettingChanges();
}

// The performer's setting changes stand at its current frame, which is the voice's next frame.
void Instrument::sendSettingChanges()
{
    for (const performer::SettingChange& change : performer->settingChanges()) {
        voice->changeSetting(voiceSetting(change.setting), change.value);
    }
    performer->clearSettingChanges();
}

void Instrument::renderUntil(std::uint32_t frame, float* out)
{
    while (position < frame) {
        const auto chunk = std::min<std::uint32_t>(frame - position, VoiceHost::kChunkFrames);
        performer->render(chunk, {voice->input(Stream::AirIn), voice->input(Stream::Modulation1),
                                    voice->input(Stream::Modulation2), voice->input(Stream::LpCutoff)});
        voice->process(static_cast<int>(chunk));
        std::copy_n(voice->output(), chunk, out + position);
        position += chunk;
    }
}

const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri)
{
    for (; features != nullptr && *features != nullptr; ++features) {
        if (std::string_view((*features)->URI) == uri) {
            return *features;
        }
    }
    return nullptr;
}

Instrument* instrument(LV2_Handle handle)
{
    return static_cast<Instrument*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    const LV2_Feature* map = findFeature(features, LV2_URID__map);
    if (map == nullptr || map->data == nullptr) {
        return nullptr;
    }
    auto* urids = static_cast<LV2_URID_Map*>(map->data);
    try {
        auto plugin = std::make_unique<Instrument>(sampleRate, urids->map(urids->handle, LV2_MIDI__MidiEvent));
        // The voice is made here, where a failure can still be reported; activate then finds it fresh.
        plugin->activate();
        return plugin.release();
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data)
{
    instrument(handle)->connect(port, data);
}

void activate(LV2_Handle handle)
{
    try {
        instrument(handle)->activate();
    } catch (...) {
        // Without memory for a new voice the instrument stays silent (run checks).
    }
}

void run(LV2_Handle handle, std::uint32_t frames)
{
    instrument(handle)->run(frames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle)
{
    delete instrument(handle);
}

const void* extensionData(const char*)
{
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup,
                                    extensionData};

}  // namespace

}  // namespace lv2plugin

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index == 0 ? &lv2plugin::kDescriptor : nullptr;
}
