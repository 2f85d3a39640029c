// A JACK client for the tests that plays MIDI into another client and records
// its audio: once started, each process cycle writes the events that fall in it
// to the MIDI output and appends the audio input to the recording, until it holds
// the frames asked for. Frames are counted from the first cycle after start().
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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

    // Whether a client's port of this full name exists.
    bool hasPort(const std::string& name) const;
    // Connects this client's MIDI output to `midiIn` and `audioOut` to its input.
    void connect(const std::string& midiIn, const std::string& audioOut);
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

}  // namespace lv2test
