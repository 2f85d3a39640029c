// Windows programs under wine, run from the Linux tools: the one place that
// builds wine's command line and environment. Native build only.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace harness {

// [bridge client, validator] Runs `wine program arguments...` through runProgram.
// The child gets this process's environment with WINEDEBUG=-all in place of any
// WINEDEBUG, so that wine's diagnostics stay out of what the program writes, and
// WINEDLLOVERRIDES=mscoree,mshtml= unless the user set overrides of their own,
// so that a fresh wine prefix does not stop to offer its .NET and HTML installers.
ProcessResult runUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                           ProgramOptions options = {});

// The command runUnderWine runs: wine, the program, then the arguments as given.
std::vector<std::string> wineCommand(const std::string& program, const std::vector<std::string>& arguments);

// The path under which a wine process sees a Linux file: Z: is the Linux root.
std::string wineWindowsPath(const std::string& linuxPath);

}  // namespace harness
