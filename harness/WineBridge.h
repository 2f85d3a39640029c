// Renders a plan in another process: the 32-bit Windows bridge under wine for the
// DLL, or any program that speaks the bridge's protocol (encoded plan on standard
// input, encoded result on standard output, exit status 0). Native build only.
#pragma once

#include <string>
#include <vector>

#include "Render.h"

namespace harness {

// [windbore-host, cross-build tests] Runs `wine bridgeExe modulePath` with
// WINEDEBUG=-all and answers the bridge's result. The module path is handed over
// as a Windows path (an absolute Linux path becomes Z:\...). Throws HostError with
// the bridge's standard error when it fails.
RenderResult renderThroughBridge(const std::string& bridgeExe, const std::string& modulePath, const RenderPlan& plan);

// [tests] Runs `command` (first element looked up in PATH, no shell) as a bridge.
RenderResult renderThroughProgram(const std::vector<std::string>& command, const RenderPlan& plan);

// The path under which a wine process sees a Linux file: Z: is the Linux root.
std::string wineWindowsPath(const std::string& linuxPath);

}  // namespace harness
