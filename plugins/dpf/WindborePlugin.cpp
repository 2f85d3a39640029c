// The instrument as one DPF plug-in class, from which DPF makes the CLAP, the VST3
// and the JACK standalone, over the instrument core. Parameters apply at the block's
// start, MIDI at its frame; the state holds the parameters and the tuning's Scala
// files, as text. The constructor, activate() and setState() allocate; run()
// allocates nothing, takes no lock and makes no system call.
#include "DistrhoPlugin.hpp"
#include "DistrhoPluginUtils.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Controls.h"
#include "FactoryPresets.h"
#include "EventCursor.h"
#include "Instrument.h"
#include "LatencyReport.h"
#include "TuningState.h"
#include "VoiceEntry.h"
#include "VoiceStock.h"

START_NAMESPACE_DISTRHO

namespace {

using instrument::Control;
using instrument::kControlCount;
using instrument::kControls;
using windbore_plugin::kFactoryPresets;

// The controls windbore.ttl marks logarithmic, so that hosts' sliders move alike.
constexpr bool logarithmic(Control control)
{
    return control == Control::LpCutoff || control == Control::HpCutoff;
}

// Program 0 is every control at its default, the sound the plug-in opens with
// (DPF's JACK program chooses it at start, hosts show it as the current one);
// then the LV2 presets.
constexpr std::uint32_t kProgramCount = 1 + std::size(kFactoryPresets);

// The state's texts beside the parameters, by index.
struct TuningKey {
    const char* key;
    const char* label;
    instrument::TuningState::File file;
};
constexpr TuningKey kTuningKeys[] = {
    {"scl", "Scala scale", instrument::TuningState::File::Scale},
    {"kbm", "Keyboard mapping", instrument::TuningState::File::Mapping},
};
constexpr std::uint32_t kStateCount = std::size(kTuningKeys);

const TuningKey* tuningKey(const char* key)
{
    for (const TuningKey& k : kTuningKeys) {
        if (std::strcmp(k.key, key) == 0) {
            return &k;
        }
    }
    return nullptr;
}

// DPF 1.6's VST3 mistakes the first parameter for one of its MIDI controller
// parameters: hosts could neither read nor set it from the controller. In the
// VST3 a read-only placeholder stands first, so that "Breath" is a parameter like any other.
std::uint32_t placeholders()
{
    return std::strcmp(getPluginFormatName(), "VST3") == 0 ? 1u : 0u;
}

}  // namespace

END_NAMESPACE_DISTRHO

windbore_plugin::LatencyReport*& windbore_plugin::lastMadeOnThisThread()
{
    thread_local LatencyReport* made = nullptr;
    return made;
}

START_NAMESPACE_DISTRHO

// The sound leaves the decimator latency() frames after the events that make it: the
// latency is set with the instrument, before activation (the constructor, a new rate).
class WindborePlugin : public Plugin, public windbore_plugin::LatencyReport {
public:
    WindborePlugin() : Plugin(kControlCount + placeholders(), kProgramCount, kStateCount), firstControl(placeholders())
    {
        for (std::uint32_t i = 0; i < kControlCount; ++i) {
            values[i] = static_cast<float>(kControls[i].defaultValue);
        }
        makeCore();
        windbore_plugin::lastMadeOnThisThread() = this;
    }

    void reportNoLatency() override
    {
        reportsLatency = false;
        setLatency(0);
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
        const auto control = static_cast<Control>(index - firstControl);
        const instrument::ControlInfo& info = instrument::info(control);
        parameter.hints = kParameterIsAutomatable | (logarithmic(control) ? kParameterIsLogarithmic : 0u) |
                          (info.kind == instrument::Kind::Toggle ? kParameterIsBoolean | kParameterIsInteger : 0u) |
                          (info.kind == instrument::Kind::Choice ? kParameterIsInteger : 0u);
        if (info.kind == instrument::Kind::Choice) {
            auto* names = new ParameterEnumerationValue[info.choices.size()];
            for (std::size_t i = 0; i < info.choices.size(); ++i) {
                names[i] = ParameterEnumerationValue(static_cast<float>(i), info.choices[i]);
            }
            parameter.enumValues.count = static_cast<uint8_t>(info.choices.size());
            parameter.enumValues.restrictedMode = true;
            parameter.enumValues.values = names;
        }
        parameter.name = info.name;
        parameter.symbol = info.symbol;
        parameter.unit = info.unit;
        parameter.ranges.min = static_cast<float>(info.minimum);
        parameter.ranges.max = static_cast<float>(info.maximum);
        parameter.ranges.def = static_cast<float>(info.defaultValue);
    }

