// The VST3 entry hosts load: DPF's VST3 factory (its GetPluginFactory renamed
// dpf_vst3_factory when it is compiled) with one call of each component it makes
// replaced: set_state. DPF 1.6's VST3 applies a state as it reads it from the host's
// stream, so a state cut short, or one DPF does not expect, was partly applied, and a
// value given as NaN played as the minimum while the host was shown NaN. The front
// reads the host's stream whole first and gives DPF only a state StateBlob.h finds
// whole, from memory; any other is refused and nothing changes. Everything else is
// DPF's own: the factory and component tables are DPF's, with the one entry written
// over (DPF keeps them per object, so nothing else shares them).
#include "DistrhoDefines.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/factory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StateBlob.h"

extern "C" const void* dpf_vst3_factory(void);

namespace {

using SetState = v3_result(V3_API*)(void* self, v3_bstream** stream);
using CreateInstance = v3_result(V3_API*)(void* self, const v3_tuid classId, const v3_tuid iid, void** instance);

SetState g_dpfSetState = nullptr;
CreateInstance g_dpfCreateInstance = nullptr;

// A result of the format's: on Windows COM's, written above a v3_result's range.
template <typename Code>
constexpr v3_result code(Code c)
{
    return static_cast<v3_result>(static_cast<std::int64_t>(c));
}

// Larger than any state this instrument writes by far; a longer stream is refused.
constexpr std::size_t kStateLimit = 1 << 20;

// A state in memory as a stream DPF reads: an object is a pointer to its table, the
// table the base's three calls, then the stream's.
struct MemoryStream {
    struct Table {
        v3_funknown unknown;
        v3_bstream stream;
    };
    const Table* table;
    const std::vector<char>* bytes;
    std::size_t at = 0;

    static MemoryStream& of(void* object) { return *static_cast<MemoryStream*>(object); }
    static v3_result V3_API queryInterface(void* object, const v3_tuid iid, void** out)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid)) {
            *out = object;
            return V3_OK;
        }
        *out = nullptr;
        return code(V3_NO_INTERFACE);
    }
    static std::uint32_t V3_API reference(void*) { return 1; }  // lives on the caller's stack
    static v3_result V3_API read(void* object, void* buffer, std::int32_t size, std::int32_t* done)
    {
        MemoryStream& m = of(object);
        const std::size_t n = size > 0 ? std::min(static_cast<std::size_t>(size), m.bytes->size() - m.at) : 0;
        std::memcpy(buffer, m.bytes->data() + m.at, n);
        m.at += n;
        if (done != nullptr) {
            *done = static_cast<std::int32_t>(n);
        }
        return V3_OK;
    }
    static v3_result V3_API write(void*, void*, std::int32_t, std::int32_t*) { return code(V3_NOT_IMPLEMENTED); }
    static v3_result V3_API seek(void*, std::int64_t, std::int32_t, std::int64_t*) { return code(V3_NOT_IMPLEMENTED); }
    static v3_result V3_API tell(void* object, std::int64_t* position)
    {
        *position = static_cast<std::int64_t>(of(object).at);
        return V3_OK;
    }
    static constexpr Table kTable = {{queryInterface, reference, reference}, {read, write, seek, tell}};
};
static_assert(offsetof(MemoryStream::Table, stream) == sizeof(v3_funknown), "the stream's calls follow the base's");

v3_result V3_API setState(void* self, v3_bstream** stream)
{
    if (stream == nullptr) {
        return code(V3_INVALID_ARG);
    }
    std::vector<char> state;
    try {
        char chunk[4096];
        for (;;) {
            std::int32_t read = 0;
            if (v3_cpp_obj(stream)->read(stream, chunk, sizeof chunk, &read) != V3_OK || read < 0) {
                return code(V3_INVALID_ARG);
            }
            if (read == 0) {
                break;
            }
            if (state.size() + static_cast<std::size_t>(read) > kStateLimit) {
                return code(V3_INVALID_ARG);
            }
            state.insert(state.end(), chunk, chunk + read);
            if (std::memchr(chunk, windbore_plugin::kStateEnd, static_cast<std::size_t>(read)) != nullptr) {
                break;  // a host's stream may hold more after the state
            }
        }
    } catch (...) {
        return code(V3_NOMEM);
    }
    const std::size_t whole = windbore_plugin::wholeStateLength(state);
    if (whole == 0) {
        return code(V3_INVALID_ARG);
    }
    state.resize(whole);
    MemoryStream memory{&MemoryStream::kTable, &state};
    return g_dpfSetState(self, reinterpret_cast<v3_bstream**>(&memory));
}

v3_result V3_API createInstance(void* self, const v3_tuid classId, const v3_tuid iid, void** instance)
{
    const v3_result made = g_dpfCreateInstance(self, classId, iid, instance);
    if (made != V3_OK || instance == nullptr || *instance == nullptr) {
        return made;
    }
    auto** object = static_cast<v3_funknown**>(*instance);
    void* component = nullptr;
    if ((*object)->query_interface(object, v3_component_iid, &component) == V3_OK && component != nullptr) {
        auto** table = static_cast<v3_component_cpp**>(component);
        if (g_dpfSetState == nullptr) {
            g_dpfSetState = (*table)->comp.set_state;
        }
        (*table)->comp.set_state = setState;
        (*table)->unref(component);
    }
    return made;
}

}  // namespace

DISTRHO_PLUGIN_EXPORT
const void* GetPluginFactory(void);

const void* GetPluginFactory(void)
{
    const void* factory = dpf_vst3_factory();
    if (factory != nullptr) {
        auto** table = static_cast<v3_plugin_factory_cpp**>(const_cast<void*>(factory));
        if (g_dpfCreateInstance == nullptr) {
            g_dpfCreateInstance = (*table)->v1.create_instance;
        }
        (*table)->v1.create_instance = createInstance;
    }
    return factory;
}
