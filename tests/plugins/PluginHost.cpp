/*
 * Loads plug-in binaries on either platform, picks the host by format name and plays a performance
 * through it. render() activates the plug-in, hands each block the events that fall inside it and
 * deactivates at the end, so one instance can be rendered again. Both event lists are read once
 * from front to back and so must be in frame order.
 */
#include "PluginHost.h"

#include <algorithm>

#include "PluginLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace plugintest {

#if defined(_WIN32)
PluginLibrary::PluginLibrary(const std::string& path) : handle(LoadLibraryA(path.c_str()))
{
    if (handle == nullptr) {
        throw HostError("cannot load " + path + ": error " + std::to_string(GetLastError()));
    }
}

PluginLibrary::~PluginLibrary()
{
    FreeLibrary(static_cast<HMODULE>(handle));
}

void* PluginLibrary::symbol(const char* name) const
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
#else
// RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps the
// binary's symbols from serving other libraries.
PluginLibrary::PluginLibrary(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (handle == nullptr) {
        throw HostError("cannot load " + path + ": " + dlerror());
    }
}

PluginLibrary::~PluginLibrary()
{
    dlclose(handle);
}

void* PluginLibrary::symbol(const char* name) const
{
    return dlsym(handle, name);
}
#endif

std::unique_ptr<Plugin> openPlugin(const std::string& format, const std::string& path)
{
    if (format == "clap") {
        return openClap(path);
    }
    if (format == "vst3") {
        return openVst3(path);
    }
    throw HostError("unknown format " + format);
}

std::vector<float> render(Plugin& plugin, const Performance& p)
{
    const std::uint32_t maxBlock =
        p.declaredMaxBlock != 0 ? p.declaredMaxBlock : *std::max_element(p.blocks.begin(), p.blocks.end());
    plugin.activate(p.sampleRate, maxBlock);
    std::vector<float> out(p.frames, 0.0f);
    std::vector<TimedMidi> midi;
    std::vector<ParameterChange> changes;
    std::size_t nextMidi = 0, nextChange = 0, nextBlock = 0;
    for (std::uint32_t done = 0; done < p.frames;) {
        // The last block is cut to fit: 600 frames in blocks of 256 give 256, 256 and 88. Sizes of
        // 0 are allowed, but one must be above 0 for the loop to end.
        const std::uint32_t frames = std::min(p.blocks[nextBlock++ % p.blocks.size()], p.frames - done);
        midi.clear();
        changes.clear();
        for (; nextMidi < p.midi.size() && p.midi[nextMidi].frame < done + frames; ++nextMidi) {
            TimedMidi m = p.midi[nextMidi];
            // Frame 300 in the block starting at 256 becomes 44.
            m.frame = m.frame > done ? m.frame - done : 0;
            midi.push_back(m);
        }
        // A change takes effect at its block's start: one at frame 24000, in blocks of 256, is
        // heard from 23808.
        for (; nextChange < p.changes.size() && p.changes[nextChange].frame < done + frames; ++nextChange) {
            changes.push_back(p.changes[nextChange]);
        }
        plugin.process(midi, changes, out.data() + done, frames);
        done += frames;
    }
    plugin.deactivate();
    return out;
}

}  // namespace plugintest
