// Reports of broken host contracts. One replaceable reporter: by default it
// writes to standard error (and, on Windows, to the debugger output); tests
// install their own to capture what was reported.
#pragma once

#include "SeChecks.h"

namespace se {

// Receives one complete message, without a trailing newline.
using Reporter = void (*)(const char* message);

// Installs a reporter and answers the previous one; null restores the default.
Reporter setReporter(Reporter reporter);

// Reports the failed check in the form of formatFailedCheck.
void reportFailedCheck(const CheckPoint& point);

// Answers `holds`; when it is false, first reports the failed check. The caller
// then recovers: a failed check never stops the host's process.
inline bool check(bool holds, const CheckPoint& point)
{
    if (!holds) {
        reportFailedCheck(point);
    }
    return holds;
}

}  // namespace se
