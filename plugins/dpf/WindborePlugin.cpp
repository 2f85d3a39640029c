// The instrument as one DPF plug-in class, from which DPF makes the CLAP, the VST3
// and the JACK standalone. Parameters apply at the block's start, MIDI at its frame;
// the performer turns both into the voice's streams and settings and VoiceHost plays
// them through the voice's binary interface, chunk by chunk. The constructor and
// activate() allocate; run() allocates nothing, takes no lock and makes no system call.
#include "DistrhoPlugin.hpp"
#include "DistrhoPluginUtils.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "Controls.h"
#include "FactoryPresets.h"
#include "Performer.h"
#include "VoiceEntry.h"
#include "VoiceHost.h"

START_NAMESPACE_DISTRHO

namespace {

using windbore_plugin::Control;
using windbore_plugin::kControlCount;
using windbore_plugin::kControls;
using windbore_plugin::kFactoryPresets;

constexpr std::uint32_t kProgramCount = std::size(kFactoryPresets);

// DPF 1.6's VST3 mistakes the first parameter for one of its MIDI controller
// parameters: hosts could neither read nor set it from the controller. In the
// VST3 a read-only placeholder stands first, so that "Breath" is a parameter like any other.
std::uint32_t placeholders()
{
    return std::strcmp(getPluginFormatName(), "VST3") == 0 ? 1u : 0u;
}

lv2plugin::Setting voiceSetting(performer::Setting setting)
{
    switch (setting) {
    case performer::Setting::HpCutoff: return lv2plugin::Setting::HpCutoff;
    case performer::Setting::PitchCorrection: return lv2plugin::Setting::PitchCorrection;
    case performer::Setting::FeedbackLevel: break;
    }
    return lv2plugin::Setting::FeedbackLevel;
}

}  // namespace

class WindborePlugin : public Plugin {
public:
    WindborePlugin() : Plugin(kControlCount + placeholders(), kProgramCount, 0), firstControl(placeholders())
    {
        for (std::uint32_t i = 0; i < kControlCount; ++i) {
            values[i] = kControls[i].defaultValue;
        }
        makeVoice();
    }

protected:
    const char* getLabel() const override { return "Windbore"; }
    const char* getDescription() const override
    {
        return "A physical model of a blown pipe: a monophonic voice played from MIDI.";
    }
    const char* getMaker() const override { return "the Windbore developers"; }
    const char* getLicense() const override { return "ISC"; }
    uint32_t getVersion() const override
    {
        return d_version(WINDBORE_VERSION_MAJOR, WINDBORE_VERSION_MINOR, WINDBORE_VERSION_PATCH);
    }
    int64_t getUniqueId() const override { return d_cconst('W', 'n', 'd', 'b'); }

    void initParameter(uint32_t index, Parameter& parameter) override
    {
        if (index < firstControl) {
            parameter.hints = kParameterIsOutput;
            parameter.name = "(unused)";
            parameter.symbol = "unused";
            return;
        }
        const windbore_plugin::ControlInfo& info = kControls[index - firstControl];
        parameter.hints = kParameterIsAutomatable | (info.logarithmic ? kParameterIsLogarithmic : 0u);
        parameter.name = info.name;
        parameter.symbol = info.symbol;
        parameter.unit = info.unit;
        parameter.ranges.min = info.minimum;
        parameter.ranges.max = info.maximum;
        parameter.ranges.def = info.defaultValue;
    }

    void initProgramName(uint32_t index, String& programName) override { programName = kFactoryPresets[index].label; }

    float getParameterValue(uint32_t index) const override
    {
        return index >= firstControl && index - firstControl < kControlCount ? values[index - firstControl] : 0.0f;
    }

    void setParameterValue(uint32_t index, float value) override
    {
        if (index >= firstControl && index - firstControl < kControlCount) {
            const auto control = static_cast<Control>(index - firstControl);
            values[control] = windbore_plugin::clampToRange(control, value);
        }
    }

    void loadProgram(uint32_t index) override
    {
        if (index >= kProgramCount) {
            return;
        }
        for (const windbore_plugin::PresetValue& v : kFactoryPresets[index].values) {
            for (std::uint32_t i = 0; v.symbol != nullptr && i < kControlCount; ++i) {
                if (std::strcmp(v.symbol, kControls[i].symbol) == 0) {
                    values[i] = windbore_plugin::clampToRange(static_cast<Control>(i), v.value);
                }
            }
        }
    }

    void activate() override
    {
        if (!fresh) {
            makeVoice();
        }
    }

    void sampleRateChanged(double) override { makeVoice(); }

