// A small LV2 host on lilv for the tests: finds a plug-in on an LV2 path, gives it
// the URID map and a worker, instantiates it, sets its control ports (defaults, a preset through
// lilv's state API, or values by symbol), and runs it block by block with the MIDI
// events of each block written into its atom sequence with the atom forge.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lv2test {

struct LilvHostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MidiEvent {
    std::uint32_t frame;  // from the start of the render
    std::vector<std::uint8_t> bytes;
};

// Makes every run() call of the plug-in, e.g. counting allocations around it or
// on a thread of its own.
struct RunWrapper {
    virtual ~RunWrapper() = default;
    virtual void run(const std::function<void()>& call) = 0;
};

struct Performance {
    double sampleRate = 48000.0;
    std::uint32_t blockSize = 256;
    std::uint32_t frames = 0;
    std::vector<MidiEvent> events;             // in frame order
    std::optional<std::string> preset;         // a preset's URI, applied before the first block
    std::map<std::string, float> controls;     // control port values by symbol, applied after the preset
    // Control port values by symbol from a frame on, applied at the block that holds it.
    std::vector<std::pair<std::uint32_t, std::pair<std::string, float>>> controlChanges;
    RunWrapper* wrapper = nullptr;
    // Runs of no frames made before each block, as some hosts make them.
    int emptyRunsBeforeEachBlock = 0;
    // Offers the worker feature, whose jobs run after each block, between run() calls.
    bool worker = true;
    // Plays the performance this many times on one instance, deactivating and
    // activating it in between; the outputs follow each other.
    int times = 1;
    // Properties restored through the plug-in's state interface before the first
    // block, each a string by its key's URI, in order: one restore call each.
    std::vector<std::map<std::string, std::string>> restores;
    // When given, what the plug-in's state interface saves after the render: strings by key URI.
    std::map<std::string, std::string>* saved = nullptr;
    // When given, what the plug-in's output control port of this symbol holds after the render.
    std::pair<std::string, float*> output{};
};

// The plug-in's control input ports as its description gives them.
struct ControlPort {
    std::string symbol;
    float minimum, maximum, defaultValue;
    std::string name;
    std::string comment;  // "" when it has none
};

class LilvHost {
public:
    // Loads every bundle on `lv2Path` (the folders LV2_PATH would name).
    explicit LilvHost(const std::string& lv2Path);
    ~LilvHost();
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    std::vector<std::string> pluginUris() const;
    std::vector<std::string> presetUris(const std::string& pluginUri) const;
    std::vector<ControlPort> controlPorts(const std::string& pluginUri) const;

    // Renders the performance with a fresh instance; answers the mono output.
    std::vector<float> render(const std::string& pluginUri, const Performance& performance);

private:
    struct World;
    World* world;
};

}  // namespace lv2test
