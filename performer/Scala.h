// Scala scales (.scl) and keyboard mappings (.kbm) read into a key table.
//
// A scale lists its degrees above the unison (the last one is the period, often
// the octave), each in cents (a number with a '.') or as a ratio ("3/2", "2").
// A mapping names which key plays the unison (the middle key), which key sounds at
// which frequency (the reference), and for each key of a repeating pattern the
// degree it plays or 'x' for none. Without a mapping, key 60 plays the unison, each
// key the next degree, and key 60 sounds at 261.6256 Hz (A4 = 440 in equal temperament).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KeyTable.h"

namespace performer {

// A malformed file; the message starts with "line N: ".
struct ScalaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ScalaScale {
    std::string description;
    std::vector<double> cents;  // degrees 1..n above the unison; the last is the period
};

struct KeyboardMapping {
    int firstKey = 0, lastKey = 127;  // keys outside are unmapped
    int middleKey = 60;               // plays degree 0
    int referenceKey = 69;
    double referenceHz = 440.0;
    int periodDegree = 0;             // the degree whose interval the pattern repeats at; 0: the scale's period
    std::vector<int> pattern;         // degree per key from the middle key on, -1 unmapped; empty: every degree in turn
    std::vector<int> patternLines;    // the file's line of each, for messages
};

// Equal temperament as a scale: twelve degrees of 100 cents.
ScalaScale twelveToneScale();

// Both throw ScalaError.
ScalaScale parseScala(std::string_view text);
KeyboardMapping parseKeyboardMapping(std::string_view text);

// The keys' pitches; throws ScalaError when the mapping names a degree the scale lacks
// or its reference key is unmapped.
KeyTable keyTableOf(const ScalaScale& scale, const std::optional<KeyboardMapping>& mapping);

}  // namespace performer
