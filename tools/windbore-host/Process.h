// Runs another program without a shell and collects what it writes.
#pragma once

#include <string>
#include <vector>

namespace windbore_host {

struct ProcessResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// The first element of `command` is looked up in PATH. `environment` entries
// ("NAME=value") are added to this process's environment for the child.
// Throws std::runtime_error when the program cannot be started.
ProcessResult runProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment = {});

}  // namespace windbore_host
