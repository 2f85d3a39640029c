// The CLAP entry hosts load: DPF's CLAP entry (renamed dpf_clap_entry when it is
// compiled) behind a thin layer that mends what DPF 1.6's CLAP gets wrong for this
// instrument:
// - a note-off or choke for every key (key -1) reached the instrument as a
//   note-off of key 0: it becomes All Notes Off (CC 123) or All Sound Off (CC 120);
//   a choke of one key ends that key like a note-off; a note-on without a key is dropped;
// - the descriptor's version string was empty;
// - a host's maximum block of 1 frame tripped an assertion: DPF is activated with 2
//   (blocks of 1 frame still play exactly);
// - state went through the host's stream as DPF read and wrote it: a short write
//   was answered by writing the blob's start again, a short read could split a value
//   in two, and a blob cut before its end set what it had and left stale bytes to be
//   read as a value. The wrapper passes DPF whole blobs: a state is whole and well
//   formed, its values finite numbers (StateBlob.h), or it is refused and nothing changes;
// - DPF reports the latency through the host's latency extension without looking
//   whether the host has one: for a host without it the instance reports none
//   (LatencyReport.h);
// Everything else is DPF's own. process() allocates nothing: an event is translated
// when DPF asks for it, into storage the wrapper owns.
#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/latency.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"
#include "clap/process.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "LatencyReport.h"
#include "StateBlob.h"

extern "C" const clap_plugin_entry_t dpf_clap_entry;

namespace {

const clap_plugin_factory_t* dpfFactory()
{
    return static_cast<const clap_plugin_factory_t*>(dpf_clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

clap_plugin_descriptor_t g_descriptor{};

struct Front {
    clap_plugin_t plugin{};
    const clap_plugin_t* inner = nullptr;
    const clap_host_t* host = nullptr;
    windbore_plugin::LatencyReport* latency = nullptr;
    // The host's input events, seen through translate().
    const clap_input_events_t* hostEvents = nullptr;
    clap_input_events_t events{};
    union {
        clap_event_midi_t midi;
        clap_event_note_t note;
    } translated{};
};

// The front shares DPF's plugin_data, so that DPF's extensions, called with the
// front, find their instance; the front is found from its first member.
static_assert(std::is_standard_layout_v<Front>);
Front* front(const clap_plugin_t* plugin)
{
    return reinterpret_cast<Front*>(const_cast<clap_plugin_t*>(plugin));
}

bool isNoteEvent(const clap_event_header_t* event, std::uint16_t type)
{
    return event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == type &&
           event->size >= sizeof(clap_event_note_t);
}

const clap_event_header_t* midiEvent(Front* f, const clap_event_header_t* from, std::uint8_t status,
                                     std::uint8_t data1, std::uint8_t data2)
{
    clap_event_midi_t& m = f->translated.midi;
    m = {};
    m.header = *from;
    m.header.size = sizeof m;
    m.header.type = CLAP_EVENT_MIDI;
    m.port_index = 0;
    m.data[0] = status;
    m.data[1] = data1;
    m.data[2] = data2;
    return &m.header;
}

// The event DPF reads in place of the host's one.
const clap_event_header_t* translate(Front* f, const clap_event_header_t* event)
{
    if (event == nullptr) {
        return nullptr;
    }
    const bool off = isNoteEvent(event, CLAP_EVENT_NOTE_OFF);
    const bool choke = isNoteEvent(event, CLAP_EVENT_NOTE_CHOKE);
    const bool on = isNoteEvent(event, CLAP_EVENT_NOTE_ON);
    if (!off && !choke && !on) {
        return event;
    }
    const auto* note = reinterpret_cast<const clap_event_note_t*>(event);
    const auto channel = static_cast<std::uint8_t>(note->channel >= 0 ? note->channel & 0x0F : 0);
    if (note->key < 0 || note->key > 127) {
        if (on) {
            // Not a note: an event of a type DPF ignores takes its place.
            clap_event_header_t& ignored = f->translated.note.header;
            ignored = *event;
            ignored.type = CLAP_EVENT_NOTE_END;
            return &ignored;
        }
        return midiEvent(f, event, 0xB0 | channel, choke ? 120 : 123, 0);
    }
    if (choke) {
        return midiEvent(f, event, 0x80 | channel, static_cast<std::uint8_t>(note->key), 0);
    }
    return event;
}

std::uint32_t CLAP_ABI eventsSize(const clap_input_events_t* list)
{
    const Front* f = static_cast<const Front*>(list->ctx);
    return f->hostEvents->size(f->hostEvents);
}

const clap_event_header_t* CLAP_ABI eventsGet(const clap_input_events_t* list, std::uint32_t index)
{
    Front* f = static_cast<Front*>(list->ctx);
    return translate(f, f->hostEvents->get(f->hostEvents, index));
}

bool CLAP_ABI init(const clap_plugin_t* plugin)
{
    Front* f = front(plugin);
    if (!f->inner->init(f->inner)) {
        return false;
    }
    if (f->latency != nullptr && f->host->get_extension(f->host, CLAP_EXT_LATENCY) == nullptr) {
        f->latency->reportNoLatency();
    }
    return true;
}

void CLAP_ABI destroy(const clap_plugin_t* plugin)
{
    Front* f = front(plugin);
    f->inner->destroy(f->inner);
    delete f;
}

bool CLAP_ABI activate(const clap_plugin_t* plugin, double sampleRate, std::uint32_t minFrames,
                       std::uint32_t maxFrames)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    return inner->activate(inner, sampleRate, minFrames, maxFrames < 2 ? 2 : maxFrames);
}

void CLAP_ABI deactivate(const clap_plugin_t* plugin)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    inner->deactivate(inner);
}

bool CLAP_ABI startProcessing(const clap_plugin_t* plugin)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    return inner->start_processing(inner);
}

