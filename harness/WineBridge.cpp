#include "WineBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

extern char** environ;

namespace harness {

namespace {

constexpr std::size_t kMaxErrorText = 1 << 16;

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
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failWithErrno("cannot make a pipe for the bridge");
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

// The parent's environment with wine kept quiet and free of install prompts.
std::vector<std::string> bridgeEnvironment()
{
    std::vector<std::string> env;
    bool overrides = false;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("WINEDEBUG=")) {
            continue;
        }
        overrides = overrides || text.starts_with("WINEDLLOVERRIDES=");
        env.push_back(text);
    }
    env.emplace_back("WINEDEBUG=-all");
    if (!overrides) {
        env.emplace_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    }
    return env;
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
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeBlock()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            sigtimedwait(&m_pipe, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
};

struct Exchange {
    std::vector<std::uint8_t> out;
    std::string err;
};

// Writes `input` to the child's standard input while draining its standard
// output and error, so that neither side can block the other on a full pipe.
Exchange exchange(Fd toChild, Fd fromChild, Fd errFromChild, const std::vector<std::uint8_t>& input)
{
    SigpipeBlock block;
    Exchange result;
    std::size_t written = 0;
    if (input.empty()) {
        toChild.reset();
    } else if (fcntl(toChild.get(), F_SETFL, O_NONBLOCK) != 0) {
        failWithErrno("cannot prepare the bridge's input pipe");
    }
    std::uint8_t chunk[1 << 16];
    while (fromChild.get() >= 0 || errFromChild.get() >= 0) {
        pollfd fds[3] = {{toChild.get(), POLLOUT, 0}, {fromChild.get(), POLLIN, 0}, {errFromChild.get(), POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWithErrno("cannot wait for the bridge");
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
                result.out.insert(result.out.end(), chunk, chunk + n);
            } else if (n == 0 || errno != EINTR) {
                fromChild.reset();
            }
        }
        if (errFromChild.get() >= 0 && (fds[2].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::read(errFromChild.get(), chunk, sizeof chunk);
            if (n > 0) {
                const std::size_t keep = std::min(static_cast<std::size_t>(n), kMaxErrorText - result.err.size());
                result.err.append(reinterpret_cast<const char*>(chunk), keep);
            } else if (n == 0 || errno != EINTR) {
                errFromChild.reset();
            }
        }
    }
    return result;
}

int waitFor(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            failWithErrno("cannot wait for the bridge to exit");
        }
    }
    return status;
}

std::string commandText(const std::vector<std::string>& command)
{
    std::string text;
    for (const auto& word : command) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

}  // namespace

RenderResult renderThroughProgram(const std::vector<std::string>& command, const RenderPlan& plan)
{
    if (command.empty()) {
        throw HostError("no bridge program given");
    }
    const std::vector<std::uint8_t> input = encodePlan(plan);
    Pipe in = makePipe();
    Pipe out = makePipe();
    Pipe err = makePipe();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    std::vector<std::string> args = command;
    std::vector<std::string> env = bridgeEnvironment();
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw HostError("cannot start " + commandText(command) + ": " + errorText(spawned));
    }
    in.read.reset();
    out.write.reset();
    err.write.reset();

    Exchange exchanged;
    try {
        exchanged = exchange(std::move(in.write), std::move(out.read), std::move(err.read), input);
    } catch (...) {
        kill(child, SIGKILL);
        waitFor(child);
        throw;
    }
    const int status = waitFor(child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status));
        throw HostError(commandText(command) + " failed (" + how + "): " + exchanged.err);
    }
    try {
        return decodeResult(exchanged.out);
    } catch (const CodecError& error) {
        throw HostError(commandText(command) + " answered no valid result: " + error.what() + "; " + exchanged.err);
    }
}

RenderResult renderThroughBridge(const std::string& bridgeExe, const std::string& modulePath, const RenderPlan& plan)
{
    // wine's own message for a missing program is obscure; say it plainly.
    if (!std::filesystem::is_regular_file(bridgeExe)) {
        throw HostError("no bridge program at " + bridgeExe);
    }
    return renderThroughProgram({"wine", bridgeExe, wineWindowsPath(modulePath)}, plan);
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
