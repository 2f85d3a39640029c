/*
 * Loads a native module library in this process, or hands a Windows DLL to the bridge program,
 * both to describe a module and to render it. ModuleTarget::locate decides which way applies and
 * fills in the bridge's path without testing that it exists; describeTarget and renderTarget make
 * the checks just before they use the bridge. The remaining functions tell a module argument by
 * its content or name and find the module to use when none is given.
 */
#include "ModuleTarget.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "HostError.h"
#include "WindowsDll.h"
#include "WineBridge.h"

namespace windbore_host {

namespace {

void requireDll(const ModuleTarget& target)
{
    if (const std::string reason = harness::whyNotA32BitDll(target.path); !reason.empty()) {
        throw harness::HostError("cannot load " + target.path +
                                 ": it starts like a Windows executable (\"MZ\") but is not a 32-bit Windows DLL: " +
                                 reason);
    }
}

// The bridge of the Windows build must be there before a DLL is touched.
void requireBridge(const ModuleTarget& target)
{
    if (!std::filesystem::is_regular_file(target.bridge)) {
        throw harness::HostError(target.path + " is a Windows DLL; it runs under wine through " + kBridgeName +
                                 " of the Windows build, and " + target.bridge + " does not exist (give --bridge or set " +
                                 kBridgeEnvironment + ")");
    }
}

}  // namespace

bool isModuleArgument(const std::string& path)
{
    namespace fs = std::filesystem;
    // A path that names nothing is judged by its extension, so a mistyped library path still
    // counts as a module: voice.so gives true, voice.json false.
    if (!fs::exists(path)) {
        const std::string extension = fs::path(path).extension().string();
        return extension == ".so" || extension == ".dll" || extension == ".DLL";
    }
    std::ifstream in(path, std::ios::binary);
    // The zero fill keeps the comparison below defined when fewer than four bytes can be read.
    char header[4] = {};
    in.read(header, sizeof header);
    return std::memcmp(header, "\x7f" "ELF", 4) == 0 || harness::isWindowsExecutable(path);
}

std::string defaultModulePath()
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    const fs::path beside = program.parent_path() / WINDBORE_MODULE_FILE;
    const fs::path installed = (program.parent_path() / WINDBORE_INSTALLED_MODULE).lexically_normal();
    for (const fs::path& candidate : {beside, installed}) {
        // If the link cannot be read, program is empty and neither candidate is based on this
        // program's folder, so the error rules out both and the throw follows.
        if (!error && fs::is_regular_file(candidate)) {
            return candidate.string();
        }
    }
    throw CLI::ValidationError("MODULE", "none given, and the voice is neither beside this program (" +
                                             beside.string() + ") nor where cmake --install puts it (" +
                                             installed.string() + "); give the module library's path");
}

ModuleTarget ModuleTarget::locate(const std::string& path, const std::optional<std::string>& bridgeOption)
{
    ModuleTarget target;
    target.path = path;
    target.windowsDll = harness::isWindowsExecutable(path);
    if (target.windowsDll) {
        const char* fromEnvironment = std::getenv(kBridgeEnvironment);
        // A variable set to empty text counts as unset.
        if (bridgeOption) {
            target.bridge = *bridgeOption;
        } else if (fromEnvironment && *fromEnvironment) {
            target.bridge = fromEnvironment;
        } else {
            // absolute() gives a bare name such as voice.dll a parent folder, the working
            // directory.
            target.bridge = (std::filesystem::absolute(path).parent_path() / kBridgeName).string();
        }
    }
    return target;
}

ModuleInfo describeTarget(const ModuleTarget& target)
{
    if (!target.windowsDll) {
        return harness::describeLibrary(*harness::ModuleLibrary::loadOrThrow(target.path));
    }
    // The DLL is checked first, so a file of the wrong kind is reported as that even when the
    // bridge is absent too.
    requireDll(target);
    requireBridge(target);
    return harness::describeThroughBridge(target.bridge, target.path);
}

harness::RenderResult renderTarget(const ModuleTarget& target, const harness::RenderPlan& plan,
                                   const std::function<void(std::uint32_t framesDone)>& onBlock)
{
    if (!target.windowsDll) {
        return harness::render(*harness::ModuleLibrary::loadOrThrow(target.path), plan, onBlock);
    }
    requireDll(target);
    requireBridge(target);
    return harness::renderThroughBridge(target.bridge, target.path, plan);
}

}  // namespace windbore_host
