// A JACK client for the tests that plays MIDI into another client and records
// its audio: once started, each process cycle writes the events that fall in it
// to the MIDI output and appends the audio input to the recording, until it holds
// the frames asked for. Frames are counted from the first cycle after start().
#pragma once

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LilvHost.h"

struct _jack_client;
struct _jack_port;

namespace lv2test {

struct JackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class JackPlayer {
public:
    // [main thread] Opens the client on the server `serverName` (which must be
    // running) and activates it; throws JackError when it cannot.
    JackPlayer(const std::string& serverName, const std::string& clientName, std::vector<MidiEvent> events,
               std::uint32_t frames);
    ~JackPlayer();
    JackPlayer(const JackPlayer&) = delete;
    JackPlayer& operator=(const JackPlayer&) = delete;

    // Connects this client's MIDI output to `midiIn` and `audioOut` to its input,
    // each that is not yet connected; answers whether both are. A client registers
    // its ports before it activates, and JACK refuses to connect an inactive
    // client's ports: call it again until it answers true.
    bool connect(const std::string& midiIn, const std::string& audioOut);
    std::uint32_t sampleRate() const;
    std::uint32_t period() const;

    void start();
    // Waits until the recording is whole or the server has shut the client down,
    // at most `seconds`; answers whether it is whole.
    bool waitUntilRecorded(int seconds);
    const std::vector<float>& recording() const { return recorded; }

private:
    static int process(std::uint32_t frames, void* self);
    static void shutdown(void* self);

    _jack_client* client = nullptr;
    _jack_port* midiOut = nullptr;
    _jack_port* audioIn = nullptr;
    std::vector<MidiEvent> events;
    std::vector<float> recorded;  // sized at construction, filled by the process thread
    std::size_t nextEvent = 0;
    std::uint32_t position = 0;
    std::atomic<bool> started{false};
    std::atomic<bool> whole{false};     // the recording holds every frame
    std::atomic<bool> finished{false};  // whole, or shut down by the server
    sem_t done;
};

// A JACK server of a test's own on jackd's dummy driver, with what every JACK test
// needs around one: SIGPIPE ignored while it lives (libjack and jackd write to each
// other's sockets without guarding against a peer that has gone; the programs
// started meanwhile inherit it), and the server's name in the environment of every
// program started on it (jackd1 finds its own files through it too: without it its
// property store is missing, and it crashes when a client leaves). The name is one
// for a build's runs (`key` names the build): a server that crashed leaves its entry
// in JACK's machine-wide table of eight for the next run to take back, and its
// sockets lie in one folder for every run on the machine.
class JackSession {
public:
    static constexpr int kWaitSeconds = 120;  // for the server and the clients' ports: upper bounds only

    JackSession(const std::string& prefix, const std::string& key, double sampleRate, int period,
                const std::filesystem::path& log);
    ~JackSession();
    JackSession(const JackSession&) = delete;
    JackSession& operator=(const JackSession&) = delete;

    const std::string& server() const { return name; }
    // This process's environment with the server's name and each of `changes` in it.
    std::vector<std::string> environment(std::vector<std::string> changes = {}) const;
    bool running() { return jackd->running(); }
    // Opens `player` once the server listens; false when it never did.
    bool open(std::optional<JackPlayer>& player, std::vector<MidiEvent> events, std::uint32_t frames);
    // Waits while `program` runs until `ready` holds; answers `ready()`.
    template <typename Ready>
    static bool waitFor(harness::BackgroundProgram& program, Ready ready);
    // Stops the server (its clients first) and answers how it ended.
    harness::ProcessResult stop() { return jackd->stop(); }
    // The text of the server's log and of `others`, for a failure's message.
    std::string logs(const std::vector<std::filesystem::path>& others = {}) const;

private:
    std::string name;
    std::filesystem::path logPath;
    struct sigaction previous {};
    std::optional<harness::BackgroundProgram> jackd;
};

void pauseTenth();

template <typename Ready>
bool JackSession::waitFor(harness::BackgroundProgram& program, Ready ready)
{
    for (int tenth = 0; program.running() && !ready() && tenth < kWaitSeconds * 10; ++tenth) {
        pauseTenth();
    }
    return ready();
}

}  // namespace lv2test
