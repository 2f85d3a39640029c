// windbore-host controls: the performer's controls as the control table gives them,
// for a player (a listing) or a program (--json), and which of them the plug-ins
// show as parameters (the instrument's controls, the LV2 ports).
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Commands.h"
#include "ControlTable.h"
#include "Controls.h"
#include "Performer.h"

namespace windbore_host {

namespace {

// Whether the plug-ins show the control as a parameter.
bool isPluginParameter(const performer::ControlInfo& info)
{
    // The link is stored on the instrument's side, as an integer holding the performer control's
    // id, so the lookup has to search that table.
    for (const instrument::ControlInfo& control : instrument::kControls) {
        if (control.performerControl == static_cast<int>(info.id)) {
            return true;
        }
    }
    return false;
}

// Default stream formatting: six significant digits and no trailing zeros, so 100.0 prints as 100
// and 0.25 as 0.25.
std::string number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// A value as a player reads it. For a choice the value is an index, cut to a whole number, and
// must lie within the control's choices; a switch counts as on from 0.5 up.
std::string valueText(const performer::ControlInfo& info, double value)
{
    if (info.taper == performer::Taper::Choice) {
        return std::string("\"") + info.choices[static_cast<std::size_t>(value)] + "\"";
    }
    if (info.taper == performer::Taper::Switch) {
        return value >= 0.5 ? "on" : "off";
    }
    // The unit must point to a string, because its first character is read; an empty one adds
    // neither the unit nor the space before it.
    return number(value) + (*info.unit ? std::string(" ") + info.unit : "");
}

// The settings a control can take, worded to match valueText. Numeric limits share one unit at the
// end, so 1 and 100 with the unit Hz read "1 to 100 Hz".
std::string rangeText(const performer::ControlInfo& info)
{
    if (info.taper == performer::Taper::Choice) {
        std::string names;
        for (const char* name : info.choices) {
            names += (names.empty() ? "" : ", ") + std::string(name);
        }
        return names;
    }
    if (info.taper == performer::Taper::Switch) {
        return "off, on";
    }
    return number(info.minimum) + " to " + number(info.maximum) + (*info.unit ? std::string(" ") + info.unit : "");
}

// These words appear in the listing and are also values in the JSON, so changing one changes what
// a reading program sees. The switch has no default label, which lets a compiler warn when a new
// taper is not handled; the empty string covers a value outside the enumeration.
const char* taperName(performer::Taper taper)
{
    switch (taper) {
    case performer::Taper::Linear: return "linear";
    case performer::Taper::Squared: return "squared";
    case performer::Taper::Centred: return "centred";
    case performer::Taper::Switch: return "switch";
    case performer::Taper::Choice: return "choice";
    }
    return "";
}

// The controllers that move the voice's settings or play, beside the table's controls.
struct OtherController {
    int cc;
    const char* what;
};
// The numbers come from the performer's constants, but the descriptions and their ranges are typed
// by hand and must be updated along with the behaviour they describe. The listing prints this
// table; the JSON leaves it out.
constexpr OtherController kOtherControllers[] = {
    {performer::cc::kDataEntry, "data entry of RPN 0 (bend range), 1 (fine tuning), 2 (coarse tuning)"},
    {performer::cc::kVolume, "the breath, when the breath source is cc7"},
    {performer::cc::kBreathFine, "the breath's low 7 bits"},
    {performer::cc::kDataEntryFine, "data entry, low 7 bits"},
    {performer::cc::kLegatoPedal, "legato pedal: held (64 and up), every note slurs, a repeated key too"},
    {performer::cc::kFeedbackLevel, "\"Feedback Level\" 0 to 1"},
    {performer::cc::kLpCutoff, "\"LP Cutoff\" 0.1 to 0.5"},
    {performer::cc::kHpCutoff, "\"HP Cutoff (Hz)\" 1 to 100"},
    {performer::cc::kPortamentoSource, "the key the next note glides from"},
    {performer::cc::kRpnFine, "RPN select, low 7 bits (98, 99 select an NRPN: data entry ignored)"},
    {performer::cc::kRpnCoarse, "RPN select, high 7 bits"},
    {performer::cc::kAllSoundOff, "all sound off"},
    {performer::cc::kResetControllers, "reset controllers"},
    {performer::cc::kAllNotesOff, "all notes off"},
};

void printListing(std::ostream& out)
{
    out << "Controls of the performer (patch \"controls\" keys; CC: the MIDI controller that moves it;\n"
           "plug-in: a parameter of the plug-ins and an LV2 port, of the same name)\n\n";
    for (const performer::ControlInfo& info : performer::controlTable()) {
        // The dash is padded to three characters, the width of the number that replaces it, so the
        // columns stay aligned. A negative cc means that no controller moves the control.
        char cc[16] = "  -";
        if (info.cc >= 0) {
            std::snprintf(cc, sizeof cc, "%3d", info.cc);
        }
        // The taper is printed only when the control has a controller.
        out << "  " << info.key << " \"" << info.name << "\"" << (isPluginParameter(info) ? ", plug-in" : "") << "\n"
            << "      CC " << cc << "  " << rangeText(info) << ", default " << valueText(info, info.defaultValue)
            << (info.cc >= 0 ? std::string(", ") + taperName(info.taper) : std::string()) << "\n"
            << "      " << info.about << "\n";
    }
    out << "\nOther controllers\n";
    for (const OtherController& other : kOtherControllers) {
        // A three-digit controller fills 10 characters plus the terminator, well inside the 16.
        char line[16];
        std::snprintf(line, sizeof line, "  CC %3d  ", other.cc);
        out << line << other.what << "\n";
    }
    out << "  channel pressure, poly pressure: breath sources\n"
           "  system exclusive: MIDI Tuning Standard bulk dump and single-note changes\n";
}

// The ordered JSON type keeps keys in the order they are added, where the plain one would sort
// them by name.
void printJson(std::ostream& out)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const performer::ControlInfo& info : performer::controlTable()) {
        // Numbers go out raw, unlike in the listing: the default of a choice is its index and that
        // of a switch a number. A control without a controller has a null cc, so the key is
        // present either way.
        nlohmann::ordered_json entry = {{"key", info.key},
                                        {"name", info.name},
                                        {"cc", info.cc >= 0 ? nlohmann::ordered_json(info.cc) : nullptr},
                                        {"minimum", info.minimum},
                                        {"maximum", info.maximum},
                                        {"default", info.defaultValue},
                                        {"unit", info.unit},
                                        {"taper", taperName(info.taper)},
                                        {"plugin", isPluginParameter(info)}};
        // Present for choice controls only, so a reader has to test for the key; the default
        // indexes this array.
        if (info.taper == performer::Taper::Choice) {
            entry["choices"] = nlohmann::ordered_json(std::vector<std::string>(info.choices.begin(), info.choices.end()));
        }
        entry["about"] = info.about;
        list.push_back(entry);
    }
    // Indents by two spaces. The library throws when a string is not valid UTF-8, so the table's
    // texts must be.
    out << list.dump(2) << "\n";
}

}  // namespace

void addControlsCommand(CLI::App& app)
{
    // The flag lives on the heap because parsing happens after this function has returned. The
    // option writes through a reference to it, and the callback's copy of the pointer keeps it
    // alive.
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "controls", "List the performer's controls: their patch keys, MIDI controllers, ranges and defaults");
    command->add_flag("--json", *json, "Print the controls as JSON");
    // Runs once the subcommand has been parsed, when the flag already holds its final value.
    command->callback([json] {
        if (*json) {
            printJson(std::cout);
        } else {
            printListing(std::cout);
        }
    });
}

}  // namespace windbore_host
