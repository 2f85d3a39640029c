// The pitch of every key: equal temperament from A4 = 440 Hz until a Scala scale,
// a keyboard mapping or a MIDI tuning message retunes it. An unmapped key plays nothing.
#pragma once

#include <array>

#include "VoiceVocabulary.h"

namespace performer {

struct KeyTable {
    std::array<double, 128> hz{};
    std::array<bool, 128> mapped{};

    static KeyTable equalTemperament()
    {
        KeyTable table;
        for (int key = 0; key < 128; ++key) {
            table.hz[static_cast<std::size_t>(key)] = voice::keyFrequency(key);
            table.mapped[static_cast<std::size_t>(key)] = true;
        }
        return table;
    }
    friend bool operator==(const KeyTable&, const KeyTable&) = default;
};

}  // namespace performer
