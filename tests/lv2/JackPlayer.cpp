/*
 * Plays MIDI into a JACK client and records what comes back, and runs the server this happens on.
 * JackSession starts the server and retries opening a JackPlayer until it listens; the caller then
 * connects the ports, calls start() and blocks in waitUntilRecorded(). From start() on, JACK's
 * process callback alone advances the event index and the frame position, so those need no lock.
 * The atomic flags and the semaphore carry the start and the end of the recording between the
 * threads.
 */
#include "JackPlayer.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

namespace lv2test {

// A constructor that throws gets no destructor call, so each failure path below releases by hand
// what was acquired up to there.
JackPlayer::JackPlayer(const std::string& serverName, const std::string& clientName, std::vector<MidiEvent> played,
                       std::uint32_t frames)
    : events(std::move(played)), recorded(frames, 0.0f)
{
    sem_init(&done, 0, 0);
    jack_status_t status{};
    // Without a running server the open fails instead of launching one; JackSession::open relies
    // on that failure to try again.
    client = jack_client_open(clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                              &status, serverName.c_str());
    if (client == nullptr) {
        sem_destroy(&done);
        throw JackError("cannot open a JACK client on the server " + serverName);
    }
    midiOut = jack_port_register(client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    audioIn = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (midiOut == nullptr || audioIn == nullptr || jack_set_process_callback(client, &JackPlayer::process, this) != 0) {
        jack_client_close(client);
        sem_destroy(&done);
        throw JackError("cannot register the test client's ports");
    }
    // Both callbacks are set before activation, since they can run as soon as the client is
    // active.
    jack_on_shutdown(client, &JackPlayer::shutdown, this);
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        sem_destroy(&done);
        throw JackError("cannot activate the test client");
    }
}

JackPlayer::~JackPlayer()
{
    // Deactivating first ends the process cycles, which use the semaphore and the buffers released
    // after it.
    jack_deactivate(client);
    jack_client_close(client);
    sem_destroy(&done);
}

bool JackPlayer::connect(const std::string& midiIn, const std::string& audioOut)
{
    // JACK reports an error for a connection that already exists, so a repeated call has to ask
    // first.
    const bool midi = jack_port_connected_to(midiOut, midiIn.c_str()) != 0 ||
                      jack_connect(client, jack_port_name(midiOut), midiIn.c_str()) == 0;
    const bool audio = jack_port_connected_to(audioIn, audioOut.c_str()) != 0 ||
                       jack_connect(client, audioOut.c_str(), jack_port_name(audioIn)) == 0;
    return midi && audio;
}

std::uint32_t JackPlayer::sampleRate() const
{
    return jack_get_sample_rate(client);
}

std::uint32_t JackPlayer::period() const
{
    return jack_get_buffer_size(client);
}

void JackPlayer::start()
{
    started = true;
}

bool JackPlayer::waitUntilRecorded(int seconds)
{
    // The deadline is absolute, so a wait resumed after a signal does not last longer in total.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    while (sem_timedwait(&done, &until) != 0 && errno == EINTR) {
    }
    // The semaphore is also posted on shutdown, so the flag decides, not the wait's result.
    return whole;
}

// [JACK's process thread] No allocation: the events and the recording were laid out before.
int JackPlayer::process(std::uint32_t frames, void* self)
{
    auto& player = *static_cast<JackPlayer*>(self);
    void* midi = jack_port_get_buffer(player.midiOut, frames);
    // A MIDI output buffer must be cleared in every cycle, idle ones included, or old contents
    // could be sent again.
    jack_midi_clear_buffer(midi);
    if (!player.started || player.finished) {
        return 0;
    }
    const std::uint32_t end = player.position + frames;
    // Events must be in ascending frame order, as the walk stops at the first one beyond this
    // cycle. With position 2048 and 1024 frames, an event at frame 2100 goes out at offset 52.
    for (; player.nextEvent < player.events.size() && player.events[player.nextEvent].frame < end; ++player.nextEvent) {
        const MidiEvent& e = player.events[player.nextEvent];
        jack_midi_event_write(midi, e.frame - player.position, e.bytes.data(), e.bytes.size());
    }
    const auto* in = static_cast<const float*>(jack_port_get_buffer(player.audioIn, frames));
    // The last cycle may be cut: with 2500 frames asked for and position 2048, only 452 are
    // copied.
    const std::size_t take = std::min<std::size_t>(frames, player.recorded.size() - player.position);
    std::copy_n(in, take, player.recorded.begin() + player.position);
    player.position += static_cast<std::uint32_t>(take);
    if (player.position == player.recorded.size()) {
        // Set before the post, so the woken thread finds it true.
        player.whole = true;
        player.finished = true;
        sem_post(&player.done);
    }
    return 0;
}

void JackPlayer::shutdown(void* self)
{
    auto& player = *static_cast<JackPlayer*>(self);
    player.finished = true;
    sem_post(&player.done);
}

void pauseTenth()
{
    ::usleep(100000);
}

JackSession::JackSession(const std::string& prefix, const std::string& key, double sampleRate, int period,
                         const std::filesystem::path& log)
    : name(prefix + "-" + std::to_string(std::hash<std::string>{}(key) % 1000000)), logPath(log)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    jackd.emplace(std::vector<std::string>{JACKD, "--no-realtime", "-t", "20000", "-n", name, "-d", "dummy", "-r",
                                           std::to_string(static_cast<int>(sampleRate)), "-p", std::to_string(period)},
                  environment(), logPath.string());
}

JackSession::~JackSession()
{
    // Reset by hand because members are destroyed after this body, when SIGPIPE would already have
    // its old handling back.
    jackd.reset();
    sigaction(SIGPIPE, &previous, nullptr);
}

std::vector<std::string> JackSession::environment(std::vector<std::string> changes) const
{
    changes.push_back("JACK_DEFAULT_SERVER=" + name);
    return harness::environmentWith(changes);
}

bool JackSession::open(std::optional<JackPlayer>& player, std::vector<MidiEvent> events, std::uint32_t frames)
{
    for (int tenth = 0; !player && jackd->running() && tenth < kWaitSeconds * 10; ++tenth) {
        try {
            // The events are copied on each attempt, so a failed one leaves them intact for the
            // next.
            player.emplace(name, "player", events, frames);
        } catch (const JackError&) {
            pauseTenth();  // the server is not listening yet
        }
    }
    return player.has_value();
}

std::string JackSession::logs(const std::vector<std::filesystem::path>& others) const
{
    std::ostringstream text;
    std::vector<std::filesystem::path> all = {logPath};
    all.insert(all.end(), others.begin(), others.end());
    for (const auto& log : all) {
        text << "\n--- " << log.string() << ":\n" << std::ifstream(log).rdbuf();
    }
    return text.str();
}

}  // namespace lv2test