    void run(const float**, float** outputs, uint32_t frames, const MidiEvent* midiEvents,
             uint32_t midiEventCount) override
    {
        float* out = outputs[0];
        fresh = false;
        if (voice == nullptr) {
            std::fill_n(out, frames, 0.0f);
            return;
        }
        position = 0;
        applyControls();
        for (uint32_t i = 0; i < midiEventCount; ++i) {
            const MidiEvent& event = midiEvents[i];
            // Out-of-order or out-of-range frames are played at the latest frame reached.
            renderUntil(std::max(std::min(event.frame, frames), position), out);
            const std::uint8_t* bytes = event.size > MidiEvent::kDataSize ? event.dataExt : event.data;
            if (bytes != nullptr) {
                performer->midiMessage(bytes, event.size);
                sendSettingChanges();
            }
        }
        renderUntil(frames, out);
    }

private:
    // A fresh voice and performer at the current rate; without memory for them the
    // instrument stays silent (run checks).
    void makeVoice()
    {
        voice.reset();
        performer.reset();
        try {
            voice = std::make_unique<lv2plugin::VoiceHost>(&windbore_main, static_cast<float>(getSampleRate()));
            performer::PerformerConfig config;
            config.sampleRate = getSampleRate();
            config.hpCutoffHz = voice->setting(lv2plugin::Setting::HpCutoff);
            config.pitchCorrection = voice->setting(lv2plugin::Setting::PitchCorrection);
            performer.emplace(config);
            applied[windbore_plugin::kBreath] = 1.0f;
            applied[windbore_plugin::kVibrato] = 0.0f;
            applied[windbore_plugin::kVibratoRate] = static_cast<float>(config.modWheelVibratoHz);
            applied[windbore_plugin::kLpCutoff] = config.lpCutoff * 10000.0f;
            applied[windbore_plugin::kHpCutoff] = voice->setting(lv2plugin::Setting::HpCutoff);
            applied[windbore_plugin::kPitchCorrection] = voice->setting(lv2plugin::Setting::PitchCorrection);
            applied[windbore_plugin::kFeedbackLevel] = voice->setting(lv2plugin::Setting::FeedbackLevel);
            fresh = true;
        } catch (...) {
            voice.reset();
        }
    }

    bool changed(Control control)
    {
        if (std::bit_cast<std::uint32_t>(values[control]) == std::bit_cast<std::uint32_t>(applied[control])) {
            return false;
        }
        applied[control] = values[control];
        return true;
    }

    void applyControls()
    {
        performer::Performer& p = *performer;
        if (changed(windbore_plugin::kBreath)) {
            p.setBreath(values[windbore_plugin::kBreath]);
        }
        if (changed(windbore_plugin::kVibrato)) {
            p.setModWheel(values[windbore_plugin::kVibrato] / performer::kModWheelVibratoCents);
        }
        if (changed(windbore_plugin::kVibratoRate)) {
            p.setVibratoRate(values[windbore_plugin::kVibratoRate]);
        }
        if (changed(windbore_plugin::kLpCutoff)) {
            p.setLpCutoff(values[windbore_plugin::kLpCutoff] / 10000.0f);
        }
        if (changed(windbore_plugin::kHpCutoff)) {
            p.setSetting(performer::Setting::HpCutoff, values[windbore_plugin::kHpCutoff]);
        }
        if (changed(windbore_plugin::kPitchCorrection)) {
            p.setSetting(performer::Setting::PitchCorrection, values[windbore_plugin::kPitchCorrection]);
        }
        if (changed(windbore_plugin::kFeedbackLevel)) {
            p.setSetting(performer::Setting::FeedbackLevel, values[windbore_plugin::kFeedbackLevel]);
        }
        sendSettingChanges();
    }

    void sendSettingChanges()
    {
        for (const performer::SettingChange& change : performer->settingChanges()) {
            voice->changeSetting(voiceSetting(change.setting), change.value);
        }
        performer->clearSettingChanges();
    }

    void renderUntil(std::uint32_t frame, float* out)
    {
        using lv2plugin::Stream;
        while (position < frame) {
            const auto chunk = std::min<std::uint32_t>(frame - position, lv2plugin::VoiceHost::kChunkFrames);
            performer->render(chunk, {voice->input(Stream::AirIn), voice->input(Stream::Modulation1),
                                      voice->input(Stream::Modulation2), voice->input(Stream::LpCutoff)});
            voice->process(static_cast<int>(chunk));
            std::copy_n(voice->output(), chunk, out + position);
            position += chunk;
        }
    }

    const std::uint32_t firstControl;
    std::unique_ptr<lv2plugin::VoiceHost> voice;
    std::optional<performer::Performer> performer;
    float values[kControlCount] = {};
    float applied[kControlCount] = {};
    std::uint32_t position = 0;
    bool fresh = false;
};

Plugin* createPlugin()
{
    return new WindborePlugin();
}

END_NAMESPACE_DISTRHO
