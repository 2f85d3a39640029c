// The shape of the factory presets' table, which FactoryPresets.cmake writes from
// lv2/presets.ttl: each preset's label and its values by control symbol.
#pragma once

#include <array>

#include "Controls.h"

namespace windbore_plugin {

struct PresetValue {
    const char* symbol;  // a control's symbol (instrument/Controls.h); null past the preset's last value
    float value;
};

struct FactoryPreset {
    const char* label;
    std::array<PresetValue, instrument::kControlCount> values;
};

}  // namespace windbore_plugin
