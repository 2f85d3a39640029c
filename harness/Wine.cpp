/*
 * Builds a wine command line, pairs it with a prepared environment and hands both to runProgram.
 * Arguments pass unchanged, so a caller translates file paths itself beforehand.
 */
#include "Wine.h"

#include <algorithm>
#include <filesystem>

namespace harness {

namespace {

std::vector<std::string> wineEnvironment()
{
    std::vector<std::string> env = environmentWith({"WINEDEBUG=-all"});
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("WINEDLLOVERRIDES="); })) {
        env.emplace_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    }
    return env;
}

}  // namespace

ProcessResult runUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                           ProgramOptions options)
{
    // Replaces any environment the caller set; the other options pass through.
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
    // Relative paths start from the current directory; normalising works on the text alone and
    // resolves no symbolic links. /tmp/a/../b.dll becomes Z:\tmp\b.dll.
    std::string path = "Z:" + std::filesystem::absolute(linuxPath).lexically_normal().string();
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

}  // namespace harness
