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
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "Ports.h"
#include "SeExport.h"
#include "Tuning.h"
#include "VoiceHost.h"

namespace lv2plugin {

namespace {

class Instrument {
public:
    Instrument(double sampleRate, LV2_URID midiEvent) : m_sampleRate(sampleRate), m_midiEvent(midiEvent) {}

    void connect(std::uint32_t port, void* data)
    {
        if (port < kPortCount) {
            m_ports[port] = data;
        }
    }

    // A fresh voice: what the previous activation played is gone.
    void activate()
    {
        m_voice.reset();
        m_voice = std::make_unique<VoiceHost>(&seModuleMain, static_cast<float>(m_sampleRate));
    }

    void deactivate() { m_voice.reset(); }

    void run(std::uint32_t frames);

private:
    float control(Port port) const { return *static_cast<const float*>(m_ports[port]); }
    void applyControls();
    void renderUntil(std::uint32_t frame, float* out);
    void playMidi(const std::uint8_t* bytes, std::uint32_t size);

    double m_sampleRate;
    LV2_URID m_midiEvent;
    void* m_ports[kPortCount] = {};
    std::unique_ptr<VoiceHost> m_voice;
    std::uint32_t m_position = 0;  // frames of this run already rendered

    // Fixed note until the shared performer drives the streams.
    int m_key = -1;
};

void Instrument::run(std::uint32_t frames)
{
    auto* out = static_cast<float*>(m_ports[kPortOutput]);
    if (m_voice == nullptr) {
        std::fill_n(out, frames, 0.0f);
        return;
    }
    m_position = 0;
    applyControls();
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(m_ports[kPortMidiIn]);
    if (sequence != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != m_midiEvent) {
                continue;
            }
            // Out-of-order or out-of-range stamps are played at the latest frame reached.
            const auto stamp = static_cast<std::uint32_t>(std::clamp<std::int64_t>(event->time.frames, 0, frames));
            renderUntil(std::max(stamp, m_position), out);
            playMidi(static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)), event->body.size);
        }
    }
    renderUntil(frames, out);
}

void Instrument::applyControls()
{
    m_voice->changeSetting(Setting::HpCutoff, control(kPortHpCutoff));
    m_voice->changeSetting(Setting::PitchCorrection, control(kPortPitchCorrection));
    m_voice->changeSetting(Setting::FeedbackLevel, control(kPortFeedbackLevel));
}

void Instrument::playMidi(const std::uint8_t* bytes, std::uint32_t size)
{
    if (size < 3) {
        return;
    }
    const std::uint8_t status = bytes[0] & 0xF0;
    if (status == 0x90 && bytes[2] != 0) {
        m_key = bytes[1];
    } else if ((status == 0x80 || status == 0x90) && bytes[1] == m_key) {
        m_key = -1;
    }
}

void Instrument::renderUntil(std::uint32_t frame, float* out)
{
    while (m_position < frame) {
        const auto chunk = static_cast<int>(std::min<std::uint32_t>(frame - m_position, VoiceHost::kChunkFrames));
        const float lp = control(kPortLpCutoff) / 10000.0f;
        performer::VoiceTuning tuning;
        tuning.sampleRate = m_sampleRate;
        tuning.lpCutoffHz = control(kPortLpCutoff);
        tuning.hpCutoffHz = m_voice->setting(Setting::HpCutoff);
        tuning.pitchCorrection = m_voice->setting(Setting::PitchCorrection);
        const double hz = 440.0 * std::exp2((m_key - 69) / 12.0);
        const auto delays = performer::delayStreamsFor(hz, tuning);
        std::fill_n(m_voice->input(Stream::AirIn), chunk, m_key >= 0 ? 0.09f * control(kPortBreath) : 0.0f);
        std::fill_n(m_voice->input(Stream::Modulation1), chunk, delays.modulation1);
        std::fill_n(m_voice->input(Stream::Modulation2), chunk, delays.modulation2);
        std::fill_n(m_voice->input(Stream::LpCutoff), chunk, lp);
        m_voice->process(chunk);
        std::copy_n(m_voice->output(), chunk, out + m_position);
        m_position += static_cast<std::uint32_t>(chunk);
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
        // The voice exists from here on, so that a host that runs without activating still gets sound.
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
        instrument(handle)->deactivate();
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
