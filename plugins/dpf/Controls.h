// The instrument's controls as every DPF format shows them: the LV2 instrument's
// control ports (lv2/windbore.ttl) with the same symbols, names, ranges and
// defaults, so a session or preset moves between formats by symbol.
#pragma once

#include <array>
#include <cstdint>

namespace windbore_plugin {

enum Control : std::uint32_t {
    kBreath,
    kVibrato,
    kVibratoRate,
    kLpCutoff,
    kHpCutoff,
    kPitchCorrection,
    kFeedbackLevel,
    kControlCount,
};

struct ControlInfo {
    const char* symbol;
    const char* name;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    bool logarithmic;
};

inline constexpr std::array<ControlInfo, kControlCount> kControls = {{
    {"breath", "Breath", "", 0.0f, 1.0f, 1.0f, false},
    {"vibrato", "Vibrato", "ct", 0.0f, 50.0f, 0.0f, false},
    {"vibrato_rate", "Vibrato Rate", "Hz", 1.0f, 10.0f, 5.0f, false},
    {"lp_cutoff", "LP Cutoff", "Hz", 500.0f, 6000.0f, 3000.0f, true},
    {"hp_cutoff", "HP Cutoff", "Hz", 0.5f, 200.0f, 3.5f, true},
    {"pitch_correction", "Pitch Correction", "s", 0.0f, 0.0005f, 0.000125f, false},
    {"feedback_level", "Feedback Level", "", 0.0f, 1.0f, 0.5f, false},
}};

// A value outside the control's range, or not a number, plays as the nearer end
// (NaN as the minimum), as the LV2 instrument plays its ports.
inline float clampToRange(Control control, float value)
{
    const ControlInfo& info = kControls[control];
    return value >= info.minimum ? (value < info.maximum ? value : info.maximum) : info.minimum;
}

struct PresetValue {
    const char* symbol;
    float value;
};

struct FactoryPreset {
    const char* label;
    std::array<PresetValue, kControlCount> values;
};

}  // namespace windbore_plugin
