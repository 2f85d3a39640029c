#include "WineValidation.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <vector>

namespace validate {

namespace {

bool endsWithDll(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".dll" || extension == ".DLL";
}

}  // namespace

std::string windowsValidatorFor(const std::string& dllPath)
{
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
    std::vector<std::string> arguments = {"wine", program, options.modulePath, "--seed", std::to_string(options.seed)};
    if (!options.only.empty()) {
        arguments.insert(arguments.end(), {"--only", options.only});
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    out.flush();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        execvp("wine", argv.data());
        std::perror("windbore-validate: cannot run wine");
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        out << "FAIL wine: cannot start " << program << "\n0 passed, 1 failed, 0 warned" << std::endl;
        return 1;
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
        out << "FAIL wine: " << program << " ended abnormally (status " << status
            << ") before its closing count\n0 passed, 1 failed, 0 warned" << std::endl;
        return 1;
    }
    return WEXITSTATUS(status);
}

int validateAnyModule(const ValidateOptions& options, std::ostream& out)
{
    return endsWithDll(options.modulePath) ? validateInWine(options, out) : validateModule(options, out);
}

}  // namespace validate
