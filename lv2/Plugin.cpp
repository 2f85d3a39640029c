// The LV2 instrument: MIDI in, the voice's sound out, a thin wrapper over the
// instrument core. Each run is cut at the frames of its MIDI events (an event out
// of order or past the run plays at the frame reached or the run's end); control
// ports are read at the start of each run, and the latency port written (the
// decimator's delay, which hosts compensate); the state holds the tuning's Scala files
// as text (the host saves the ports itself). instantiate, activate and restore
// allocate; run allocates nothing, takes no lock and makes no system call. When the
// host offers a worker, the spare voice the core's idle rule needs is made and released there.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <iterator>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "EventCursor.h"
#include "Instrument.h"
#include "Ports.h"
#include "TuningState.h"
#include "VoiceEntry.h"

namespace lv2plugin {

namespace {

// What run() and the worker say to each other: make a voice, a voice made, release one.
struct WorkMessage {
    enum class Kind : std::uint32_t { MakeVoice, VoiceMade, ReleaseVoice } kind;
    instrument::VoiceHost* voice;
};

// The state's properties: the tuning's files, as strings.
struct TuningProperty {
    const char* uri;
    instrument::TuningState::File file;
};
constexpr TuningProperty kTuningProperties[] = {
    {"urn:windbore:voice#scl", instrument::TuningState::File::Scale},
    {"urn:windbore:voice#kbm", instrument::TuningState::File::Mapping},
};

class Plugin {
public:
    Plugin(double sampleRate, const LV2_URID_Map& map, const LV2_Worker_Schedule* schedule)
        : core(&windbore_main, sampleRate), midiEvent(map.map(map.handle, LV2_MIDI__MidiEvent)),
          atomString(map.map(map.handle, LV2_ATOM__String)), worker(schedule)
    {
        for (std::size_t i = 0; i < std::size(kTuningProperties); ++i) {
            tuningKeys[i] = map.map(map.handle, kTuningProperties[i].uri);
        }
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

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle) const;
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

private:
    void requestSpare();
    bool schedule(const WorkMessage& message);

    instrument::Instrument core;
    LV2_URID midiEvent;
    LV2_URID atomString;
    std::array<LV2_URID, std::size(kTuningProperties)> tuningKeys{};
    instrument::TuningState tuning;
    const LV2_Worker_Schedule* worker;
    void* ports[kPortCount] = {};
    bool spareRequested = false;
    std::unique_ptr<instrument::VoiceHost> unreleased;  // retired, waiting for room in the worker's queue
};

void Plugin::run(std::uint32_t frames)
{
    auto* out = static_cast<float*>(ports[kPortOutput]);
    for (std::uint32_t port = kPortFirstControl; port < kPortLatency; ++port) {
        if (ports[port] != nullptr) {
            core.setControl(controlOf(port), *static_cast<const float*>(ports[port]));
        }
    }
    if (ports[kPortLatency] != nullptr) {
        *static_cast<float*>(ports[kPortLatency]) = static_cast<float>(core.latency());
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

LV2_State_Status Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle) const
{
    for (std::size_t i = 0; i < std::size(kTuningProperties); ++i) {
        const std::string& text = tuning.text(kTuningProperties[i].file);
        if (!text.empty()) {
            store(handle, tuningKeys[i], text.c_str(), text.size() + 1, atomString,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        }
    }
    return LV2_STATE_SUCCESS;
}

// Not while run() plays (the state interface's rule): the tuning applies at once.
// A property that is missing is no file; one that does not read is ignored.
LV2_State_Status Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    for (std::size_t i = 0; i < std::size(kTuningProperties); ++i) {
        std::size_t size = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        const auto* text = static_cast<const char*>(retrieve(handle, tuningKeys[i], &size, &type, &flags));
        if (text == nullptr) {
            tuning.set(kTuningProperties[i].file, "");
        } else if (type == atomString && size > 0) {
            tuning.set(kTuningProperties[i].file, std::string_view(text, text[size - 1] == '\0' ? size - 1 : size));
        }
    }
    tuning.apply(core);
    return LV2_STATE_SUCCESS;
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
    try {
        return new Plugin(sampleRate, *static_cast<const LV2_URID_Map*>(map->data),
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

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle stateHandle,
                           std::uint32_t, const LV2_Feature* const*)
{
    return plugin(handle)->save(store, stateHandle);
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle stateHandle,
                              std::uint32_t, const LV2_Feature* const*)
{
    try {
        return plugin(handle)->restore(retrieve, stateHandle);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;  // no memory: the tuning before stays
    }
}

const LV2_State_Interface kState = {saveState, restoreState};

const void* extensionData(const char* uri)
{
    const std::string_view asked(uri);
    return asked == LV2_WORKER__interface ? static_cast<const void*>(&kWorker)
           : asked == LV2_STATE__interface ? static_cast<const void*>(&kState)
                                           : nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup,
                                    extensionData};

}  // namespace

}  // namespace lv2plugin

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index == 0 ? &lv2plugin::kDescriptor : nullptr;
}
