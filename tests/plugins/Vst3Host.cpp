// The VST3 host, on DPF's VST3 headers: GetPluginFactory, the audio module's
// component with its edit controller; notes sent as note events, controllers and
// pitch bend through the controller's MIDI mapping as parameter changes at their
// frames, parameters as normalised values at the block's start. State goes
// through a memory stream; the factory presets are the program list parameter.
#include <travesty/audio_processor.h>
#include <travesty/bstream.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/events.h>
#include <travesty/factory.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "PluginHost.h"
#include "PluginLibrary.h"

namespace plugintest {

namespace {

// Host objects the plug-in calls back: the first word of each is its method table.
template <typename Self>
Self* self(void* p)
{
    // The pointer the plug-in passes is the address of the whole host object, which is also the
    // address of its table member, so a plain cast recovers it.
    return static_cast<Self*>(p);
}

// Windows' codes do not fit the int a result is: as the format's own code does, cast them.
template <typename Code>
constexpr v3_result result(Code code)
{
    return static_cast<v3_result>(code);
}

// Shared by the host tables below as their query method: the plug-in can reach no interface other
// than the one it was handed, and its out pointer is set to null.
v3_result V3_API noInterface(void*, const v3_tuid, void** obj)
{
    *obj = nullptr;
    return result(V3_NO_INTERFACE);
}
// Stands in for both ref and unref. The host objects live as members or on the stack, so a
// plug-in's unref must not destroy them, and the count it sees stays 1.
std::uint32_t V3_API fixedCount(void*)
{
    return 1;
}

// The notes of one block, filled by send() before process() and read by the plug-in during it.
struct EventList {
    // Must stay the first member, and the struct must gain no virtual methods, since the plug-in
    // reads the object's first word as its table. The same holds for the other host structs here.
    const v3_event_list_cpp* table;
    std::vector<v3_event> events;

    static std::uint32_t V3_API count(void* p) { return static_cast<std::uint32_t>(self<EventList>(p)->events.size()); }
    static v3_result V3_API get(void* p, std::int32_t index, v3_event* event)
    {
        const auto& events = self<EventList>(p)->events;
        // The index comes from the plug-in, so a negative one is refused before the cast to an
        // unsigned type could turn it into a huge value.
        if (index < 0 || static_cast<std::size_t>(index) >= events.size()) {
            return result(V3_INVALID_ARG);
        }
        *event = events[static_cast<std::size_t>(index)];
        return V3_OK;
    }
    // This list is input for the plug-in, so adding to it is refused.
    static v3_result V3_API add(void*, v3_event*) { return result(V3_NOT_IMPLEMENTED); }
};
const v3_event_list_cpp kEventListTable = {{noInterface, fixedCount, fixedCount},
                                           {EventList::count, EventList::get, EventList::add}};

// The changes of one parameter within a block, as pairs of frame offset and normalised value, kept
// in the order they were added.
struct ValueQueue {
    const v3_param_value_queue_cpp* table;
    v3_param_id id = 0;
    std::vector<std::pair<std::int32_t, double>> points;

    static v3_param_id V3_API paramId(void* p) { return self<ValueQueue>(p)->id; }
    static std::int32_t V3_API count(void* p) { return static_cast<std::int32_t>(self<ValueQueue>(p)->points.size()); }
    static v3_result V3_API point(void* p, std::int32_t index, std::int32_t* offset, double* value)
    {
        const auto& points = self<ValueQueue>(p)->points;
        if (index < 0 || static_cast<std::size_t>(index) >= points.size()) {
            return result(V3_INVALID_ARG);
        }
        *offset = points[static_cast<std::size_t>(index)].first;
        *value = points[static_cast<std::size_t>(index)].second;
        return V3_OK;
    }
    // What the plug-in reports back is heard by no one here.
    static v3_result V3_API add(void*, std::int32_t, double, std::int32_t* index)
    {
        // The plug-in may pass no index; when it does, it gets a valid 0 although no point is
        // stored.
        if (index != nullptr) {
            *index = 0;
        }
        return V3_OK;
    }
};
const v3_param_value_queue_cpp kValueQueueTable = {
    {noInterface, fixedCount, fixedCount}, {ValueQueue::paramId, ValueQueue::count, ValueQueue::point, ValueQueue::add}};

// The parameter changes of one block, one queue for each parameter id. The vector keeps its queues
// between blocks, and their point storage with them, so later blocks can refill them without
// allocating.
struct ParamChanges {
    const v3_param_changes_cpp* table;
    std::vector<ValueQueue> queues;
    // How many entries of queues belong to the current block. Entries from here on are left over
    // from earlier blocks and must not be shown to the plug-in.
    std::size_t used = 0;

