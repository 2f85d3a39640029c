// The module a command works on: a library of this platform, loaded in this
// process, or a 32-bit Windows DLL, described and rendered inside a 32-bit
// process under wine by the bridge of the Windows build.
#pragma once

#include <optional>
#include <string>

#include "ModuleInfo.h"
#include "Render.h"

namespace windbore_host {

// Where the Windows bridge is looked for when no --bridge option is given.
inline constexpr const char* kBridgeEnvironment = "WINDBORE_BRIDGE";
inline constexpr const char* kBridgeName = "windbore-bridge.exe";

struct ModuleTarget {
    std::string path;
    bool windowsDll = false;
    std::string bridge;  // windbore-bridge.exe, for a DLL

    // A DLL is recognised by its "MZ" header. Its bridge is `bridgeOption`, else
    // $WINDBORE_BRIDGE, else windbore-bridge.exe next to the DLL.
    static ModuleTarget locate(const std::string& path, const std::optional<std::string>& bridgeOption);
};

// Throw harness::HostError when the module cannot be loaded, lacks `main`, answers a
// record with the wrong magic, or the bridge fails.
ModuleInfo describeTarget(const ModuleTarget& target);
// `onBlock` hears the frames done after each block of a native render; a DLL's
// render under wine reports nothing until it ends.
harness::RenderResult renderTarget(const ModuleTarget& target, const harness::RenderPlan& plan,
                                   const std::function<void(std::uint32_t framesDone)>& onBlock = {});

}  // namespace windbore_host
