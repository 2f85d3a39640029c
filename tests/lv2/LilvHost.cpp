/*
 * Loads LV2 bundles into one lilv world, answers questions about their plug-ins, and renders a
 * Performance through a new instance per render() call. The world and its URID map last as long as
 * the LilvHost, so a URI keeps its number from one render to the next. In a render, port values
 * settle first (defaults, then preset, then explicit values), and the instance, its state and its
 * port connections follow. Each block then writes MIDI and control values, runs the plug-in,
 * serves the worker and copies the audio out. Control values live in one vector whose elements the
 * plug-in reads and writes directly. Failures surface as LilvHostError.
 */
#include "LilvHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace lv2test {

namespace {

// URIs to numbers, as a host maps them: the first URI is 1.
class UridMap {
public:
    UridMap()
    {
        // The C callbacks get back to this object through the handle, so a UridMap must keep its
        // address once a plug-in or lilv holds its features.
        mapData.handle = this;
        mapData.map = [](LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*>(handle)->map(uri); };
        unmapData.handle = this;
        unmapData.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) {
            return static_cast<UridMap*>(handle)->unmap(urid);
        };
    }
    LV2_URID map(const char* uri)
    {
        // A known URI gives its position plus one, so the same text gets the same number each
        // time. With two URIs stored, the second maps to 2 and a new one is appended and becomes
        // 3.
        auto it = std::find(uris.begin(), uris.end(), uri);
        if (it == uris.end()) {
            uris.emplace_back(uri);
            return static_cast<LV2_URID>(uris.size());
        }
        return static_cast<LV2_URID>(it - uris.begin() + 1);
    }
    const char* unmap(LV2_URID urid) const
    {
        // 0 and numbers not yet handed out give null; the lower bound also keeps urid - 1 from
        // wrapping around.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }
    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::vector<std::string> uris;
    LV2_URID_Map mapData{};
    LV2_URID_Unmap unmapData{};
};

// Lets unique_ptr free nodes the caller owns, also when an exception leaves the function. Nodes
// that lilv only lends, such as a plug-in's URI or a port's symbol, must not be put in a Node.
struct NodeDeleter {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

}  // namespace

// Keeps lilv's world and the URID map together behind the header's forward declaration, so users
// of the header need no lilv types.
struct LilvHost::World {
    LilvWorld* world = lilv_world_new();
    UridMap urids;
    ~World() { lilv_world_free(world); }

    Node uri(const char* text) { return Node(lilv_new_uri(world, text)); }

    // Turns an unknown URI into an exception, so callers can use the result without a null check.
    // The plug-in belongs to the world and must not be freed.
    const LilvPlugin* plugin(const std::string& pluginUri)
    {
        Node node = uri(pluginUri.c_str());
        const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node.get());
        if (found == nullptr) {
            throw LilvHostError("no plug-in " + pluginUri + " on the LV2 path");
        }
        return found;
    }
};

LilvHost::LilvHost(const std::string& lv2Path) : world(new World)
{
    Node path(lilv_new_string(world->world, lv2Path.c_str()));
    // Must come before the load, which looks for bundles on the path this option sets.
    lilv_world_set_option(world->world, LILV_OPTION_LV2_PATH, path.get());
    lilv_world_load_all(world->world);
}

LilvHost::~LilvHost()
{
    delete world;
}

std::vector<std::string> LilvHost::pluginUris() const
{
    std::vector<std::string> uris;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world->world);
    LILV_FOREACH (plugins, i, plugins) {
        uris.emplace_back(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
    }
    return uris;
}

std::vector<std::string> LilvHost::presetUris(const std::string& pluginUri) const
{
    Node presetClass = world->uri(LV2_PRESETS__Preset);
    // Asks for resources the world's data links to the plug-in and types as presets. The
    // collection belongs to the caller, hence the free below; the URIs are copied out first.
    LilvNodes* related = lilv_plugin_get_related(world->plugin(pluginUri), presetClass.get());
    std::vector<std::string> uris;
    LILV_FOREACH (nodes, i, related) {
        uris.emplace_back(lilv_node_as_uri(lilv_nodes_get(related, i)));
    }
    lilv_nodes_free(related);
    // Gives callers an order that does not depend on how lilv stores the nodes.
    std::sort(uris.begin(), uris.end());
    return uris;
}

