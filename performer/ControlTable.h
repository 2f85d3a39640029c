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

#include <cstddef>
#include <cstdint>
#include <iterator>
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
    Legato,              // LegatoMode: which notes slur
    LegatoGap,           // a note this soon after the last note-off slurs
    Register,            // the jet line's delay against the rule's, to overblow
    Reference,           // A4 in hertz
    Mpe,                 // each note's channel bends and presses its own note
    OutputGain,          // the sound's level, dB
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
// The choices of Control::Legato, by value. On, the default, plays a notation
// program's export as written: overlapping notes slur, a repeated key is tongued.
// Stored states from when the control was a switch load as before (0 off, 1 on).
enum class LegatoMode : std::uint8_t { Off, On, Repeats };

namespace detail {
inline constexpr const char* kBreathSources[] = {"auto",           "cc2",           "cc11",    "cc7",
                                          "channel pressure", "poly pressure", "velocity"};
inline constexpr const char* kLegatoModes[] = {"off", "on", "repeats"};
inline constexpr std::span<const char* const> kNoChoices{};

inline constexpr ControlInfo kControlTable[] = {
    {Control::ModWheel, "modWheel", "Mod wheel vibrato", 1, 0.0, 1.0, 0.0, "", Taper::Linear, kNoChoices,
     "vibrato depth, 1 is 50 cents"},
    {Control::VibratoRate, "vibratoRate", "Vibrato rate", 76, 0.0, 10.0, 5.0, "Hz", Taper::Linear, kNoChoices,
     "the rate of the wheel's vibrato and of the breath vibrato"},
    {Control::VibratoDelay, "vibratoDelay", "Vibrato delay", 78, 0.0, 2.0, 0.0, "s", Taper::Squared, kNoChoices,
     "the wheel's vibrato starts this long after an attack, then fades in over 0.2 s"},
    {Control::BreathVibrato, "breathVibrato", "Breath vibrato", -1, 0.0, 1.0, 0.0, "", Taper::Linear, kNoChoices,
     "the breath moves by up to this times 20% at the vibrato rate"},
    {Control::Breath, "breath", "Breath", 2, 0.0, 1.0, 1.0, "", Taper::Linear, kNoChoices,
     "the breath controller; CC34 gives its low 7 bits"},
    {Control::Expression, "expression", "Expression", 11, 0.0, 1.0, 1.0, "", Taper::Linear, kNoChoices,
     "multiplies the breath (unless CC11 is the breath source)"},
    {Control::BreathSource, "breathSource", "Breath source", -1, 0.0, 6.0, 0.0, "", Taper::Choice, kBreathSources,
     "auto: CC2 or pressure, whichever moved last; before either, full breath"},
    {Control::BreathCurve, "breathCurve", "Breath curve", -1, -1.0, 1.0, 0.0, "", Taper::Linear, kNoChoices,
     "0 linear; above 0 soft breath louder (level^(4^-curve)), below 0 softer"},
    {Control::BreathTrigger, "breathTrigger", "Breath trigger", -1, 0.0, 1.0, 0.0, "", Taper::Switch, kNoChoices,
     "a held key sounds only while the breath is above the threshold"},
    {Control::BreathThreshold, "breathThreshold", "Breath threshold", -1, 0.0, 0.5, 0.05, "", Taper::Linear,
     kNoChoices, "the breath (before the curve) above which a triggered note sounds"},
    {Control::Hold, "hold", "Hold", 64, 0.0, 1.0, 0.0, "", Taper::Switch, kNoChoices, "the note sounds on after its key"},
    {Control::PortamentoTime, "portamentoTime", "Portamento time", 5, 0.0, 2.0, 0.1, "s", Taper::Squared, kNoChoices,
     "the glide from one note's pitch to the next"},
    {Control::Portamento, "portamento", "Portamento", 65, 0.0, 1.0, 0.0, "", Taper::Switch, kNoChoices,
     "notes glide; CC84 names the key the next note glides from"},
    {Control::FingeredPortamento, "fingeredPortamento", "Fingered portamento", -1, 0.0, 1.0, 0.0, "", Taper::Switch,
     kNoChoices, "glide only into a note that overlaps the one before"},
    {Control::Legato, "legato", "Legato", -1, 0.0, 2.0, 1.0, "", Taper::Choice, kLegatoModes,
     "on: overlapping notes slur, a repeated key is tongued; repeats: a repeated key slurs too (as while CC68 is "
     "held); off: every note attacks"},
    {Control::LegatoGap, "legatoGap", "Legato gap", -1, 0.0, 0.2, 0.020, "s", Taper::Linear, kNoChoices,
     "a note starting this soon after the last note-off slurs"},
    {Control::Register, "register", "Register", 20, 0.25, 4.0, 1.0, "", Taper::Centred, kNoChoices,
     "the jet line's delay against the tuned one: 1 the note, about 0.35 a twelfth above"},
    {Control::Reference, "reference", "A4 reference", -1, 415.0, 466.0, 440.0, "Hz", Taper::Linear, kNoChoices,
     "every key's pitch times reference / 440"},
    {Control::Mpe, "mpe", "MPE", -1, 0.0, 1.0, 0.0, "", Taper::Switch, kNoChoices,
     "each note's channel bends (48 semitones) and presses it; channel 1 bends every note"},
    {Control::OutputGain, "outputGain", "Output gain", -1, -40.0, 12.0, 0.0, "dB", Taper::Linear, kNoChoices,
     "the level of the sound; at 0 dB full breath peaks near -6 dBFS"},
};
static_assert(std::size(kControlTable) == static_cast<std::size_t>(Control::Count));

constexpr bool controlsInOrder()
{
    for (std::size_t i = 0; i < std::size(kControlTable); ++i) {
        if (static_cast<std::size_t>(kControlTable[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(controlsInOrder(), "the table lists the controls in Control order");

}  // namespace detail

// Every control, in Control order.
inline constexpr std::span<const ControlInfo> controlTable()
{
    return detail::kControlTable;
}
constexpr const ControlInfo& controlInfo(Control control)
{
    return detail::kControlTable[static_cast<std::size_t>(control)];
}
std::optional<Control> controlByKey(std::string_view key);
// The choice named `name` of a choice control.
std::optional<double> choiceValue(const ControlInfo& info, std::string_view name);
// A controller value 0..127 onto the control's range by its taper.
double controlFromCc(const ControlInfo& info, int value);
// A value held to the control's range (a choice or switch also to a whole number).
double clampControl(const ControlInfo& info, double value);

}  // namespace performer