    // Finds the current block's queue for id or takes a new one, so that a parameter changed twice
    // in a block has two points in one queue. The reference holds until the next call, which may
    // grow the vector and move its elements.
    ValueQueue& queue(v3_param_id id)
    {
        for (std::size_t i = 0; i < used; ++i) {
            if (queues[i].id == id) {
                return queues[i];
            }
        }
        // The vector grows when each of its entries is in use. With 3 queues kept and used at 1, a
        // new id takes over entry 1 and nothing is added.
        if (used == queues.size()) {
            queues.push_back({&kValueQueueTable, 0, {}});
            queues.back().points.reserve(64);
        }
        ValueQueue& q = queues[used++];
        q.id = id;
        // A reused queue still holds the points of an earlier block, perhaps for another
        // parameter; clearing drops them but keeps their storage.
        q.points.clear();
        return q;
    }

    static std::int32_t V3_API count(void* p) { return static_cast<std::int32_t>(self<ParamChanges>(p)->used); }
    static v3_param_value_queue** V3_API data(void* p, std::int32_t index)
    {
        auto* c = self<ParamChanges>(p);
        // Checked against used rather than the vector's size, which also counts queues left from
        // earlier blocks.
        if (index < 0 || static_cast<std::size_t>(index) >= c->used) {
            return nullptr;
        }
        // The plug-in gets the queue's own address, so queue() must not be called while the
        // plug-in is still reading the changes; process() fills them beforehand.
        return reinterpret_cast<v3_param_value_queue**>(&c->queues[static_cast<std::size_t>(index)]);
    }
    // Output changes: one queue takes them all and keeps none.
    static v3_param_value_queue** V3_API add(void* p, v3_param_id*, std::int32_t* index)
    {
        auto* c = self<ParamChanges>(p);
        if (index != nullptr) {
            *index = 0;
        }
        return reinterpret_cast<v3_param_value_queue**>(&c->sink);
    }

    // Its add method discards points, so whatever the plug-in reports costs no allocation while
    // process() is counting them.
    ValueQueue sink{&kValueQueueTable, 0, {}};
};
const v3_param_changes_cpp kParamChangesTable = {{noInterface, fixedCount, fixedCount},
                                                 {ParamChanges::count, ParamChanges::data, ParamChanges::add}};

// The three base methods come first and the four stream methods after them, the order in which the
// plug-in looks them up.
struct StreamTable : v3_funknown {
    v3_bstream stream;
};

// A byte buffer with one position, used by saveState() as an empty target and by loadState() as a
// filled source. The position stays between 0 and the size, which read() relies on for its
// subtraction.
struct MemoryStream {
    const StreamTable* table;
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;