std::vector<ControlPort> LilvHost::controlPorts(const std::string& pluginUri) const
{
    const LilvPlugin* plugin = world->plugin(pluginUri);
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Sized for every port, not just the controls, because lilv fills these by port index. If
    // ports 0 and 2 are control inputs and 1 is audio, the second ControlPort reads entry 2.
    std::vector<float> minimum(count), maximum(count), defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    Node controlClass = world->uri(LV2_CORE__ControlPort);
    Node inputClass = world->uri(LV2_CORE__InputPort);
    Node commentProperty = world->uri("http://www.w3.org/2000/01/rdf-schema#comment");
    std::vector<ControlPort> ports;
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        // Both classes are required, so a control output such as a latency port is left out here,
        // though render() does connect those.
        if (lilv_port_is_a(plugin, port, controlClass.get()) && lilv_port_is_a(plugin, port, inputClass.get())) {
            LilvNode* name = lilv_port_get_name(plugin, port);
            LilvNodes* comments = lilv_port_get_value(plugin, port, commentProperty.get());
            // A port without a comment can give a null collection, which becomes "" below. Only
            // the first comment is used.
            const LilvNode* comment = comments != nullptr ? lilv_nodes_get_first(comments) : nullptr;
            // Copies the texts into strings before the name and comments are freed. The symbol is
            // lent by the port and is not freed.
            ports.push_back({lilv_node_as_string(lilv_port_get_symbol(plugin, port)), minimum[i], maximum[i],
                             defaults[i], name != nullptr ? lilv_node_as_string(name) : "",
                             comment != nullptr ? lilv_node_as_string(comment) : ""});
            lilv_nodes_free(comments);
            lilv_node_free(name);
        }
    }
    return ports;
}

namespace {

// What render() learns about the ports. The control values are addressed by port index and found
// by symbol; -1 marks a MIDI input or audio output not found yet, and the signed 64-bit type holds
// that beside any 32-bit index.
struct PortLayout {
    std::vector<float> controls;  // by port index; unused entries stay 0
    std::map<std::string, std::uint32_t> controlBySymbol;
    std::int64_t midiIn = -1;
    std::int64_t audioOut = -1;
};

// Looks up without inserting: operator[] would quietly add an unknown symbol as port 0 and send
// its value to the wrong port.
std::uint32_t controlIndex(const PortLayout& layout, const std::string& symbol)
{
    auto it = layout.controlBySymbol.find(symbol);
    if (it == layout.controlBySymbol.end()) {
        throw LilvHostError("no control port " + symbol);
    }
    return it->second;
}

// The user data that setPortValue gets back through lilv's untyped pointer. The two type numbers
// must come from the same URID map that the preset's state was read with, or no value would match.
struct PresetValues {
    PortLayout* layout;
    LV2_URID atomFloat;
    LV2_URID atomDouble;
};

// Called by lilv once per port value in a preset; writes over the default already in the layout.
void setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size, std::uint32_t type)
{
    auto* target = static_cast<PresetValues*>(user);
    auto it = target->layout->controlBySymbol.find(symbol);
    if (it == target->layout->controlBySymbol.end()) {
        throw LilvHostError(std::string("the preset sets an unknown port ") + symbol);
    }
    // Type and size must both agree before any bytes are read. The copy goes through memcpy since
    // an untyped pointer promises no alignment.
    if (type == target->atomFloat && size == sizeof(float)) {
        std::memcpy(&target->layout->controls[it->second], value, sizeof(float));
    } else if (type == target->atomDouble && size == sizeof(double)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        // Control ports hold floats, so a double is rounded to the nearest one.
        target->layout->controls[it->second] = static_cast<float>(d);
    } else {
        throw LilvHostError(std::string("the preset's value of ") + symbol + " is not a number");
    }
}

// The worker feature: run() schedules into fixed slots (so that it allocates
// nothing for the host either); after the block the host runs the jobs, then hands
// the responses back, and again while jobs or responses keep coming.
class Worker {
public:
    // Bounds for each queue: a seventeenth message waiting at once, or one of 65 bytes, is refused
    // with LV2_WORKER_ERR_NO_SPACE and the caller must cope.
    static constexpr std::size_t kSlots = 16;
    static constexpr std::uint32_t kMessageBytes = 64;

