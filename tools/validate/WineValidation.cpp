/*
 * Chooses where a module library is validated: in this process, or in a Windows validator program
 * run under wine. For a DLL it finds that program, rebuilds the command line from the options,
 * forwards the output as it arrives and maps the way the process ended to a status. Failures to
 * run are reported in the battery's own line format, closing count included, so the output keeps
 * one shape.
 */
#include "WineValidation.h"

#include <filesystem>
#include <iostream>
#include <ostream>
#include <vector>

#include "HostError.h"
#include "Wine.h"
#include "WindowsDll.h"

namespace validate {

std::string windowsValidatorFor(const std::string& dllPath)
{
    // For a bare "x.dll" the parent path is empty, so the program is looked for in the current
    // folder.
    const std::filesystem::path beside = std::filesystem::path(dllPath).parent_path() / "windbore-validate.exe";
    if (std::filesystem::exists(beside)) {
        return beside.string();
    }
#if defined(WINDBORE_WIN32_BIN)
    const std::filesystem::path built = std::filesystem::path(WINDBORE_WIN32_BIN) / "windbore-validate.exe";
    if (std::filesystem::exists(built)) {
        return built.string();
    }
#endif
    // An empty string tells validateInWine that neither place has the program.
    return {};
}

int validateInWine(const ValidateOptions& options, std::ostream& out)
{
    const std::string program = windowsValidatorFor(options.modulePath);
    if (program.empty()) {
        out << "FAIL load: no windbore-validate.exe beside " << options.modulePath
            << " or in the Windows build to run it in\n0 passed, 1 failed, 0 warned" << std::endl;
        return 1;
    }
    std::vector<std::string> arguments = {harness::wineWindowsPath(options.modulePath), "--seed",
                                          std::to_string(options.seed)};
    if (!options.only.empty()) {
        arguments.insert(arguments.end(), {"--only", options.only});
    }
    // The lines reach `out` as the battery prints them.
    harness::ProgramOptions run;
    run.onOutput = [&out](std::string_view piece) { out << piece << std::flush; };
    harness::ProcessResult result;
    try {
        result = harness::runUnderWine(program, arguments, run);
    } catch (const harness::HostError& error) {
        out << "FAIL wine: " << error.what() << "\n0 passed, 1 failed, 0 warned" << std::endl;
        return 1;
    }
    std::cerr << result.err;
    // validateModule answers 0 or 1 only after printing its closing count. Any other status, 2 for
    // a failed load included, gets a FAIL line and a count here and becomes 1.
    if (result.exitStatus != 0 && result.exitStatus != 1) {
        out << "FAIL wine: " << program << " ended abnormally (" << result.howItEnded()
            << ") before its closing count\n0 passed, 1 failed, 0 warned" << std::endl;
        return 1;
    }
    return result.exitStatus;
}

int validateAnyModule(const ValidateOptions& options, std::ostream& out)
{
    return harness::isWindowsExecutable(options.modulePath) ? validateInWine(options, out)
                                                             : validateModule(options, out);
}

}  // namespace validate
