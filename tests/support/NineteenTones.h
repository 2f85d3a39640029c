// A Scala scale of 19 equal steps to the octave, as a player's file gives it: the
// steps in cents, the octave as the ratio 2/1. Key 60 plays C4 (261.6256 Hz) and
// each key the next step.
#pragma once

#include <string>

namespace windbore_test {

inline std::string nineteenToneScale()
{
    std::string text = "19 equal divisions of the octave\n19\n";
    for (int degree = 1; degree < 19; ++degree) {
        text += std::to_string(1200.0 * degree / 19.0) + "\n";
    }
    return text + "2/1\n";
}

}  // namespace windbore_test