    static v3_result V3_API read(void* p, void* buffer, std::int32_t size, std::int32_t* done)
    {
        auto* s = self<MemoryStream>(p);
        // A negative size counts as 0, and a read past the end is cut short: with 10 bytes and the
        // position at 8, asking for 4 gives 2.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(size, 0)), s->bytes.size() - s->at);
        std::copy_n(s->bytes.begin() + static_cast<std::ptrdiff_t>(s->at), n, static_cast<std::uint8_t*>(buffer));
        s->at += n;
        // The byte count is how the plug-in learns of the end, because a read of 0 bytes still
        // returns V3_OK.
        if (done != nullptr) {
            *done = static_cast<std::int32_t>(n);
        }
        return V3_OK;
    }
    static v3_result V3_API write(void* p, void* buffer, std::int32_t size, std::int32_t* done)
    {
        auto* s = self<MemoryStream>(p);
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        // The bytes go to the end of the buffer, and the position follows them there.
        s->bytes.insert(s->bytes.end(), b, b + std::max(size, 0));
        s->at = s->bytes.size();
        if (done != nullptr) {
            *done = size;
        }
        return V3_OK;
    }
    // The last parameter hides the result() helper inside this method, which is why V3_OK is
    // returned without it.
    static v3_result V3_API seek(void* p, std::int64_t pos, std::int32_t mode, std::int64_t* result)
    {
        auto* s = self<MemoryStream>(p);
        const std::int64_t base = mode == V3_SEEK_CUR ? static_cast<std::int64_t>(s->at)
                                  : mode == V3_SEEK_END ? static_cast<std::int64_t>(s->bytes.size())
                                                        : 0;
        // Targets outside the buffer are pulled to its edges: with 10 bytes and the position at 8,
        // moving 5 on gives 10, and 20 back from the end gives 0.
        s->at = static_cast<std::size_t>(std::clamp<std::int64_t>(base + pos, 0, static_cast<std::int64_t>(s->bytes.size())));
        if (result != nullptr) {
            *result = static_cast<std::int64_t>(s->at);
        }
        return V3_OK;
    }
    static v3_result V3_API tell(void* p, std::int64_t* pos)
    {
        *pos = static_cast<std::int64_t>(self<MemoryStream>(p)->at);
        return V3_OK;
    }
};
const StreamTable kStreamTable = {{noInterface, fixedCount, fixedCount},
                                           {MemoryStream::read, MemoryStream::write, MemoryStream::seek,
                                            MemoryStream::tell}};

// An interface pointer in this format points to an object whose first word is a table pointer,
// hence the double pointer. Nothing is checked: the caller must know that the object has interface
// T.
template <typename T>
T** as(void* object)
{
    return static_cast<T**>(object);
}

// Drives one component that is processor and controller in one. The constructor loads and
// initialises it, activate() must come before process(), and the destructor undoes the steps in
// reverse.
class Vst3Plugin final : public Plugin {
public:
    explicit Vst3Plugin(const std::string& bundle) : library(binaryIn(bundle))
    {
#if defined(_WIN32)
        // The entry function is optional, but where it exists it has to run before the factory is
        // asked for.
        if (auto init = reinterpret_cast<bool (*)()>(library.symbol("InitDll"))) {
            init();
        }
#else
        if (auto init = reinterpret_cast<bool (*)(void*)>(library.symbol("ModuleEntry"))) {
            init(nullptr);
        }
#endif
        auto getFactory = reinterpret_cast<void* (*)()>(library.symbol("GetPluginFactory"));
        if (getFactory == nullptr) {
            throw HostError(bundle + ": no GetPluginFactory");
        }
        factory = as<v3_plugin_factory>(getFactory());
        v3_class_info info{};
        bool found = false;
        // The loop stops at the first audio class and leaves its description in info, whose
        // class_id then creates the component.
        for (std::int32_t i = 0, n = v3_cpp_obj(factory)->num_classes(factory); i < n && !found; ++i) {
            v3_cpp_obj(factory)->get_class_info(factory, i, &info);
            found = std::strcmp(info.category, "Audio Module Class") == 0;
        }
        if (!found) {
            throw HostError(bundle + ": no audio module class");
        }
        void* object = nullptr;
        if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid, &object) != V3_OK) {
            throw HostError(bundle + ": the component could not be made");
        }
        component = as<v3_component>(object);
        // The component is initialised before its other interfaces are queried, with no host
        // context to call back.
        v3_cpp_obj_initialize(component, nullptr);
        v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
        v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller);
        // The controller is expected on the component itself; a plug-in that offers it as a
        // separate class is turned down here.
        if (processor == nullptr || controller == nullptr) {
            throw HostError(bundle + ": no audio processor or edit controller on the component");
        }
        // The mapping may be missing: it then stays null, and send() drops controllers, pitch bend
        // and channel pressure.
        v3_cpp_obj_query_interface(controller, v3_midi_mapping_iid, &mapping);
        findParameters();
        // Room for a typical block, so that filling the lists rarely allocates; both still grow
        // beyond these sizes.
        events.events.reserve(4096);
        changes.queues.reserve(256);
    }

    ~Vst3Plugin() override
    {
        if (active) {
            deactivate();
        }
        // Unlike the mapping, the controller and processor need no null test, since the
        // constructor throws without them.
        if (mapping != nullptr) {
            v3_cpp_obj_unref(mapping);
        }
        v3_cpp_obj_unref(controller);
        v3_cpp_obj_unref(processor);
        // Terminate comes after the other interfaces are released but before the last reference to
        // the component goes.
        v3_cpp_obj_terminate(component);
        v3_cpp_obj_unref(component);
        v3_cpp_obj_unref(factory);
#if defined(_WIN32)
        // The exit function runs after the factory is released and while the library is still
        // loaded; library is destroyed after this body.
        if (auto exit = reinterpret_cast<bool (*)()>(library.symbol("ExitDll"))) {
            exit();
        }
#else
        if (auto exit = reinterpret_cast<bool (*)()>(library.symbol("ModuleExit"))) {
            exit();
        }
#endif
    }

    void activate(double sampleRate, std::uint32_t maxBlock) override
    {
        v3_speaker_arrangement mono = V3_SPEAKER_M;
        // No input bus and one mono output, which matches the single channel process() passes.
        v3_cpp_obj(processor)->set_bus_arrangements(processor, nullptr, 0, &mono, 1);
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, static_cast<std::int32_t>(maxBlock), sampleRate};
        // The format wants the setup while the component is inactive, so it comes before
        // set_active, and set_processing comes last. maxBlock is the largest frame count process()
        // may then be given.
        v3_cpp_obj(processor)->setup_processing(processor, &setup);
        v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
        v3_cpp_obj(component)->activate_bus(component, V3_EVENT, V3_INPUT, 0, true);
        v3_cpp_obj(component)->set_active(component, true);
        v3_cpp_obj(processor)->set_processing(processor, true);
        active = true;
    }

    void deactivate() override
    {
        // The reverse of the order in activate(): processing stops before the component goes
        // inactive.
        v3_cpp_obj(processor)->set_processing(processor, false);
        v3_cpp_obj(component)->set_active(component, false);
        active = false;
    }

    void process(std::span<const TimedMidi> midi, std::span<const ParameterChange> block, float* out,
                 std::uint32_t frames) override
    {
        // Clearing keeps the storage; setting used to 0 likewise retires last block's queues
        // without freeing them.
        events.events.clear();
        changes.used = 0;
        for (const ParameterChange& c : block) {
            const v3_param_id id = parameterIds.at(c.index);
            // Plain values are converted because queues carry normalised ones. These points go in
            // before the MIDI, so a controller mapped to the same parameter adds its points after
            // offset 0. The format expects rising offsets in a queue, so midi has to arrive in
            // frame order.
            changes.queue(id).points.emplace_back(0, v3_cpp_obj(controller)->plain_parameter_to_normalised(controller, id, c.value));
        }
        for (const TimedMidi& m : midi) {
            send(m);
        }
        float* channels[1] = {out};
        v3_audio_bus_buffers output{};
        output.num_channels = 1;
        output.channel_buffers_32 = channels;
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = static_cast<std::int32_t>(frames);
        data.num_output_buses = 1;
        data.outputs = &output;
        auto* eventList = &events;
        auto* changeList = &changes;
        // The cast passes the address of the list itself, whose first word is the table pointer,
        // so the double pointer the plug-in expects needs no extra variable.
        data.input_events = reinterpret_cast<v3_event_list**>(eventList);
        data.input_params = reinterpret_cast<v3_param_changes**>(changeList);
        auto* outputList = &outputChanges;
        data.output_params = reinterpret_cast<v3_param_changes**>(outputList);
        // Read directly around the call, so the host's own work on the lists above is not counted.
        // Without a counter the total stays as it is.
        const std::int64_t before = threadAllocations != nullptr ? threadAllocations() : 0;
        v3_cpp_obj(processor)->process(processor, &data);
        processAllocations += threadAllocations != nullptr ? threadAllocations() - before : 0;
    }

    // Gives the plain values at normalised 0, at 1 and at the default. An entry's position here is
    // the index that parameter() and process() take.
    std::vector<ParameterInfo> parameters() override
    {
        std::vector<ParameterInfo> infos;
        for (const v3_param_id id : parameterIds) {
            auto* c = v3_cpp_obj(controller);
            infos.push_back({names.at(id), c->normalised_parameter_to_plain(controller, id, 0.0),
                             c->normalised_parameter_to_plain(controller, id, 1.0),
                             c->normalised_parameter_to_plain(controller, id, defaults.at(id))});
        }
        return infos;
    }

    double parameter(std::uint32_t index) override
    {
        // An index outside the list throws std::out_of_range.
        const v3_param_id id = parameterIds.at(index);
        auto* c = v3_cpp_obj(controller);
        return c->normalised_parameter_to_plain(controller, id, c->get_parameter_normalised(controller, id));
    }

    std::vector<std::uint8_t> saveState() override
    {
        MemoryStream stream{&kStreamTable, {}, 0};
        auto* s = &stream;
        if (v3_cpp_obj(component)->get_state(component, reinterpret_cast<v3_bstream**>(s)) != V3_OK) {
            throw HostError("the component did not save its state");
        }
        return stream.bytes;
    }

    bool loadState(std::span<const std::uint8_t> bytes) override
    {
        MemoryStream stream{&kStreamTable, {bytes.begin(), bytes.end()}, 0};
        auto* s = &stream;
        const bool loaded = v3_cpp_obj(component)->set_state(component, reinterpret_cast<v3_bstream**>(s)) == V3_OK;
        // set_state has moved the position by reading, so the stream is rewound for the controller
        // to read the same bytes from the start. The value returned reflects the component's
        // answer alone.
        stream.at = 0;
        v3_cpp_obj(controller)->set_component_state(controller, reinterpret_cast<v3_bstream**>(s));
        return loaded;
    }

    std::vector<std::string> presets() override
    {
        std::vector<std::string> list;
        if (!programId) {
            return list;
        }
        // The step count is one less than the number of programs, hence the inclusive end: 4 steps
        // give 5 names, at 0, 0.25, 0.5, 0.75 and 1.
        for (std::int32_t i = 0; i <= programSteps; ++i) {
            v3_str_128 text{};
            v3_cpp_obj(controller)->get_parameter_string_for_value(controller, *programId,
                                                                   static_cast<double>(i) / programSteps, text);
            list.push_back(narrow(text));
        }
        return list;
    }

    // A host's program change: the program list parameter, set on the controller.
    void loadPreset(std::uint32_t index) override
    {
        if (!programId) {
            throw HostError("no program list");
        }
        // The same scale as in presets(): with 4 steps, index 2 sets 0.5.
        v3_cpp_obj(controller)->set_parameter_normalised(controller, *programId,
                                                         static_cast<double>(index) / programSteps);
    }

    std::uint32_t latency() override { return v3_cpp_obj(processor)->get_latency_samples(processor); }

