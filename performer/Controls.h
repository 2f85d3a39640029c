// The performer's controls: one table that every host reads (the CLI's listing and
// patches, the plug-ins' parameters and state). Each control has a key (patches,
// state, parameter ids), a name (what a player reads), its controller number when
// a MIDI controller moves it, its range, default and unit.
//
// A controller's value 0..127 maps onto the control's range by its taper:
//   linear    min + (max - min) v / 127
//   squared   min + (max - min) (v / 127)^2   (times: fine control of short ones)
//   centred   the default at v = 64, the range's ends at 0 and 127, exponentially
//             (a ratio: halves and doubles are equal steps)
//   switch    off below 64, on from 64
//   choice    a choice's index as the value; not moved by a controller
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace performer {

enum class Control : std::uint8_t {
    ModWheel,            // vibrato depth from the wheel
    VibratoRate,         // the wheel's vibrato rate
    VibratoDelay,        // the wheel's vibrato starts this long after an attack
    BreathVibrato,       // a modulation of the breath at the vibrato rate
    Breath,              // the breath controller's level (CC2, fine CC34)
    Expression,          // a level multiplied into the breath (CC11)
    BreathSource,        // which controller plays the breath
    BreathCurve,         // the shape from the source's level to the breath
    BreathTrigger,       // a note starts when the breath rises above the threshold
    BreathThreshold,
    Hold,                // CC64
    PortamentoTime,
    Portamento,
    FingeredPortamento,  // glide only between overlapping notes
    Legato,              // overlapping notes slur (off: every note attacks)
    LegatoGap,           // a note this soon after the last note-off slurs
    Register,            // the jet line's delay against the rule's, to overblow
    Reference,           // A4 in hertz
    Mpe,                 // each note's channel bends and presses its own note
    Count,
};

enum class Taper : std::uint8_t { Linear, Squared, Centred, Switch, Choice };

struct ControlInfo {
    Control id;
    const char* key;   // as patches and state write it: "breathSource"
    const char* name;  // as a player reads it: "Breath source"
    int cc;            // the controller that moves it, -1 for none
    double minimum, maximum, defaultValue;
    const char* unit;  // "" for a plain number
    Taper taper;
    std::span<const char* const> choices;  // Taper::Choice: the names of values 0, 1, ...
    const char* about;
};

// The choices of Control::BreathSource, by value.
enum class BreathSource : std::uint8_t { Auto, Cc2, Cc11, Cc7, ChannelPressure, PolyPressure, Velocity };

// Every control, in Control order.
std::span<const ControlInfo> controlTable();
const ControlInfo& controlInfo(Control control);
std::optional<Control> controlByKey(std::string_view key);
// The choice named `name` of a choice control.
std::optional<double> choiceValue(const ControlInfo& info, std::string_view name);
// A controller value 0..127 onto the control's range by its taper.
double controlFromCc(const ControlInfo& info, int value);
// A value held to the control's range (a choice or switch also to a whole number).
double clampControl(const ControlInfo& info, double value);

}  // namespace performer
