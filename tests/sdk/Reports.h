// What the module base reports, as the tests expect to read it on standard error.
#pragma once

#include <string>

#include "StderrCapture.h"

namespace sdktest {

using harness::StderrCapture;

// The report of the failed check at `line`, as it appears on standard error.
inline std::string reportLine(const std::string& condition, int line)
{
    return "Assertion failed: " + condition + ", file ..\\..\\se_sdk\\SEModule_base, line " + std::to_string(line) +
           "\n";
}

}  // namespace sdktest
