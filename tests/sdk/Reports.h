// What the module base reports, as the tests expect to read it on standard error.
#pragma once

#include <string>

#include "SeChecks.h"
#include "StderrCapture.h"

namespace sdktest {

using harness::StderrCapture;

// The report of a failed check, as it appears on standard error.
inline std::string reportLine(const se::CheckPoint& point)
{
    char text[512];
    se::formatFailedCheck(text, sizeof text, point);
    return std::string(text) + "\n";
}

}  // namespace sdktest
