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

struct ControlRange {
    float minimum = 0.0f;
    float maximum = 0.0f;
};

// The ranges windbore.ttl declares for the control ports, by port index.
inline constexpr ControlRange kControlRanges[kPortCount] = {
    {}, {}, {0.0f, 1.0f}, {0.0f, 50.0f}, {1.0f, 10.0f}, {500.0f, 6000.0f}, {0.5f, 200.0f}, {0.0f, 0.0005f}, {0.0f, 1.0f},
};

}  // namespace lv2plugin
