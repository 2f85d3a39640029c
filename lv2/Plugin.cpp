// The LV2 instrument: MIDI in, the voice's sound out, a thin wrapper over the
// instrument core. Each run is cut at the frames of its MIDI events (an event out
// of order or past the run plays at the frame reached or the run's end); control
// ports are read at the start of each run. instantiate and activate allocate; run
// allocates nothing, takes no lock and makes no system call. When the host offers a
// worker, the spare voice the core's idle rule needs is made and released there.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "EventCursor.h"
#include "Instrument.h"
#include "Ports.h"
#include "VoiceEntry.h"

namespace lv2plugin {

namespace {

// What run() and the worker say to each other: make a voice, a voice made, release one.
struct WorkMessage {
    enum class Kind : std::uint32_t { MakeVoice, VoiceMade, ReleaseVoice } kind;
    instrument::VoiceHost* voice;
};

class Plugin {
public:
    Plugin(double sampleRate, LV2_URID midiEventType, const LV2_Worker_Schedule* schedule)
        : core(&windbore_main, sampleRate), midiEvent(midiEventType), worker(schedule)
    {
    }

    void connect(std::uint32_t port, void* data)
    {
        if (port < kPortCount) {
            ports[port] = data;
        }
    }

    // A fresh voice and performer unless nothing has been played since the last.
    void activate() { core.reset(); }
    void run(std::uint32_t frames);

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, const WorkMessage& m);
    void workResponse(const WorkMessage& message);

private:
    void requestSpare();
    bool schedule(const WorkMessage& message);

    instrument::Instrument core;
    LV2_URID midiEvent;
    const LV2_Worker_Schedule* worker;
    void* ports[kPortCount] = {};
    bool spareRequested = false;
    std::unique_ptr<instrument::VoiceHost> unreleased;  // retired, waiting for room in the worker's queue
};

void Plugin::run(std::uint32_t frames)
{
    auto* out = static_cast<float*>(ports[kPortOutput]);
    for (std::uint32_t port = kPortFirstControl; port < kPortCount; ++port) {
        if (ports[port] != nullptr) {
            core.setControl(controlOf(port), *static_cast<const float*>(ports[port]));
        }
    }
    instrument::EventCursor cursor(frames, [this, out](std::uint32_t from, std::uint32_t count) {
        core.render(out + from, count);
    });
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(ports[kPortMidiIn]);
    if (sequence != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type == midiEvent) {
                cursor.advanceTo(event->time.frames);
                core.playMidi(static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)), event->body.size);
            }
        }
    }
    cursor.finish();
    requestSpare();
}

// After a run: a voice the core retired goes to the worker to be released, and
// the core's next spare is asked for, one request at a time.
void Plugin::requestSpare()
{
    if (worker == nullptr) {
        return;
    }
    if (unreleased != nullptr && schedule({WorkMessage::Kind::ReleaseVoice, unreleased.get()})) {
        unreleased.release();
    }
    if (unreleased == nullptr && core.needsSpare() && !spareRequested) {
        spareRequested = schedule({WorkMessage::Kind::MakeVoice, nullptr});
    }
}

bool Plugin::schedule(const WorkMessage& message)
{
    return worker->schedule_work(worker->handle, sizeof message, &message) == LV2_WORKER_SUCCESS;
}

// [worker thread] Makes or releases a voice; the core's entry and rate are fixed, so this reads nothing run() writes.
LV2_Worker_Status Plugin::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                               const WorkMessage& message)
{
    switch (message.kind) {
    case WorkMessage::Kind::MakeVoice:
        try {
            const WorkMessage made{WorkMessage::Kind::VoiceMade, core.makeVoice().release()};
            if (respond(handle, sizeof made, &made) != LV2_WORKER_SUCCESS) {
                delete made.voice;
                return LV2_WORKER_ERR_NO_SPACE;
            }
        } catch (...) {
            return LV2_WORKER_ERR_UNKNOWN;
        }
        return LV2_WORKER_SUCCESS;
    case WorkMessage::Kind::ReleaseVoice:
        delete message.voice;
        return LV2_WORKER_SUCCESS;
    case WorkMessage::Kind::VoiceMade:
        break;
    }
    return LV2_WORKER_ERR_UNKNOWN;
}

// [run context] A voice made: the core's spare; the voice it replaces goes back to be released.
void Plugin::workResponse(const WorkMessage& message)
{
    if (message.kind != WorkMessage::Kind::VoiceMade) {
        return;
    }
    spareRequested = false;
    unreleased = core.installSpare(std::unique_ptr<instrument::VoiceHost>(message.voice));
    if (unreleased != nullptr && schedule({WorkMessage::Kind::ReleaseVoice, unreleased.get()})) {
        unreleased.release();
    }
}

const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri)
{
    for (; features != nullptr && *features != nullptr; ++features) {
        if (std::string_view((*features)->URI) == uri) {
            return *features;
        }
    }
    return nullptr;
}

Plugin* plugin(LV2_Handle handle)
{
    return static_cast<Plugin*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    const LV2_Feature* map = findFeature(features, LV2_URID__map);
    if (map == nullptr || map->data == nullptr) {
        return nullptr;
    }
    const LV2_Feature* schedule = findFeature(features, LV2_WORKER__schedule);
    auto* urids = static_cast<LV2_URID_Map*>(map->data);
    try {
        return new Plugin(sampleRate, urids->map(urids->handle, LV2_MIDI__MidiEvent),
                          schedule != nullptr ? static_cast<const LV2_Worker_Schedule*>(schedule->data) : nullptr);
    } catch (...) {
        return nullptr;  // no memory, or a rate the instrument does not play
    }
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data)
{
    plugin(handle)->connect(port, data);
}

void activate(LV2_Handle handle)
{
    try {
        plugin(handle)->activate();
    } catch (...) {
        // Without memory for a new voice the old one plays on.
    }
}

void run(LV2_Handle handle, std::uint32_t frames)
{
    plugin(handle)->run(frames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle)
{
    delete plugin(handle);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle respondHandle,
                       std::uint32_t size, const void* data)
{
    if (size != sizeof(WorkMessage) || data == nullptr) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    return plugin(handle)->work(respond, respondHandle, *static_cast<const WorkMessage*>(data));
}

LV2_Worker_Status workResponse(LV2_Handle handle, std::uint32_t size, const void* data)
{
    if (size == sizeof(WorkMessage) && data != nullptr) {
        plugin(handle)->workResponse(*static_cast<const WorkMessage*>(data));
    }
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorker = {work, workResponse, nullptr};

const void* extensionData(const char* uri)
{
    return std::string_view(uri) == LV2_WORKER__interface ? &kWorker : nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup,
                                    extensionData};

}  // namespace

}  // namespace lv2plugin

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index == 0 ? &lv2plugin::kDescriptor : nullptr;
}
