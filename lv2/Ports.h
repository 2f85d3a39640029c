// The plug-in's identity and port indices, as its description (windbore.ttl) lists them.
#pragma once

#include <cstdint>

namespace lv2plugin {

inline constexpr char kPluginUri[] = "urn:windbore:voice";

enum Port : std::uint32_t {
    kPortMidiIn = 0,          // atom sequence of MIDI events
    kPortOutput = 1,          // mono audio
    kPortBreath = 2,          // scales the breath, 0 to 1
    kPortVibrato = 3,         // vibrato depth, cents
    kPortVibratoRate = 4,     // vibrato rate, hertz
    kPortLpCutoff = 5,        // "LP Cutoff", hertz
    kPortHpCutoff = 6,        // "HP Cutoff (Hz)"
    kPortPitchCorrection = 7, // "Pitch Correction", seconds
    kPortFeedbackLevel = 8,   // "Feedback Level"
    kPortCount = 9,
};

}  // namespace lv2plugin
