// The CLAP host: clap_entry, the plug-in factory, one instance with the params and
// state extensions; MIDI sent as CLAP MIDI events, parameters as value events.
#pragma once

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/process.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <variant>

#include "PluginHost.h"
#include "PluginLibrary.h"

namespace plugintest {

namespace clap_host_detail {

// What the host has heard from the plug-in through its callbacks.
struct HostHeard {
    // Set by ClapPlugin's constructor before the plug-in is created, so hostExtension() gives the
    // same answer from the plug-in's first query on.
    bool offersLatency = false;  // the host has the latency extension
    int restartRequests = 0;
    int latencyChanges = 0;
};

// The plug-in hands back the clap_host_t it was made with, and its host_data points at the owning
// ClapPlugin's heardFrom, so each instance keeps its own counts.
inline HostHeard& heard(const clap_host_t* host)
{
    return *static_cast<HostHeard*>(host->host_data);
}
inline void CLAP_ABI latencyChanged(const clap_host_t* host)
{
    ++heard(host).latencyChanges;
}
// The plug-in may keep the pointer it gets from hostExtension(), so this table has static lifetime
// instead of living in an instance.
inline const clap_host_latency_t kHostLatency = {latencyChanged};

// Null is CLAP's answer for an extension the host lacks; every id but the latency one gets it, and
// that one too unless offersLatency is set.
inline const void* CLAP_ABI hostExtension(const clap_host_t* host, const char* id)
{
    return heard(host).offersLatency && std::strcmp(id, CLAP_EXT_LATENCY) == 0 ? &kHostLatency : nullptr;
}
// Fills both the request_process and the request_callback slot of the host table; the request is
// dropped.
inline void CLAP_ABI hostRequest(const clap_host_t*) {}
// The request is counted, not carried out: a restart happens when the caller deactivates and
// activates again.
inline void CLAP_ABI hostRequestRestart(const clap_host_t* host)
{
    ++heard(host).restartRequests;
}

// The block's events in time order, each in the form the format defines.
struct EventList {
    // Held by value, so the pointers get() hands out stay good only until the vector is next
    // changed; it must not be touched while the plug-in processes.
    std::vector<std::variant<clap_event_midi_t, clap_event_param_value_t, clap_event_note_t>> events;
    // The ctx pointer is this object's own address, so a copied list would still read the
    // original. ClapPlugin holds it as a member and cannot be copied, as its PluginLibrary cannot.
    clap_input_events_t list{this, size, get};

    static std::uint32_t CLAP_ABI size(const clap_input_events_t* l)
    {
        return static_cast<std::uint32_t>(static_cast<const EventList*>(l->ctx)->events.size());
    }
    static const clap_event_header_t* CLAP_ABI get(const clap_input_events_t* l, std::uint32_t index)
    {
        const auto& e = static_cast<const EventList*>(l->ctx)->events.at(index);
        // The header's address lies inside the stored event, bound by reference above; the plug-in
        // reads the type from the header and casts back to the full event.
        return std::visit([](const auto& event) { return &event.header; }, e);
    }
};

// True tells the plug-in that its output event was taken, though it is discarded.
inline bool CLAP_ABI pushNothing(const clap_output_events_t*, const clap_event_header_t*)
{
    return true;
}
inline const clap_output_events_t kOutput = {nullptr, pushNothing};

// The host of one instance; its extra calls reach what only CLAP can say.
class ClapPlugin final : public Plugin {
public:
    // `offersLatency`: the host has the latency extension (a host without it is as CLAP allows).
    explicit ClapPlugin(const std::string& path, bool offersLatency = false) : library(path)
    {
        // Has to come before create_plugin() and init(), during which the plug-in may already ask
        // for host extensions.
        heardFrom.offersLatency = offersLatency;
        entry = static_cast<const clap_plugin_entry_t*>(library.symbol("clap_entry"));
        // CLAP wants the entry started before its factory is asked for; the null test comes first
        // because symbol() gives null for a missing export.
        if (entry == nullptr || !entry->init(path.c_str())) {
            throw HostError(path + ": no clap_entry, or it refused to start");
        }
        const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        // Index 0 is taken below without a choice, so a bundle with several plug-ins is refused
        // rather than half tested.
        if (factory == nullptr || factory->get_plugin_count(factory) != 1) {
            throw HostError(path + ": no plug-in factory with one plug-in");
        }
        descriptor = factory->get_plugin_descriptor(factory, 0);
        // The plug-in keeps the address of the host member, which therefore has to live, unmoved,
        // as long as the instance.
        plugin = factory->create_plugin(factory, &host, descriptor->id);
        if (plugin == nullptr || !plugin->init(plugin)) {
            throw HostError(path + ": the plug-in could not be made");
        }
        // Extensions may be asked for only after the plug-in's init() has succeeded.
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        latencyExtension = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
        // The latency extension may be missing, and latency() then answers 0; params and state are
        // used without a null test later, so they are required here.
        if (params == nullptr || state == nullptr) {
            throw HostError(path + ": no params or state extension");
        }
    }

