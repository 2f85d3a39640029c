// The instrument's controls, declared once for every plug-in format: the LV2
// ports, and the parameters of any other format, are these. Values are in the
// units shown; a value outside the range plays as the nearer end, NaN as the minimum.
#pragma once

#include <array>
#include <cstdint>

namespace instrument {

enum class Control : std::uint8_t {
    Breath,           // scales the breath, 0 to 1
    Vibrato,          // vibrato depth, cents
    VibratoRate,      // hertz
    LpCutoff,         // "LP Cutoff", hertz
    HpCutoff,         // "HP Cutoff (Hz)"
    PitchCorrection,  // "Pitch Correction", seconds
    FeedbackLevel,    // "Feedback Level"
};
inline constexpr std::size_t kControlCount = 7;

struct ControlInfo {
    const char* symbol;  // stable: sessions and presets store it
    const char* name;
    const char* unit;    // "" for a plain coefficient
    float minimum;
    float maximum;
    float defaultValue;
};

inline constexpr std::array<ControlInfo, kControlCount> kControls = {{
    {"breath", "Breath", "", 0.0f, 1.0f, 1.0f},
    {"vibrato", "Vibrato", "cents", 0.0f, 50.0f, 0.0f},
    {"vibrato_rate", "Vibrato Rate", "Hz", 1.0f, 10.0f, 5.0f},
    {"lp_cutoff", "LP Cutoff", "Hz", 500.0f, 6000.0f, 3000.0f},
    {"hp_cutoff", "HP Cutoff", "Hz", 0.5f, 200.0f, 3.5f},
    {"pitch_correction", "Pitch Correction", "s", 0.0f, 0.0005f, 0.000125f},
    {"feedback_level", "Feedback Level", "", 0.0f, 1.0f, 0.5f},
}};

constexpr const ControlInfo& info(Control control) { return kControls[static_cast<std::size_t>(control)]; }

// The value a control plays: within its range, NaN as the minimum.
constexpr float playedValue(Control control, float value)
{
    const ControlInfo& range = info(control);
    return value >= range.minimum ? (value <= range.maximum ? value : range.maximum) : range.minimum;
}

}  // namespace instrument