private:
    static std::string binaryIn(const std::string& bundle)
    {
#if defined(_WIN32)
        return bundle + "\\Contents\\x86_64-win\\Windbore.vst3";
#else
        return bundle + "/Contents/x86_64-linux/Windbore.so";
#endif
    }

    // Keeps the low byte of each 16-bit character, so ASCII text comes through unchanged. It stops
    // at the first zero, or after 128 characters if there is none.
    static std::string narrow(const v3_str_128 text)
    {
        std::string s;
        for (int i = 0; i < 128 && text[i] != 0; ++i) {
            s.push_back(static_cast<char>(text[i]));
        }
        return s;
    }

    // Fills the id list, names and defaults once, from the constructor. Index positions count the
    // listed parameters, so they differ from the plug-in's own once one is skipped.
    void findParameters()
    {
        auto* c = v3_cpp_obj(controller);
        for (std::int32_t i = 0, n = c->get_parameter_count(controller); i < n; ++i) {
            v3_param_info info{};
            c->get_parameter_info(controller, i, &info);
            // Tested before the skip below, so that a hidden program list is still found. If
            // several parameters carry the flag, the last one counts.
            if (info.flags & V3_PARAM_PROGRAM_CHANGE) {
                programId = info.param_id;
                programSteps = info.step_count;
            }
            if (info.flags & (V3_PARAM_IS_HIDDEN | V3_PARAM_READ_ONLY)) {
                continue;
            }
            parameterIds.push_back(info.param_id);
            names[info.param_id] = narrow(info.title);
            defaults[info.param_id] = info.default_normalised_value;
        }
    }

    // A MIDI message as a VST3 host sends it: notes as events, the rest through the MIDI mapping.
    void send(const TimedMidi& m)
    {
        // The first byte splits into kind and channel: 0x93 gives 0x90, a note on, and channel 3.
        const std::uint8_t status = m.bytes[0] & 0xF0;
        const auto channel = static_cast<std::int16_t>(m.bytes[0] & 0x0F);
        v3_event e{};
        e.sample_offset = static_cast<std::int32_t>(m.frame);
        // A note on with velocity 0 means note off in MIDI, so it falls through to the next
        // branch.
        if (status == 0x90 && m.bytes[2] != 0) {
            e.type = V3_EVENT_NOTE_ON;
            // Velocity becomes a fraction, 127 giving 1.0. The final -1 says that the note has no
            // id, so a note off is matched by channel and pitch.
            e.note_on = {channel, m.bytes[1], 0.0f, m.bytes[2] / 127.0f, 0, -1};
            events.events.push_back(e);
        } else if (status == 0x80 || status == 0x90) {
            e.type = V3_EVENT_NOTE_OFF;
            e.note_off = {channel, m.bytes[1], m.bytes[2] / 127.0f, -1, 0.0f};
            events.events.push_back(e);
        } else if ((status == 0xB0 || status == 0xE0 || status == 0xD0) && mapping != nullptr) {
            // The format numbers channel pressure 128 and pitch bend 129, just above the MIDI
            // controllers 0 to 127, so one lookup serves the three kinds.
            const std::int16_t cc = status == 0xB0 ? m.bytes[1] : status == 0xE0 ? 129 : 128;
            v3_param_id id = 0;
            // A controller the plug-in maps to no parameter is dropped without an error.
            if (v3_cpp_obj(mapping)->get_midi_controller_assignment(mapping, 0, channel, cc, &id) != V3_OK) {
                return;
            }
            // Pitch bend joins two 7-bit halves, low one first: bytes 0 and 64 give 8192, and 8192
            // / 16384 is 0.5, the centre. Channel pressure has its value in the first data byte, a
            // controller in the second.
            const double normalised = status == 0xB0   ? m.bytes[2] / 127.0
                                      : status == 0xE0 ? (m.bytes[1] | (m.bytes[2] << 7)) / 16384.0
                                                       : m.bytes[1] / 127.0;
            changes.queue(id).points.emplace_back(static_cast<std::int32_t>(m.frame), normalised);
        }
    }

    // Declared first so that it is destroyed last, after the members that were used with the
    // plug-in's code.
    PluginLibrary library;
    v3_plugin_factory** factory = nullptr;
    v3_component** component = nullptr;
    v3_audio_processor** processor = nullptr;
    v3_edit_controller** controller = nullptr;
    v3_midi_mapping** mapping = nullptr;
    std::vector<v3_param_id> parameterIds;
    std::map<v3_param_id, std::string> names;
    std::map<v3_param_id, double> defaults;
    // Empty when the plug-in has no program list; presets() then returns an empty list and
    // loadPreset() throws.
    std::optional<v3_param_id> programId;
    std::int32_t programSteps = 0;
    EventList events{&kEventListTable, {}};
    ParamChanges changes{&kParamChangesTable, {}, 0};
    // Handed over for the plug-in's reports. Its used count stays 0, because add() gives out the
    // sink.
    ParamChanges outputChanges{&kParamChangesTable, {}, 0};
    bool active = false;
};

}  // namespace

std::unique_ptr<Plugin> openVst3(const std::string& bundle)
{
    return std::make_unique<Vst3Plugin>(bundle);
}

}  // namespace plugintest
