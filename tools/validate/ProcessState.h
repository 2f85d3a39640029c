// What the validator observes of its own process besides the module's answers:
// the text the module writes to standard error, the resident memory, the x87
// unit's control word and pending exceptions. Platform code lives here only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "StderrCapture.h"

namespace validate {

// The module's reports on standard error, seen through the harness.
using harness::StderrCapture;

// Resident set size of this process in bytes, or 0 where it cannot be read.
std::size_t residentBytes();

// Loads `word` into the x87 control word after clearing pending exceptions, so
// that unmasking cannot raise one that an earlier operation left behind.
void loadControlWord(std::uint16_t word);

}  // namespace validate
