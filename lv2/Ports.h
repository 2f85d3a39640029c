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
    kPortLpCutoff = 4,        // "LP Cutoff", hertz
    kPortHpCutoff = 5,        // "HP Cutoff (Hz)"
    kPortPitchCorrection = 6, // "Pitch Correction", seconds
    kPortFeedbackLevel = 7,   // "Feedback Level"
    kPortCount = 8,
};

}  // namespace lv2plugin
