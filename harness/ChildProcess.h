// Runs another program as a child process, without a shell: arguments and the
// bytes of its standard input in; its exit status, standard output and standard
// error out. The one way every tool and test of the project starts a program.
// Native build only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

struct ProcessResult {
    int exitStatus = -1;  // the status it exited with; -1 when a signal ended it
    int signal = 0;       // the signal that ended it; 0 when it exited
    std::string out;      // standard output, unless ProgramOptions::onOutput took it
    std::string err;      // standard error, its first kMaxErrorText bytes

    // "exit status N" or "signal N".
    std::string howItEnded() const;
};

inline constexpr std::size_t kMaxErrorText = 1 << 16;

struct ProgramOptions {
    std::string_view input;  // written to standard input, which is then closed
    // The child's whole environment ("NAME=value" entries); this process's own when absent.
    std::optional<std::vector<std::string>> environment;
    // When set, receives standard output piece by piece as it arrives instead of `out`.
    std::function<void(std::string_view)> onOutput;
};

// [tools, tests] Runs `command`, its first word looked up in PATH, and waits for
// it to end, feeding its input while draining both of its outputs so that no pipe
// can stall either side; it is over when the program has ended and its outputs
// are drained, even while processes it left behind still hold them open. Its
// pipes are close-on-exec in this process, so no other child inherits them. Throws HostError when the program cannot be started.
ProcessResult runProgram(const std::vector<std::string>& command, const ProgramOptions& options = {});

// [tests] A program left running beside the caller, such as a server a test talks
// to: its standard input held open until it is stopped, its standard output and
// error written to a log file. stop() (or the destructor) closes its input, sends
// SIGTERM, and after kStopSeconds without an end, SIGKILL.
class BackgroundProgram {
public:
    static constexpr int kStopSeconds = 30;

    // Throws HostError when the program cannot be started.
    BackgroundProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                      const std::string& logPath);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // It has not ended yet.
    bool running();
    // Ends it (when it has not ended by itself) and answers how it ended; out and err stay empty.
    ProcessResult stop();

private:
    int pid = -1;
    int input = -1;
    std::optional<int> status;  // its wait status, once reaped
};

// The words of a command joined by spaces, for messages.
std::string commandText(const std::vector<std::string>& command);

// This process's environment as "NAME=value" entries, with each of `changes`
// ("NAME=value") in place of any entry of its name.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes = {});

}  // namespace harness