    LV2_Worker_Schedule* feature() { return &schedule; }

    // Call between run() calls, on the thread that makes them, so that work_response never
    // overlaps run(). A plug-in without the worker interface is left alone.
    void runJobs(LilvInstance* instance)
    {
        const auto* interface =
            static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
        if (interface == nullptr) {
            return;
        }
        while (jobs.count > 0 || responses.count > 0) {
            // Works from a copy with the live count already reset, so that anything pushed during
            // these calls lands in a fresh queue and is not overwritten or skipped. A job's
            // answers are delivered in this same pass; a job scheduled from work_response keeps
            // the outer loop going for another.
            Queue work = jobs;
            jobs.count = 0;
            for (std::size_t i = 0; i < work.count; ++i) {
                interface->work(lilv_instance_get_handle(instance), &respond, this, work.sizes[i], work.bytes[i].data());
            }
            Queue answers = responses;
            responses.count = 0;
            for (std::size_t i = 0; i < answers.count; ++i) {
                interface->work_response(lilv_instance_get_handle(instance), answers.sizes[i], answers.bytes[i].data());
            }
        }
    }

private:
    struct Queue {
        std::array<std::array<std::uint8_t, kMessageBytes>, kSlots> bytes{};
        std::array<std::uint32_t, kSlots> sizes{};
        std::size_t count = 0;
        LV2_Worker_Status push(std::uint32_t size, const void* data)
        {
            if (count == kSlots || size > kMessageBytes) {
                return LV2_WORKER_ERR_NO_SPACE;
            }
            // Copies the message, since the sender's buffer need not outlive the call.
            std::memcpy(bytes[count].data(), data, size);
            sizes[count++] = size;
            return LV2_WORKER_SUCCESS;
        }
    };

    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data)
    {
        return static_cast<Worker*>(handle)->jobs.push(size, data);
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
    {
        return static_cast<Worker*>(handle)->responses.push(size, data);
    }

    Queue jobs, responses;
    // The handle points at this very object, so a Worker must not be moved or copied while a
    // plug-in holds its feature.
    LV2_Worker_Schedule schedule{this, &scheduleWork};
};

// The plug-in's state interface as a host calls it: each restore with the given
// strings, then a save into performance.saved.
void restoreAndSave(LilvInstance* instance, UridMap& urids, const Performance& performance)
{
    const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    if (state == nullptr) {
        throw LilvHostError("the plug-in has no state interface");
    }
    struct Restoring {
        UridMap* urids;
        const std::map<std::string, std::string>* properties;
        LV2_URID string;
    };
    // Answers the plug-in's request for one key. A missing key gives null and leaves the outputs
    // untouched. The size counts the terminating zero, so "abc" is reported as 4 bytes.
    const auto retrieve = [](LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                             std::uint32_t* flags) -> const void* {
        const auto* r = static_cast<const Restoring*>(handle);
        const auto found = r->properties->find(r->urids->unmap(key));
        if (found == r->properties->end()) {
            return nullptr;
        }
        *size = found->second.size() + 1;
        *type = r->string;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // Points into the caller's map, which stays unchanged until restore() returns.
        return found->second.c_str();
    };
    // An empty map still makes a restore call, one in which no key is found; that is how a state
    // lacking a property is played.
    for (const auto& properties : performance.restores) {
        Restoring r{&urids, &properties, urids.map(LV2_ATOM__String)};
        if (state->restore(lilv_instance_get_handle(instance), retrieve, &r, 0, nullptr) != LV2_STATE_SUCCESS) {
            throw LilvHostError("the plug-in's state restore failed");
        }
    }
    if (performance.saved == nullptr) {
        return;
    }
    struct Saving {
        UridMap* urids;
        std::map<std::string, std::string>* properties;
        LV2_URID string;
    };
    const auto store = [](LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                          std::uint32_t type, std::uint32_t) -> LV2_State_Status {
        auto* s = static_cast<Saving*>(handle);
        // Accepts only strings whose last byte is zero. This check is what keeps the conversion to
        // std::string below within the given size.
        if (type != s->string || size == 0 || static_cast<const char*>(value)[size - 1] != '\0') {
            return LV2_STATE_ERR_BAD_TYPE;
        }
        (*s->properties)[s->urids->unmap(key)] = static_cast<const char*>(value);
        return LV2_STATE_SUCCESS;
    };
    // Leaves only the keys of this save in the caller's map.
    performance.saved->clear();
    Saving saving{&urids, performance.saved, urids.map(LV2_ATOM__String)};
    if (state->save(lilv_instance_get_handle(instance), store, &saving, 0, nullptr) != LV2_STATE_SUCCESS) {
        throw LilvHostError("the plug-in's state save failed");
    }
}

}  // namespace