void CLAP_ABI stopProcessing(const clap_plugin_t* plugin)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    inner->stop_processing(inner);
}

void CLAP_ABI reset(const clap_plugin_t* plugin)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    inner->reset(inner);
}

clap_process_status CLAP_ABI process(const clap_plugin_t* plugin, const clap_process_t* process)
{
    Front* f = front(plugin);
    if (process == nullptr || process->in_events == nullptr) {
        return f->inner->process(f->inner, process);
    }
    f->hostEvents = process->in_events;
    clap_process_t seen = *process;
    seen.in_events = &f->events;
    const clap_process_status status = f->inner->process(f->inner, &seen);
    f->hostEvents = nullptr;
    return status;
}

// A state blob in memory, between the host's stream and DPF's.
struct Blob {
    std::vector<char> bytes;
    std::size_t at = 0;  // read so far
};

// Larger than any state this instrument writes by far; a stream longer than this without its end is refused.
constexpr std::size_t kStateLimit = 1 << 20;

std::int64_t CLAP_ABI blobWrite(const clap_ostream_t* stream, const void* buffer, std::uint64_t size)
{
    auto* blob = static_cast<Blob*>(stream->ctx);
    const auto* from = static_cast<const char*>(buffer);
    try {
        blob->bytes.insert(blob->bytes.end(), from, from + size);
    } catch (...) {
        return -1;
    }
    return static_cast<std::int64_t>(size);
}

std::int64_t CLAP_ABI blobRead(const clap_istream_t* stream, void* buffer, std::uint64_t size)
{
    auto* blob = static_cast<Blob*>(stream->ctx);
    const std::size_t n = std::min<std::size_t>(size, blob->bytes.size() - blob->at);
    std::memcpy(buffer, blob->bytes.data() + blob->at, n);
    blob->at += n;
    return static_cast<std::int64_t>(n);
}

const clap_plugin_state_t* dpfState(const clap_plugin_t* inner)
{
    return static_cast<const clap_plugin_state_t*>(inner->get_extension(inner, CLAP_EXT_STATE));
}