    // The order is CLAP's: stop and deactivate, destroy the instance, then close the entry. The
    // library member unloads the binary after this body, when no more calls into it are made.
    ~ClapPlugin() override
    {
        if (active) {
            deactivate();
        }
        plugin->destroy(plugin);
        entry->deinit();
    }

    const clap_plugin_descriptor_t& describe() const { return *descriptor; }
    const HostHeard& hostHeard() const { return heardFrom; }
    const clap_plugin_latency_t* pluginLatency() const { return latencyExtension; }
    const clap_plugin_t* raw() const { return plugin; }

    void activate(double sampleRate, std::uint32_t maxBlock) override
    {
        // The 1 is the smallest block announced, maxBlock the largest.
        plugin->activate(plugin, sampleRate, 1, maxBlock);
        plugin->start_processing(plugin);
        active = true;
        steadyTime = 0;
    }

    // Undoes activate() in reverse order; clearing the flag keeps the destructor from doing it a
    // second time.
    void deactivate() override
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        active = false;
    }

    void process(std::span<const TimedMidi> midi, std::span<const ParameterChange> changes, float* out,
                 std::uint32_t frames) override
    {
        // The EventList's storage is reserved, so that only the plug-in's own allocations remain.
        events.events.clear();
        for (const ParameterChange& c : changes) {
            clap_event_param_value_t v{};
            // The second field is the event's time: 0, the block's start, whatever c.frame says.
            // These events are added before the MIDI, so the list stays in time order if the MIDI
            // is.
            v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            // Callers count parameters by index, CLAP by id. The map is empty until parameters()
            // has run, and at() then throws.
            v.param_id = paramIds.at(c.index);
            // In CLAP -1 matches everything, so with all four fields at -1 the value is set for
            // the whole plug-in and not for one note.
            v.note_id = -1;
            v.port_index = -1;
            v.channel = -1;
            v.key = -1;
            v.value = c.value;
            events.events.emplace_back(v);
        }
        for (const TimedMidi& m : midi) {
            events.events.emplace_back(midiEvent(m));
        }
        // One mono output and no input: the plug-in writes straight into the caller's buffer,
        // which needs room for `frames` samples.
        float* channels[1] = {out};
        clap_audio_buffer_t output{};
        output.data32 = channels;
        output.channel_count = 1;
        clap_process_t process{};
        process.steady_time = steadyTime;
        process.frames_count = frames;
        process.audio_outputs = &output;
        process.audio_outputs_count = 1;
        process.in_events = &events.list;
        process.out_events = &kOutput;
        // Read right around the plug-in's call, so that filling the event list is not counted;
        // without the hook both sides are 0.
        const std::int64_t before = threadAllocations != nullptr ? threadAllocations() : 0;
        plugin->process(plugin, &process);
        processAllocations += threadAllocations != nullptr ? threadAllocations() - before : 0;
        // Blocks of 37, 4096 and 5 frames after activation thus start at steady times 0, 37 and
        // 4133.
        steadyTime += frames;
    }

    // One block with these CLAP note events (for what MIDI cannot say).
    void processNotes(std::span<const clap_event_note_t> notes, float* out, std::uint32_t frames)
    {
        // The list is shared with process(); the notes keep the order and times the caller gave
        // them.
        events.events.clear();
        for (const auto& n : notes) {
            events.events.emplace_back(n);
        }
        float* channels[1] = {out};
        clap_audio_buffer_t output{};
        output.data32 = channels;
        output.channel_count = 1;
        clap_process_t process{};
        process.frames_count = frames;
        process.audio_outputs = &output;
        process.audio_outputs_count = 1;
        process.in_events = &events.list;
        process.out_events = &kOutput;
        plugin->process(plugin, &process);
    }

    // Rebuilds the index-to-id map in the same order as the returned list, so a position in that
    // list is the index process() and parameter() take.
    std::vector<ParameterInfo> parameters() override
    {
        std::vector<ParameterInfo> infos;
        paramIds.clear();
        for (std::uint32_t i = 0, n = params->count(plugin); i < n; ++i) {
            clap_param_info_t info{};
            params->get_info(plugin, i, &info);
            paramIds.push_back(info.id);
            infos.push_back({info.name, info.min_value, info.max_value, info.default_value});
        }
        // clear() keeps this room, so a block of up to 4096 events needs no new storage.
        events.events.reserve(4096);
        return infos;
    }

