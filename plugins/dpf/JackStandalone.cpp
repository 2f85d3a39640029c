#include "JackStandalone.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <semaphore.h>

#include "DistrhoPluginInternal.hpp"
#include "jackbridge/JackBridge.hpp"

namespace windbore_plugin {
namespace {

using DISTRHO::MidiEvent;
using DISTRHO::PluginExporter;

// Posted by the signal handler and by JACK's shutdown callback; sem_post is
// async-signal-safe, so the main thread sleeps on it and does the work.
sem_t wake;
volatile std::sig_atomic_t serverGone = 0;

void onSignal(int)
{
    sem_post(&wake);
}

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// One JACK client playing one plug-in instance. Everything the process callback
// touches lives until the client is closed, which joins JACK's threads: JACK may
// call back after jack_deactivate returns (jackd1 does, at a client's last cycle).
class Client {
public:
    explicit Client(jack_client_t* opened) : jack(opened)
    {
        d_nextBufferSize = jackbridge_get_buffer_size(jack);
        d_nextSampleRate = jackbridge_get_sample_rate(jack);
        plugin = std::make_unique<PluginExporter>(nullptr, nullptr, nullptr, nullptr);
        if (plugin->getProgramCount() > 0) {
            plugin->loadProgram(0);
        }
        audioOut = jackbridge_port_register(jack, plugin->getAudioPort(false, 0).symbol, JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0);
        eventsIn = jackbridge_port_register(jack, "events-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jackbridge_set_buffer_size_callback(jack, onBufferSize, this);
        jackbridge_set_sample_rate_callback(jack, onSampleRate, this);
        jackbridge_set_process_callback(jack, onProcess, this);
        jackbridge_on_shutdown(jack, onShutdown, this);
    }

    // Deactivates and closes the client before the plug-in and the ports go (a
    // client whose server stopped is closed too, as JACK asks).
    ~Client()
    {
        jackbridge_deactivate(jack);
        jackbridge_client_close(jack);
        plugin->deactivateIfNeeded();
    }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool start()
    {
        if (audioOut == nullptr || eventsIn == nullptr) {
            return false;
        }
        plugin->activate();
        return jackbridge_activate(jack);
    }

private:
    static constexpr std::uint32_t kMaxEvents = 512;

    // [JACK's process thread]
    void process(jack_nframes_t frames)
    {
        auto* out = static_cast<float*>(jackbridge_port_get_buffer(audioOut, frames));
        void* midi = jackbridge_port_get_buffer(eventsIn, frames);
        std::uint32_t count = 0;
        const std::uint32_t available = midi != nullptr ? jackbridge_midi_get_event_count(midi) : 0;
        for (std::uint32_t i = 0; i < available && count < kMaxEvents; ++i) {
            jack_midi_event_t received;
            if (!jackbridge_midi_event_get(&received, midi, i)) {
                break;
            }
            // A program change on the first channel picks a factory preset.
            if (received.size == 2 && received.buffer[0] == 0xC0 && received.buffer[1] < plugin->getProgramCount()) {
                plugin->loadProgram(received.buffer[1]);
            }
            MidiEvent& event = events[count++];
            event.frame = received.time;
            event.size = static_cast<std::uint32_t>(received.size);
            if (event.size > MidiEvent::kDataSize) {
                event.dataExt = received.buffer;
            } else {
                std::memcpy(event.data, received.buffer, event.size);
            }
        }
        if (out == nullptr) {
            return;
        }
        float* outputs[] = {out};
        plugin->run(nullptr, outputs, frames, events, count);
    }

    static int onProcess(jack_nframes_t frames, void* self)
    {
        static_cast<Client*>(self)->process(frames);
        return 0;
    }
    static int onBufferSize(jack_nframes_t frames, void* self)
    {
        static_cast<Client*>(self)->plugin->setBufferSize(frames, true);
        return 0;
    }
    static int onSampleRate(jack_nframes_t rate, void* self)
    {
        static_cast<Client*>(self)->plugin->setSampleRate(rate, true);
        return 0;
    }
    static void onShutdown(void*)
    {
        serverGone = 1;
        sem_post(&wake);
    }

    jack_client_t* const jack;
    std::unique_ptr<PluginExporter> plugin;
    jack_port_t* audioOut = nullptr;
    jack_port_t* eventsIn = nullptr;
    MidiEvent events[kMaxEvents];
};

}  // namespace

JackOutcome playOnJack()
{
    sem_init(&wake, 0, 0);
    catchStopSignals();
    jack_status_t status{};
    jack_client_t* jack = jackbridge_client_open(DISTRHO_PLUGIN_NAME, JackNoStartServer, &status);
    if (jack == nullptr) {
        return JackOutcome::noServer;
    }
    {
        Client client(jack);
        if (!client.start()) {
            return JackOutcome::noServer;
        }
        while (sem_wait(&wake) != 0 && errno == EINTR) {
        }
    }
    return serverGone != 0 ? JackOutcome::serverGone : JackOutcome::stopped;
}

}  // namespace windbore_plugin
