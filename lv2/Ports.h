// The plug-in's identity and port indices, as its description (windbore.ttl) lists them.
#pragma once

#include <cstdint>

#include "Controls.h"

namespace lv2plugin {

inline constexpr char kPluginUri[] = "urn:windbore:voice";

enum Port : std::uint32_t {
    kPortMidiIn = 0,          // atom sequence of MIDI events
    kPortOutput = 1,          // mono audio
    kPortFirstControl = 2,    // the instrument's controls in their order: breath, vibrato, ...
    kPortLatency = kPortFirstControl + instrument::kControlCount,  // out: the frames the sound is late
    kPortCount,
};

constexpr instrument::Control controlOf(std::uint32_t port)
{
    return static_cast<instrument::Control>(port - kPortFirstControl);
}

}  // namespace lv2plugin
