#include "WineBridge.h"

#include <filesystem>
#include <span>

#include "ChildProcess.h"
#include "Wine.h"

namespace harness {

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view textOf(const std::vector<std::uint8_t>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What the bridge writes before a fault of its own (bridge.cpp).
constexpr std::string_view kBridgeFaultPrefix = "windbore-bridge: ";

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// A bridge started from a command as it stands, or under wine.
struct Bridge {
    std::vector<std::string> command;
    bool underWine = false;
    // Under wine: the module as the caller named it, and as wine sees it.
    std::string modulePath;
    std::string windowsPath;

    // A fault the bridge reported itself (exit status 1), in the caller's terms:
    // the module named as the caller named it, not as wine sees it.
    std::string ownFault(const ProcessResult& run) const
    {
        if (!underWine || run.exitStatus != 1 || !run.err.starts_with(kBridgeFaultPrefix)) {
            return {};
        }
        std::string fault = trimmed(run.err.substr(kBridgeFaultPrefix.size()));
        for (std::size_t at = fault.find(windowsPath); at != std::string::npos;
             at = fault.find(windowsPath, at + modulePath.size())) {
            fault.replace(at, windowsPath.size(), modulePath);
        }
        return fault;
    }

    std::string text() const { return commandText(underWine ? wineCommand(command[0], rest()) : command); }
    std::vector<std::string> rest() const { return {command.begin() + 1, command.end()}; }

    // Sends one request and decodes the bridge's standard output; throws
    // HostError with what the bridge said when it does not exit with status 0
    // or answers no valid value.
    template <class Decode>
    auto answer(const std::vector<std::uint8_t>& request, Decode decode) const
    {
        if (command.empty()) {
            throw HostError("no bridge program given");
        }
        ProgramOptions options;
        options.input = textOf(request);
        const ProcessResult run = underWine ? runUnderWine(command[0], rest(), options) : runProgram(command, options);
        if (const std::string fault = ownFault(run); !fault.empty()) {
            throw HostError(fault);
        }
        if (run.exitStatus != 0) {
            throw HostError(text() + " failed (" + run.howItEnded() + "): " + run.err);
        }
        try {
            return decode(bytesOf(run.out));
        } catch (const CodecError& error) {
            throw HostError(text() + " answered no valid result: " + error.what() + "; " + run.err);
        }
    }
};

Bridge wineBridge(const std::string& bridgeExe, const std::string& modulePath)
{
    // wine's own message for a missing program is obscure; say it plainly.
    if (!std::filesystem::is_regular_file(bridgeExe)) {
        throw HostError("no bridge program at " + bridgeExe);
    }
    const std::string windowsPath = wineWindowsPath(modulePath);
    return {{bridgeExe, windowsPath}, true, modulePath, windowsPath};
}

}  // namespace

RenderResult renderThroughProgram(const std::vector<std::string>& command, const RenderPlan& plan)
{
    return Bridge{command, false, {}, {}}.answer(encodePlan(plan), decodeResult);
}

LibraryDescription describeThroughProgram(const std::vector<std::string>& command)
{
    return Bridge{command, false, {}, {}}.answer(encodeDescribeRequest(), decodeDescription);
}

RenderResult renderThroughBridge(const std::string& bridgeExe, const std::string& modulePath, const RenderPlan& plan)
{
    return wineBridge(bridgeExe, modulePath).answer(encodePlan(plan), decodeResult);
}

RenderResult answerThroughBridge(const std::string& bridgeExe, const std::string& modulePath,
                                 const std::vector<std::uint8_t>& request)
{
    return wineBridge(bridgeExe, modulePath).answer(request, decodeResult);
}

LibraryDescription describeThroughBridge(const std::string& bridgeExe, const std::string& modulePath)
{
    return wineBridge(bridgeExe, modulePath).answer(encodeDescribeRequest(), decodeDescription);
}

}  // namespace harness