bool CLAP_ABI stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    Blob blob;
    const clap_ostream_t whole = {&blob, blobWrite};
    if (stream == nullptr || !dpfState(inner)->save(inner, &whole)) {
        return false;
    }
    for (std::size_t at = 0; at < blob.bytes.size();) {
        const std::int64_t written = stream->write(stream, blob.bytes.data() + at, blob.bytes.size() - at);
        if (written <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(written);
    }
    return true;
}

bool CLAP_ABI stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    Blob blob;
    try {
        char chunk[4096];
        for (std::int64_t read; stream != nullptr && (read = stream->read(stream, chunk, sizeof chunk)) != 0;) {
            if (read < 0 || blob.bytes.size() + static_cast<std::size_t>(read) > kStateLimit) {
                return false;
            }
            blob.bytes.insert(blob.bytes.end(), chunk, chunk + read);
        }
        const std::size_t whole = windbore_plugin::wholeStateLength(blob.bytes);
        if (whole == 0) {
            return false;
        }
        // What follows the terminator is not DPF's to read.
        blob.bytes.resize(whole);
        blob.bytes.push_back('\0');
    } catch (...) {
        return false;
    }
    const clap_istream_t whole = {&blob, blobRead};
    return dpfState(inner)->load(inner, &whole);
}

const clap_plugin_state_t kState = {stateSave, stateLoad};

const void* CLAP_ABI getExtension(const clap_plugin_t* plugin, const char* id)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    const void* extension = inner->get_extension(inner, id);
    if (extension != nullptr && id != nullptr && std::strcmp(id, CLAP_EXT_STATE) == 0) {
        return &kState;
    }
    return extension;
}

void CLAP_ABI onMainThread(const clap_plugin_t* plugin)
{
    const clap_plugin_t* inner = front(plugin)->inner;
    inner->on_main_thread(inner);
}

std::uint32_t CLAP_ABI pluginCount(const clap_plugin_factory_t*)
{
    return dpfFactory()->get_plugin_count(dpfFactory());
}

const clap_plugin_descriptor_t* CLAP_ABI pluginDescriptor(const clap_plugin_factory_t*, std::uint32_t index)
{
    const clap_plugin_descriptor_t* dpf = dpfFactory()->get_plugin_descriptor(dpfFactory(), index);
    if (dpf == nullptr) {
        return nullptr;
    }
    g_descriptor = *dpf;
    g_descriptor.version = WINDBORE_VERSION;
    return &g_descriptor;
}

const clap_plugin_t* CLAP_ABI createPlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
{
    if (host == nullptr || id == nullptr || pluginDescriptor(nullptr, 0) == nullptr ||
        std::strcmp(id, g_descriptor.id) != 0) {
        return nullptr;
    }
    Front* f = new (std::nothrow) Front;
    if (f == nullptr) {
        return nullptr;
    }
    windbore_plugin::lastMadeOnThisThread() = nullptr;
    f->inner = dpfFactory()->create_plugin(dpfFactory(), host, id);
    if (f->inner == nullptr) {
        delete f;
        return nullptr;
    }
    f->host = host;
    f->latency = std::exchange(windbore_plugin::lastMadeOnThisThread(), nullptr);
    f->events = {f, eventsSize, eventsGet};
    f->plugin = {&g_descriptor,    f->inner->plugin_data, init,    destroy, activate,     deactivate,
                 startProcessing, stopProcessing,        reset,   process, getExtension, onMainThread};
    return &f->plugin;
}

const clap_plugin_factory_t kFactory = {pluginCount, pluginDescriptor, createPlugin};

bool CLAP_ABI entryInit(const char* path)
{
    return dpf_clap_entry.init(path);
}

void CLAP_ABI entryDeinit()
{
    dpf_clap_entry.deinit();
}

const void* CLAP_ABI entryFactory(const char* id)
{
    return id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION, entryInit, entryDeinit, entryFactory};
