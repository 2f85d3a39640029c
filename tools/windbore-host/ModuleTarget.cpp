#include "ModuleTarget.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "HostError.h"
#include "Process.h"
#include "WineBridge.h"

namespace windbore_host {

namespace {

bool hasWindowsHeader(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[2] = {};
    return in.read(header, 2) && header[0] == 'M' && header[1] == 'Z';
}

std::uint32_t littleEndian(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

// Why a file with the "MZ" header is not a 32-bit x86 Windows DLL, or empty when it is one:
// checked here so that the user hears it in these words rather than from the loader under wine.
std::string notA32BitDll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(4096);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    constexpr std::size_t kCoffSize = 24;  // "PE\0\0", machine, ..., characteristics
    const std::size_t pe = bytes.size() >= 0x40 ? littleEndian(bytes, 0x3C, 4) : 0;
    if (pe == 0 || pe > bytes.size() - kCoffSize || littleEndian(bytes, pe, 4) != 0x00004550) {
        return "it has no PE header";
    }
    constexpr std::uint32_t kMachineI386 = 0x14C;
    constexpr std::uint32_t kCharacteristicDll = 0x2000;
    if (const std::uint32_t machine = littleEndian(bytes, pe + 4, 2); machine != kMachineI386) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", machine);
        return std::string("it is built for machine type ") + code + ", not 32-bit x86 (0x014C)";
    }
    if ((littleEndian(bytes, pe + 22, 2) & kCharacteristicDll) == 0) {
        return "it is a Windows program, not a DLL";
    }
    return "";
}

void requireDll(const ModuleTarget& target)
{
    if (const std::string reason = notA32BitDll(target.path); !reason.empty()) {
        throw harness::HostError("cannot load " + target.path +
                                 ": it starts like a Windows executable (\"MZ\") but is not a 32-bit Windows DLL: " +
                                 reason);
    }
}

// Both helpers of the Windows build must be there before a DLL is touched.
void requireHelpers(const ModuleTarget& target)
{
    for (const std::string* helper : {&target.bridge, &target.describer}) {
        if (!std::filesystem::is_regular_file(*helper)) {
            throw harness::HostError(target.path + " is a Windows DLL; it runs under wine through " + kBridgeName +
                                     " and " + kDescriberName + " of the Windows build, and " + *helper +
                                     " does not exist (give --bridge or set " + kBridgeEnvironment + ")");
        }
    }
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

ModuleInfo parseDescription(const std::string& text)
{
    const auto json = nlohmann::json::parse(text);
    ModuleInfo info;
    info.module.name = json.at("name").get<std::string>();
    info.module.uniqueId = json.at("uniqueId").get<std::string>();
    info.module.about = json.at("about").get<std::string>();
    for (const auto& pin : json.at("pins")) {
        harness::PinDescription p;
        p.id = pin.at("id").get<std::int32_t>();
        p.name = pin.at("name").get<std::string>();
        p.direction = pin.at("directionCode").get<std::int32_t>();
        p.datatype = pin.at("datatypeCode").get<std::int32_t>();
        p.flags = pin.at("flags").get<std::int32_t>();
        if (pin.contains("default")) {
            p.defaultValue = pin.at("default").get<std::string>();
        }
        info.pins.push_back(std::move(p));
    }
    return info;
}

}  // namespace

ModuleTarget ModuleTarget::locate(const std::string& path, const std::optional<std::string>& bridgeOption)
{
    ModuleTarget target;
    target.path = path;
    target.windowsDll = hasWindowsHeader(path);
    if (target.windowsDll) {
        const char* fromEnvironment = std::getenv(kBridgeEnvironment);
        if (bridgeOption) {
            target.bridge = *bridgeOption;
        } else if (fromEnvironment && *fromEnvironment) {
            target.bridge = fromEnvironment;
        } else {
            target.bridge = (std::filesystem::absolute(path).parent_path() / kBridgeName).string();
        }
        target.describer = (std::filesystem::path(target.bridge).parent_path() / kDescriberName).string();
    }
    return target;
}

ModuleInfo describeTarget(const ModuleTarget& target)
{
    if (!target.windowsDll) {
        return describeLibrary(*harness::ModuleLibrary::loadOrThrow(target.path));
    }
    requireDll(target);
    requireHelpers(target);
    const std::string windowsPath = harness::wineWindowsPath(std::filesystem::absolute(target.path).string());
    const ProcessResult run = runProgram({"wine", target.describer, windowsPath}, {"WINEDEBUG=-all"});
    if (run.exitStatus != 0) {
        // The describer names the DLL as wine sees it; the user named it otherwise.
        std::string message = trimmed(run.err.empty() ? "windbore-describe failed under wine" : run.err);
        for (std::size_t at = message.find(windowsPath); at != std::string::npos;
             at = message.find(windowsPath, at + target.path.size())) {
            message.replace(at, windowsPath.size(), target.path);
        }
        throw harness::HostError(message);
    }
    try {
        return parseDescription(run.out);
    } catch (const nlohmann::json::exception& error) {
        throw harness::HostError(target.describer + " answered an unreadable description: " + error.what());
    }
}

harness::RenderResult renderTarget(const ModuleTarget& target, const harness::RenderPlan& plan,
                                   const std::function<void(std::uint32_t framesDone)>& onBlock)
{
    if (!target.windowsDll) {
        return harness::render(*harness::ModuleLibrary::loadOrThrow(target.path), plan, onBlock);
    }
    requireDll(target);
    requireHelpers(target);
    return harness::renderThroughBridge(target.bridge, std::filesystem::absolute(target.path).string(), plan);
}

}  // namespace windbore_host
