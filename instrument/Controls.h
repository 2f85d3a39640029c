// The instrument's controls, declared once for every plug-in format: the LV2
// ports, and the parameters of any other format, are these. Values are in the
// units shown; a value outside the range plays as the nearer end, NaN as the minimum.
// The first seven are the instrument's own; the rest are the performer's controls
// a player sets (performer/ControlTable.h), with their patch keys as symbols, so a
// patch, a session's state and the host's parameters name them alike.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ControlTable.h"

namespace instrument {

enum class Control : std::uint8_t {
    Breath,           // scales the breath, 0 to 1
    Vibrato,          // vibrato depth, cents
    VibratoRate,      // hertz
    LpCutoff,         // "LP Cutoff", hertz
    HpCutoff,         // "HP Cutoff (Hz)"
    PitchCorrection,  // "Pitch Correction", seconds
    FeedbackLevel,    // "Feedback Level"
    VibratoDelay,
    BreathVibrato,
    BreathSource,
    BreathCurve,
    BreathTrigger,
    BreathThreshold,
    PortamentoTime,
    Portamento,
    FingeredPortamento,
    Legato,
    LegatoGap,
    Register,
    Reference,
    Mpe,
    OutputGain,
};
inline constexpr std::size_t kControlCount = 22;

// How a host shows a control: a slider, a switch (0 or 1), or a list of named whole values.
enum class Kind : std::uint8_t { Continuous, Toggle, Choice };

struct ControlInfo {
    const char* symbol;  // stable: sessions and presets store it
    const char* name;
    const char* unit;    // "" for a plain coefficient
    // Doubles: the performer's ranges arrive unrounded (a float conversion is no
    // constant under -frounding-math, as the DPF plug-in builds), rounded where used.
    double minimum;
    double maximum;
    double defaultValue;
    int performerControl = -1;  // the performer::Control it sets, or -1 for the instrument's own
    Kind kind = Kind::Continuous;
    std::span<const char* const> choices = {};  // Kind::Choice: the names of 0, 1, ...
    const char* about = "";
};

// A performer's control as the instrument shows it.
constexpr ControlInfo fromPerformer(performer::Control control)
{
    const performer::ControlInfo& info = performer::controlInfo(control);
    const Kind kind = info.taper == performer::Taper::Switch   ? Kind::Toggle
                      : info.taper == performer::Taper::Choice ? Kind::Choice
                                                               : Kind::Continuous;
    return {info.key,
            info.name,
            info.unit,
            info.minimum,
            info.maximum,
            info.defaultValue,
            static_cast<int>(control),
            kind,
            info.choices,
            info.about};
}

inline constexpr std::array<ControlInfo, kControlCount> kControls = {{
    {"breath", "Breath", "", 0.0f, 1.0f, 1.0f},
    {"vibrato", "Vibrato", "cents", 0.0f, 50.0f, 0.0f},
    {"vibrato_rate", "Vibrato Rate", "Hz", 1.0f, 10.0f, 5.0f},
    {"lp_cutoff", "LP Cutoff", "Hz", 500.0f, 6000.0f, 3000.0f},
    {"hp_cutoff", "HP Cutoff", "Hz", 0.5f, 200.0f, 3.5f},
    {"pitch_correction", "Pitch Correction", "s", 0.0f, 0.0005f, 0.000125f},
    {"feedback_level", "Feedback Level", "", 0.0f, 1.0f, 0.5f},
    fromPerformer(performer::Control::VibratoDelay),
    fromPerformer(performer::Control::BreathVibrato),
    fromPerformer(performer::Control::BreathSource),
    fromPerformer(performer::Control::BreathCurve),
    fromPerformer(performer::Control::BreathTrigger),
    fromPerformer(performer::Control::BreathThreshold),
    fromPerformer(performer::Control::PortamentoTime),
    fromPerformer(performer::Control::Portamento),
    fromPerformer(performer::Control::FingeredPortamento),
    fromPerformer(performer::Control::Legato),
    fromPerformer(performer::Control::LegatoGap),
    fromPerformer(performer::Control::Register),
    fromPerformer(performer::Control::Reference),
    fromPerformer(performer::Control::Mpe),
    fromPerformer(performer::Control::OutputGain),
}};

constexpr const ControlInfo& info(Control control) { return kControls[static_cast<std::size_t>(control)]; }

// The value a control plays: within its range, NaN as the minimum; a switch or a
// choice to the nearest whole value.
constexpr float playedValue(Control control, float value)
{
    const ControlInfo& range = info(control);
    const float held = value >= static_cast<float>(range.minimum)
                           ? (value <= static_cast<float>(range.maximum) ? value : static_cast<float>(range.maximum))
                           : static_cast<float>(range.minimum);
    return range.kind == Kind::Continuous ? held : static_cast<float>(static_cast<int>(held + 0.5f));
}

}  // namespace instrument
