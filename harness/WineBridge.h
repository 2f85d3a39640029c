// The bridge client: renders a plan, or describes a library, in another process.
// The bridge is windbore-bridge.exe under wine for a Windows DLL, or any program
// that speaks its protocol: one encoded request on standard input (a render plan
// or a describe request, see Codec.h), the encoded answer on standard output,
// exit status 0. Native build only.
#pragma once

#include <string>
#include <vector>

#include "Codec.h"

namespace harness {

// [windbore-host, cross-build tests] Runs `wine bridgeExe modulePath` (see Wine.h)
// and answers the bridge's result. The module path is handed over as a Windows
// path (an absolute Linux path becomes Z:\...). Throws HostError when it fails:
// a fault the bridge reports itself reads as the bridge said it, with the module
// named as `modulePath` names it; any other failure also names the command.
RenderResult renderThroughBridge(const std::string& bridgeExe, const std::string& modulePath, const RenderPlan& plan);
// [windbore-host] The same for a request already encoded (a song: tools/song/SongPlan.h),
// answered with a render result.
RenderResult answerThroughBridge(const std::string& bridgeExe, const std::string& modulePath,
                                 const std::vector<std::uint8_t>& request);
// [windbore-host] The same for the library's description.
LibraryDescription describeThroughBridge(const std::string& bridgeExe, const std::string& modulePath);

// [tests] Runs `command` (first element looked up in PATH, no shell) as a bridge.
RenderResult renderThroughProgram(const std::vector<std::string>& command, const RenderPlan& plan);
LibraryDescription describeThroughProgram(const std::vector<std::string>& command);

}  // namespace harness