    void initState(uint32_t index, State& state) override
    {
        if (index < kStateCount) {
            state.key = kTuningKeys[index].key;
            state.label = kTuningKeys[index].label;
            state.defaultValue = "";
            state.hints = kStateIsOnlyForDSP;
        }
    }

    String getState(const char* key) const override
    {
        const TuningKey* known = tuningKey(key);
        return known != nullptr ? String(tuning.text(known->file).c_str()) : String();
    }

    // A file that does not read is ignored: the tuning before stays.
    void setState(const char* key, const char* value) override
    {
        if (const TuningKey* known = tuningKey(key); known != nullptr && value != nullptr) {
            try {
                tuning.set(known->file, value);
            } catch (const std::bad_alloc&) {
            }
        }
    }

    void initProgramName(uint32_t index, String& programName) override
    {
        programName = index == 0 ? "Default" : kFactoryPresets[index - 1].label;
    }

    float getParameterValue(uint32_t index) const override
    {
        return index >= firstControl && index - firstControl < kControlCount ? values[index - firstControl] : 0.0f;
    }

    void setParameterValue(uint32_t index, float value) override
    {
        if (index >= firstControl && index - firstControl < kControlCount) {
            const auto control = static_cast<Control>(index - firstControl);
            values[index - firstControl] = instrument::playedValue(control, value);
        }
    }

    void loadProgram(uint32_t index) override
    {
        if (index == 0) {
            for (std::uint32_t i = 0; i < kControlCount; ++i) {
                values[i] = kControls[i].defaultValue;
            }
        }
        if (index == 0 || index >= kProgramCount) {
            return;
        }
        for (const windbore_plugin::PresetValue& v : kFactoryPresets[index - 1].values) {
            for (std::uint32_t i = 0; v.symbol != nullptr && i < kControlCount; ++i) {
                if (std::strcmp(v.symbol, kControls[i].symbol) == 0) {
                    values[i] = instrument::playedValue(static_cast<Control>(i), v.value);
                }
            }
        }
    }

    void activate() override
    {
        try {
            if (core != nullptr) {
                core->reset();
            }
        } catch (...) {
            stock.reset();
            core.reset();  // without memory for a fresh voice the instrument stays silent
        }
    }

    void sampleRateChanged(double) override { makeCore(); }

    void run(const float**, float** outputs, uint32_t frames, const MidiEvent* midiEvents,
             uint32_t midiEventCount) override
    {
        float* out = outputs[0];
        if (core == nullptr) {
            std::fill_n(out, frames, 0.0f);
            return;
        }
        for (std::uint32_t i = 0; i < kControlCount; ++i) {
            core->setControl(static_cast<instrument::Control>(i), values[i]);
        }
        tuning.apply(*core);
        instrument::EventCursor cursor(frames, [this, out](std::uint32_t from, std::uint32_t count) {
            core->render(out + from, count);
        });
        for (uint32_t i = 0; i < midiEventCount; ++i) {
            const MidiEvent& event = midiEvents[i];
            cursor.advanceTo(event.frame);
            const std::uint8_t* bytes = event.size > MidiEvent::kDataSize ? event.dataExt : event.data;
            if (bytes != nullptr) {
                core->playMidi(bytes, event.size);
            }
        }
        cursor.finish();
        stock->refresh(*core);
    }

private:
    // The instrument core at the current rate; without memory for it, or at a rate
    // it does not play, the instrument stays silent (run checks).
    void makeCore()
    {
        stock.reset();
        core.reset();
        try {
            core = std::make_unique<instrument::Instrument>(&windbore_main, getSampleRate());
            tuning.restore(*core);
            stock = std::make_unique<windbore_plugin::VoiceStock>(*core);
        } catch (...) {
            stock.reset();
            core.reset();
        }
        setLatency(reportsLatency && core != nullptr ? core->latency() : 0);
    }

    const std::uint32_t firstControl;
    bool reportsLatency = true;
    std::unique_ptr<instrument::Instrument> core;
    std::unique_ptr<windbore_plugin::VoiceStock> stock;  // after core: stopped before it goes
    float values[kControlCount] = {};
    instrument::TuningState tuning;
};

Plugin* createPlugin()
{
    return new WindborePlugin();
}

END_NAMESPACE_DISTRHO
