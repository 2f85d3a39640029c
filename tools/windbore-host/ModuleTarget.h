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

// True when `path` is a module library by its content (an ELF or "MZ" header), or names
// no file but ends as a library's name does (.so, .dll): the module argument, not a patch.
bool isModuleArgument(const std::string& path);

// The voice a command plays when given no module: the library next to this program (a
// build's bin/), else where cmake --install put it (lib/windbore/ under the prefix).
// Throws CLI::ValidationError, naming both places, when neither holds it.
std::string defaultModulePath();

// Throw harness::HostError when the module cannot be loaded, lacks `main`, answers a
// record with the wrong magic, or the bridge fails.
ModuleInfo describeTarget(const ModuleTarget& target);
// `onBlock` hears the frames done after each block of a native render; a DLL's
// render under wine reports nothing until it ends.
harness::RenderResult renderTarget(const ModuleTarget& target, const harness::RenderPlan& plan,
                                   const std::function<void(std::uint32_t framesDone)>& onBlock = {});

}  // namespace windbore_host
