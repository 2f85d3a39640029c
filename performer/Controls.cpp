/*
 * Holds the constant table that describes the controls and finds its rows by enum value or by key.
 * Rows sit in enum order, checked at compile time, so controlInfo can index without a search. The
 * conversion functions take a row and fit a controller value or a plain number to its range.
 * Nothing here changes at run time, so there is no call order to keep.
 */
#include "Controls.h"

#include <algorithm>
#include <cmath>

namespace performer {

namespace {

// A name's index is the value it stands for, so the order must follow BreathSource ("cc11" is 2)
// and the row's maximum of 6 must stay the last index.
constexpr const char* kBreathSources[] = {"auto",           "cc2",           "cc11",    "cc7",
                                          "channel pressure", "poly pressure", "velocity"};
constexpr std::span<const char* const> kNoChoices{};

// A new row goes at its enumerator's position. A Centred row needs a default that isn't zero and
// ends of the same sign as it, because controlFromCc divides by the default and raises the ratio
// to a fraction.
constexpr ControlInfo kTable[] = {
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
    {Control::Legato, "legato", "Legato", 68, 0.0, 1.0, 1.0, "", Taper::Switch, kNoChoices,
     "overlapping notes slur; off, every note attacks"},
    {Control::LegatoGap, "legatoGap", "Legato gap", -1, 0.0, 0.2, 0.020, "s", Taper::Linear, kNoChoices,
     "a note starting this soon after the last note-off slurs"},
    {Control::Register, "register", "Register", 20, 0.25, 4.0, 1.0, "", Taper::Centred, kNoChoices,
     "the jet line's delay against the tuned one: 1 the note, about 0.35 a twelfth above"},
    {Control::Reference, "reference", "A4 reference", -1, 415.0, 466.0, 440.0, "Hz", Taper::Linear, kNoChoices,
     "every key's pitch times reference / 440"},
    {Control::Mpe, "mpe", "MPE", -1, 0.0, 1.0, 0.0, "", Taper::Switch, kNoChoices,
     "each note's channel bends (48 semitones) and presses it; channel 1 bends every note"},
};
// The order check below sees only rows that exist, so a missing last row would pass it; this one
// catches that.
static_assert(std::size(kTable) == static_cast<std::size_t>(Control::Count));

constexpr bool inOrder()
{
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        if (static_cast<std::size_t>(kTable[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(inOrder(), "the table lists the controls in Control order");

}  // namespace

std::span<const ControlInfo> controlTable()
{
    return kTable;
}

// Count is not a row: passing it would read past the table.
const ControlInfo& controlInfo(Control control)
{
    return kTable[static_cast<std::size_t>(control)];
}

std::optional<Control> controlByKey(std::string_view key)
{
    for (const ControlInfo& info : kTable) {
        if (key == info.key) {
            return info.id;
        }
    }
    return std::nullopt;
}

std::optional<double> choiceValue(const ControlInfo& info, std::string_view name)
{
    // A control without choices has an empty span, so the loop doesn't run and the answer is
    // nullopt.
    for (std::size_t i = 0; i < info.choices.size(); ++i) {
        if (name == info.choices[i]) {
            return static_cast<double>(i);
        }
    }
    return std::nullopt;
}

double controlFromCc(const ControlInfo& info, int value)
{
    const double v = std::clamp(value, 0, 127) / 127.0;
    switch (info.taper) {
    case Taper::Linear: return info.minimum + (info.maximum - info.minimum) * v;
    // Portamento time at 64 gives 2 * (64/127)^2, about 0.51 s, where Linear would give about 1.01
    // s.
    case Taper::Squared: return info.minimum + (info.maximum - info.minimum) * v * v;
    case Taper::Centred: {
        // There are 64 steps below the centre and 63 above, hence the two divisors. For Register
        // (0.25 to 4, default 1), 32 gives from = -32 and 0.25^(32/64) = 0.5.
        const int from = std::clamp(value, 0, 127) - 64;
        const double end = from >= 0 ? info.maximum : info.minimum;
        return info.defaultValue * std::pow(end / info.defaultValue, std::abs(from) / (from >= 0 ? 63.0 : 64.0));
    }
    case Taper::Switch: return value >= 64 ? 1.0 : 0.0;
    case Taper::Choice: break;
    }
    // Reached only for Choice: the controller value is itself the index, held to the last one, so
    // 9 on the breath source gives 6.
    return clampControl(info, std::clamp(value, 0, 127));
}

double clampControl(const ControlInfo& info, double value)
{
    // Negated because a comparison with NaN is false: `value < info.minimum` would let NaN
    // through, and std::min would keep it.
    if (!(value >= info.minimum)) {
        value = info.minimum;  // NaN too
    }
    value = std::min(value, info.maximum);
    // Rounding comes after the clamp. The ends of such rows are whole numbers, so it can't leave
    // the range; 2.5 becomes 3.
    if (info.taper == Taper::Switch || info.taper == Taper::Choice) {
        value = std::round(value);
    }
    return value;
}

}  // namespace performer