    double parameter(std::uint32_t index) override
    {
        double value = 0.0;
        params->get_value(plugin, paramIds.at(index), &value);
        return value;
    }

    // With SIZE_MAX as the chunk the minimum is always the size asked for, so each call moves
    // everything.
    std::vector<std::uint8_t> saveState() override { return saveState(SIZE_MAX); }
    bool loadState(std::span<const std::uint8_t> bytes) override { return loadState(bytes, SIZE_MAX); }

    // As a host whose streams move at most `chunk` bytes a call, as CLAP allows.
    std::vector<std::uint8_t> saveState(std::size_t chunk)
    {
        struct Writer {
            std::vector<std::uint8_t> bytes;
            std::size_t chunk;
        } writer{{}, chunk};
        // The lambda captures nothing, as it must become a plain C function pointer; the writer
        // travels in ctx. A short count tells the plug-in to send the rest again: 12 bytes in
        // chunks of 5 arrive as 5, 5 and 2.
        clap_ostream_t stream{&writer, [](const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
                                  auto* w = static_cast<Writer*>(s->ctx);
                                  const std::size_t n = std::min<std::size_t>(size, w->chunk);
                                  const auto* p = static_cast<const std::uint8_t*>(buffer);
                                  w->bytes.insert(w->bytes.end(), p, p + n);
                                  return static_cast<std::int64_t>(n);
                              }};
        if (!state->save(plugin, &stream)) {
            throw HostError("the plug-in did not save its state");
        }
        return writer.bytes;
    }

    bool loadState(std::span<const std::uint8_t> bytes, std::size_t chunk)
    {
        struct Reader {
            std::span<const std::uint8_t> bytes;
            std::size_t chunk;
            std::size_t at = 0;
        } reader{bytes, chunk};
        // Gives the least of what is asked for, the chunk and what is left. For 10 bytes in chunks
        // of 7, large reads get 7, then 3, then 0, which is CLAP's end of stream.
        clap_istream_t stream{&reader, [](const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t {
                                  auto* r = static_cast<Reader*>(s->ctx);
                                  const std::size_t n = std::min({static_cast<std::size_t>(size), r->chunk,
                                                                  r->bytes.size() - r->at});
                                  std::copy_n(r->bytes.begin() + static_cast<std::ptrdiff_t>(r->at), n, static_cast<std::uint8_t*>(buffer));
                                  r->at += n;
                                  return static_cast<std::int64_t>(n);
                              }};
        // A refusal is returned, not thrown as in saveState(), so that callers can test for it.
        return state->load(plugin, &stream);
    }

    std::uint32_t latency() override { return latencyExtension != nullptr ? latencyExtension->get(plugin) : 0; }

    // CLAP as DPF 1.6 builds it has no preset extension.
    std::vector<std::string> presets() override { return {}; }
    void loadPreset(std::uint32_t) override { throw HostError("CLAP has no factory presets here"); }

private:
    static clap_event_midi_t midiEvent(const TimedMidi& m)
    {
        clap_event_midi_t e{};
        // The frame has to count from the block's start already, as render() makes it.
        e.header = {sizeof e, m.frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        e.port_index = 0;
        e.data[0] = m.bytes[0];
        // A CLAP MIDI event has three data bytes whatever the message's length, so a two-byte C0
        // 05 goes out as C0 05 00.
        e.data[1] = m.size > 1 ? m.bytes[1] : 0;
        e.data[2] = m.size > 2 ? m.bytes[2] : 0;
        return e;
    }

    // Declared first and so destroyed last: the entry, factory and plug-in pointers below lead
    // into this binary.
    PluginLibrary library;
    HostHeard heardFrom;
    const clap_host_t host = {CLAP_VERSION, &heardFrom,  "windbore-test-host", "Windbore", "", "1.0",
                              hostExtension, hostRequestRestart, hostRequest, hostRequest};
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_descriptor_t* descriptor = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latencyExtension = nullptr;
    std::vector<clap_id> paramIds;
    EventList events;
    std::int64_t steadyTime = 0;
    // Lets the destructor deactivate an instance that was left active, as when an exception cuts a
    // render short.
    bool active = false;
};

}  // namespace clap_host_detail

using clap_host_detail::ClapPlugin;

}  // namespace plugintest