// Plays one Performance from start to end. The features, worker, layout and buffers are locals
// that the instance points into, so they must outlive it.
std::vector<float> LilvHost::render(const std::string& pluginUri, const Performance& performance)
{
    const LilvPlugin* plugin = world->plugin(pluginUri);
    UridMap& urids = world->urids;
    LV2_Feature mapFeature{LV2_URID__map, urids.mapFeature()};
    LV2_Feature unmapFeature{LV2_URID__unmap, urids.unmapFeature()};
    Worker worker;
    LV2_Feature workerFeature{LV2_WORKER__schedule, worker.feature()};
    // The list ends at its first null. Without the worker the third entry is already null, and the
    // fourth is not reached.
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, performance.worker ? &workerFeature : nullptr,
                                     nullptr};

    PortLayout layout;
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Sized once here and never resized afterwards: the addresses of its elements are later handed
    // to the plug-in.
    layout.controls.assign(count, 0.0f);
    std::vector<float> minimum(count), maximum(count), defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    Node controlClass = world->uri(LV2_CORE__ControlPort);
    Node audioClass = world->uri(LV2_CORE__AudioPort);
    Node atomClass = world->uri(LV2_ATOM__AtomPort);
    Node inputClass = world->uri(LV2_CORE__InputPort);
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass.get());
        // Takes control outputs as well as inputs, so that each gets connected and
        // performance.output can name one. If several audio outputs or atom inputs exist, the last
        // one is used.
        if (lilv_port_is_a(plugin, port, controlClass.get())) {
            layout.controls[i] = defaults[i];
            layout.controlBySymbol[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = i;
        } else if (lilv_port_is_a(plugin, port, audioClass.get()) && !input) {
            layout.audioOut = i;
        } else if (lilv_port_is_a(plugin, port, atomClass.get()) && input) {
            layout.midiIn = i;
        }
    }
    if (layout.midiIn < 0 || layout.audioOut < 0) {
        throw LilvHostError(pluginUri + " has no atom input or no audio output");
    }

    if (performance.preset) {
        Node preset = world->uri(performance.preset->c_str());
        // A preset's own data may sit in a file the bundle only refers to, so it is loaded before
        // the state is built from it.
        lilv_world_load_resource(world->world, preset.get());
        LilvState* state = lilv_state_new_from_world(world->world, urids.mapFeature(), preset.get());
        if (state == nullptr) {
            throw LilvHostError("no preset " + *performance.preset);
        }
        PresetValues values{&layout, urids.map(LV2_ATOM__Float), urids.map(LV2_ATOM__Double)};
        lilv_state_emit_port_values(state, setPortValue, &values);
        lilv_state_free(state);
    }
    // Comes after the preset so that explicit values win: a default of 0.2, a preset's 0.5 and a
    // given 0.7 leave 0.7.
    for (const auto& [symbol, value] : performance.controls) {
        layout.controls[controlIndex(layout, symbol)] = value;
    }

    // Null means the plug-in refused, for example because of the sample rate.
    LilvInstance* instance = lilv_plugin_instantiate(plugin, performance.sampleRate, features);
    if (instance == nullptr) {
        throw LilvHostError(pluginUri + " did not instantiate");
    }
    if (!performance.restores.empty() || performance.saved != nullptr) {
        restoreAndSave(instance, urids, performance);
    }
    std::vector<float> block(performance.blockSize);
    // Room for the sequence header and every event of a block.
    std::vector<std::uint64_t> sequence(1024 + 4 * performance.events.size());
    for (const auto& [symbol, index] : layout.controlBySymbol) {
        lilv_instance_connect_port(instance, index, &layout.controls[index]);
    }
    lilv_instance_connect_port(instance, static_cast<std::uint32_t>(layout.midiIn), sequence.data());
    lilv_instance_connect_port(instance, static_cast<std::uint32_t>(layout.audioOut), block.data());
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, urids.mapFeature());
    const LV2_URID midiEvent = urids.map(LV2_MIDI__MidiEvent);
    std::vector<float> output;
    // Both factors are widened first, so that a long render played several times does not wrap in
    // 32 bits.
    output.reserve(static_cast<std::size_t>(performance.frames) * static_cast<std::size_t>(performance.times));
    for (int time = 0; time < performance.times; ++time) {
        // An active instance has to be deactivated before it is activated again; the last playing
        // is ended after the loop.
        if (time > 0) {
            lilv_instance_deactivate(instance);
        }
        lilv_instance_activate(instance);
        // Kept so the next playing starts from the same values, whatever controlChanges or the
        // plug-in's outputs write during this one.
        const std::vector<float> initial = layout.controls;
        auto next = performance.events.begin();
        auto change = performance.controlChanges.begin();
        for (std::uint32_t start = 0; start < performance.frames;) {
            // The last block may be short: 600 frames in blocks of 256 run as 256, 256 and 88.
            // blockSize must be above 0, or start would never advance.
            const std::uint32_t frames = std::min(performance.blockSize, performance.frames - start);
            LV2_Atom_Forge_Frame frame;
            // Rewinds the forge to the start of the buffer and opens an empty sequence, dropping
            // the events of the run before.
            const auto startSequence = [&] {
                lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(sequence.data()),
                                          sequence.size() * sizeof(std::uint64_t));
                lv2_atom_forge_sequence_head(&forge, &frame, 0);
            };
            // These runs see an empty sequence and do not move `next`, so the block's events still
            // wait for the run that has frames.
            for (int empty = 0; empty < performance.emptyRunsBeforeEachBlock; ++empty) {
                startSequence();
                lv2_atom_forge_pop(&forge, &frame);
                lilv_instance_run(instance, 0);
            }
            startSequence();
            // `next` carries on from block to block, which is why events must be in frame order.
            // Times are relative to the block: with blocks of 256, an event at 300 goes into the
            // second at 44, and one at 256 goes there at 0.
            for (; next != performance.events.end() && next->frame < start + frames; ++next) {
                lv2_atom_forge_frame_time(&forge, next->frame - start);
                lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(next->bytes.size()), midiEvent);
                if (!next->bytes.empty()) {
                    lv2_atom_forge_write(&forge, next->bytes.data(), static_cast<std::uint32_t>(next->bytes.size()));
                }
            }
            lv2_atom_forge_pop(&forge, &frame);
            // Port values hold for a whole run, so a change takes effect from its block's first
            // frame: one at frame 300 is heard from 256. The list must be in frame order too.
            for (; change != performance.controlChanges.end() && change->first < start + frames; ++change) {
                layout.controls.at(controlIndex(layout, change->second.first)) = change->second.second;
            }
            if (performance.wrapper != nullptr) {
                // Only run() goes inside the wrapper, so the worker's jobs are not counted or
                // restricted by it. The wrapper must finish the call before returning, because the
                // block is read right after.
                performance.wrapper->run([instance, frames] { lilv_instance_run(instance, frames); });
            } else {
                lilv_instance_run(instance, frames);
            }
            worker.runJobs(instance);
            // Copies just the frames this run wrote, before the next run reuses the buffer.
            output.insert(output.end(), block.begin(), block.begin() + frames);
            start += frames;
        }
        // Must be read before the values are put back below. With several playings, the last one's
        // value remains.
        if (performance.output.second != nullptr) {
            *performance.output.second = layout.controls.at(controlIndex(layout, performance.output.first));
        }
        // In place: the plug-in holds the addresses of these values.
        std::copy(initial.begin(), initial.end(), layout.controls.begin());
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return output;
}

}  // namespace lv2test
