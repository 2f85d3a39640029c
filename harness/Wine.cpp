#include "Wine.h"

#include <filesystem>

namespace harness {

namespace {

std::vector<std::string> wineEnvironment()
{
    std::vector<std::string> env;
    bool overrides = false;
    for (std::string& entry : currentEnvironment()) {
        if (entry.starts_with("WINEDEBUG=")) {
            continue;
        }
        overrides = overrides || entry.starts_with("WINEDLLOVERRIDES=");
        env.push_back(std::move(entry));
    }
    env.emplace_back("WINEDEBUG=-all");
    if (!overrides) {
        env.emplace_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    }
    return env;
}

}  // namespace

ProcessResult runUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                           ProgramOptions options)
{
    options.environment = wineEnvironment();
    return runProgram(wineCommand(program, arguments), options);
}

std::vector<std::string> wineCommand(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {"wine", program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string wineWindowsPath(const std::string& linuxPath)
{
    std::string path = "Z:" + std::filesystem::absolute(linuxPath).lexically_normal().string();
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

}  // namespace harness
