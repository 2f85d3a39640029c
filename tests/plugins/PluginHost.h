// Small hosts of the instrument's CLAP and VST3 builds, for tests: each loads a
// built bundle by path and plays it block by block as a DAW does, MIDI at its frame
// inside the block, parameter changes at the block's start. They are written on the
// format headers DPF ships (CLAP's own, and DPF's VST3 headers), not on DPF's
// wrappers, so they see the plug-ins as any host sees them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace plugintest {

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A MIDI channel message at a frame (of the whole performance, or of a block).
struct TimedMidi {
    std::uint32_t frame;
    std::array<std::uint8_t, 3> bytes;
    std::uint8_t size = 3;
};

// A parameter set to a plain value (in its own unit) before a frame's block.
struct ParameterChange {
    std::uint32_t frame;
    std::uint32_t index;
    double value;
};

struct ParameterInfo {
    std::string name;
    double minimum, maximum, defaultValue;
};

// [tests] When set, answers how many allocations the calling thread has made: the
// hosts then add up those made inside the plug-in's own process calls.
inline std::int64_t (*threadAllocations)() = nullptr;

class Plugin {
public:
    virtual ~Plugin() = default;
    // Allocations inside the plug-in's process calls so far (with threadAllocations set).
    std::int64_t processAllocations = 0;
    // [main thread] Before any process call; again after deactivate().
    virtual void activate(double sampleRate, std::uint32_t maxBlock) = 0;
    virtual void deactivate() = 0;
    // [audio thread] One block: `midi` frames count from the block's start; `changes`
    // apply at its start.
    virtual void process(std::span<const TimedMidi> midi, std::span<const ParameterChange> changes, float* out,
                         std::uint32_t frames) = 0;
    // [main thread] The plug-in's parameters (the host-visible ones), their values, its state.
    virtual std::vector<ParameterInfo> parameters() = 0;
    virtual double parameter(std::uint32_t index) = 0;
    virtual std::vector<std::uint8_t> saveState() = 0;
    virtual bool loadState(std::span<const std::uint8_t> state) = 0;
    // The factory presets by name, and choosing one (as a host's program list does).
    virtual std::vector<std::string> presets() = 0;
    virtual void loadPreset(std::uint32_t index) = 0;
    // [main thread] The frames the plug-in says its sound is late, as the host asks after activation.
    virtual std::uint32_t latency() = 0;
};

// Loads the bundle's binary (a .clap file; a .vst3 folder) and makes one instance.
std::unique_ptr<Plugin> openClap(const std::string& path);
std::unique_ptr<Plugin> openVst3(const std::string& bundle);
std::unique_ptr<Plugin> openPlugin(const std::string& format, const std::string& path);

// A performance: events by frame from the start, cut into blocks whose sizes
// cycle through `blocks`.
struct Performance {
    double sampleRate = 48000.0;
    std::uint32_t frames = 0;
    std::vector<std::uint32_t> blocks = {256};
    std::uint32_t declaredMaxBlock = 0;     // told the plug-in at activation; 0: the largest of `blocks`
    std::vector<TimedMidi> midi;            // in frame order
    std::vector<ParameterChange> changes;   // in frame order
};

// Activates the plug-in at the performance's rate and largest block, and plays it.
std::vector<float> render(Plugin& plugin, const Performance& performance);

}  // namespace plugintest
