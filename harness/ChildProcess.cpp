#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "HostError.h"

extern char** environ;

namespace harness {

namespace {

std::string errorText(int code)
{
    return std::error_code(code, std::generic_category()).message();
}

[[noreturn]] void failWithErrno(const std::string& what)
{
    throw HostError(what + ": " + errorText(errno));
}

// A file descriptor closed when the holder ends.
class Fd {
public:
    Fd() = default;
    explicit Fd(int descriptor) : fd(descriptor) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        fd = std::exchange(other.fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd; }
    void reset()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
    }

private:
    int fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Close-on-exec from the start: a child started meanwhile by another thread
// inherits neither end.
Pipe makePipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failWithErrno("cannot make a pipe for a child process");
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// SIGPIPE stays blocked on this thread while it writes to a child that may have
// exited; a SIGPIPE raised meanwhile is taken off again before the mask returns.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    }
    ~SigpipeBlock()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipeSignal;
    sigset_t previous;
    bool wasPending = false;
};

// How often the exchange looks whether the child itself has ended while its
// pipes are still open.
constexpr int kExitCheckMilliseconds = 20;

// The child's wait status once it has ended, without blocking.
std::optional<int> endedStatus(pid_t child)
{
    int status = 0;
    pid_t answer = 0;
    while ((answer = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (answer < 0) {
        failWithErrno("cannot wait for a child process to exit");
    }
    return answer == child ? std::optional<int>(status) : std::nullopt;
}

int waitFor(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            failWithErrno("cannot wait for a child process to exit");
        }
    }
    return status;
}

// Writes `input` to the child's standard input while draining its standard
// output and error, so that neither side can block the other on a full pipe,
// and answers the child's wait status. The exchange ends when the child has
// ended and its outputs hold nothing more: processes the child left behind may
// keep the pipes open for as long as they live (wine's own services do), and
// what they write after the child has ended is not the child's. `status` is
// set as soon as the child is reaped.
void exchange(pid_t child, Fd toChild, Fd fromChild, Fd errFromChild, const ProgramOptions& options,
              ProcessResult& result, std::optional<int>& status)
{
    SigpipeBlock block;
    const std::string_view input = options.input;
    std::size_t written = 0;
    if (input.empty()) {
        toChild.reset();
    } else if (fcntl(toChild.get(), F_SETFL, O_NONBLOCK) != 0) {
        failWithErrno("cannot prepare a child's input pipe");
    }
    char chunk[1 << 16];
    while (fromChild.get() >= 0 || errFromChild.get() >= 0) {
        pollfd fds[3] = {{toChild.get(), POLLOUT, 0}, {fromChild.get(), POLLIN, 0}, {errFromChild.get(), POLLIN, 0}};
        const int ready = poll(fds, 3, status ? 0 : kExitCheckMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWithErrno("cannot wait for a child process");
        }
        if (ready == 0) {
            if (status) {
                break;  // ended, and everything it wrote has been read
            }
            // Ended: what it wrote is in the pipes now; take that, then stop.
            status = endedStatus(child);
            if (status) {
                toChild.reset();
            }
            continue;
        }
        if (toChild.get() >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(toChild.get(), input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            // A child that stops reading early gets no more; its exit status tells why.
            if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                toChild.reset();
            }
        }
        if (fromChild.get() >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::read(fromChild.get(), chunk, sizeof chunk);
            if (n > 0) {
                const std::string_view piece(chunk, static_cast<std::size_t>(n));
                if (options.onOutput) {
                    options.onOutput(piece);
                } else {
                    result.out.append(piece);
                }
            } else if (n == 0 || errno != EINTR) {
                fromChild.reset();
            }
        }
        if (errFromChild.get() >= 0 && (fds[2].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::read(errFromChild.get(), chunk, sizeof chunk);
            if (n > 0) {
                const std::size_t keep = std::min(static_cast<std::size_t>(n), kMaxErrorText - result.err.size());
                result.err.append(chunk, keep);
            } else if (n == 0 || errno != EINTR) {
                errFromChild.reset();
            }
        }
    }
    if (!status) {
        status = waitFor(child);
    }
}

}  // namespace

std::string ProcessResult::howItEnded() const
{
    return signal != 0 ? "signal " + std::to_string(signal) : "exit status " + std::to_string(exitStatus);
}

std::string commandText(const std::vector<std::string>& command)
{
    std::string text;
    for (const auto& word : command) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes)
{
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const std::string& change) { return nameOf(change) == nameOf(text); });
        if (!changed) {
            env.emplace_back(text);
        }
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

namespace {

ProcessResult resultOf(int status)
{
    ProcessResult result;
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else {
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

// Starts `command` with `environment` and the file actions given, which it then
// destroys; throws HostError when it cannot.
pid_t spawn(const std::vector<std::string>& command, std::vector<std::string> environment,
            posix_spawn_file_actions_t& actions)
{
    std::vector<std::string> args = command;
    auto argv = pointers(args);
    auto envp = pointers(environment);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw HostError("cannot start " + commandText(command) + ": " + errorText(spawned));
    }
    return child;
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& command,
                                     const std::vector<std::string>& environment, const std::string& logPath)
{
    if (command.empty()) {
        throw HostError("no program given");
    }
    Pipe in = makePipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid = spawn(command, environment, actions);
    input = fcntl(in.write.get(), F_DUPFD_CLOEXEC, 0);  // kept open past `in`, still not inherited
}

BackgroundProgram::~BackgroundProgram()
{
    try {
        stop();
    } catch (...) {
        // A child that cannot be waited for is gone already.
    }
}

bool BackgroundProgram::running()
{
    if (!status) {
        status = endedStatus(pid);
    }
    return !status;
}

ProcessResult BackgroundProgram::stop()
{
    if (input >= 0) {
        ::close(input);
        input = -1;
    }
    if (running()) {
        kill(pid, SIGTERM);
        for (int tick = 0; tick < kStopSeconds * 10 && running(); ++tick) {
            usleep(100000);
        }
        if (running()) {
            kill(pid, SIGKILL);
            status = waitFor(pid);
        }
    }
    return resultOf(*status);
}

ProcessResult runProgram(const std::vector<std::string>& command, const ProgramOptions& options)
{
    if (command.empty()) {
        throw HostError("no program given");
    }
    Pipe in = makePipe();
    Pipe out = makePipe();
    Pipe err = makePipe();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    const pid_t child = spawn(command, options.environment ? *options.environment : environmentWith(), actions);
    in.read.reset();
    out.write.reset();
    err.write.reset();

    ProcessResult result;
    std::optional<int> ended;
    try {
        exchange(child, std::move(in.write), std::move(out.read), std::move(err.read), options, result, ended);
    } catch (...) {
        if (!ended) {  // a reaped child's id may already be another process's
            kill(child, SIGKILL);
            waitFor(child);
        }
        throw;
    }
    const ProcessResult how = resultOf(*ended);
    result.exitStatus = how.exitStatus;
    result.signal = how.signal;
    return result;
}

}  // namespace harness
