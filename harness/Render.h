// A render plan and the one renderer every tool shares: drives a module library as
// a host does, from descriptions to the last block, and collects its output streams.
//
// Buffers: one buffer per stream pin for the whole render; block k is processed
// with bufferOffset = k × blockSize and sampleFrames = min(blockSize, frames left).
// A module reads and writes its streams from the block's offset on, so the output
// does not depend on this choice against per-block windows at offset 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ControlWord.h"
#include "HostError.h"
#include "ModuleLibrary.h"

namespace harness {

// A pin value event of the plan: queued through opcode 7 before the block that
// contains its frame, with time stamp = hostClock + frame.
struct RenderEvent {
    std::uint32_t frame = 0;      // from the start of the render; below RenderPlan::frames
    std::int32_t pin = 0;         // pin id
    std::uint32_t valueBits = 0;  // the 32-bit value word, e.g. a float's bits
    std::int32_t status = 0;      // the pin's new status

    friend bool operator==(const RenderEvent&, const RenderEvent&) = default;
};

struct RenderPlan {
    float sampleRate = 44100.0f;                         // opcode 2, before open
    std::int32_t blockSize = 512;                        // opcode 3 and the block length; above 0
    std::uint32_t frames = 0;                            // total frames rendered
    std::uint16_t controlWord = kControlWord53Bit;       // x87 word around open and every process call
    std::uint32_t hostClock = 0;                         // host clock answered at open (service 3)
    std::map<std::int32_t, std::vector<float>> inputs;   // input streams by pin id, `frames` samples each; missing ones are zeros
    std::vector<RenderEvent> events;                     // queued in frame order; equal frames keep plan order

    friend bool operator==(const RenderPlan&, const RenderPlan&) = default;
};

struct RenderResult {
    std::map<std::int32_t, std::vector<float>> outputs;  // every output stream pin, by pin id, `frames` samples

    friend bool operator==(const RenderResult&, const RenderResult&) = default;
};

// [tests, tools] Renders the plan with a fresh instance of the library. Throws
// HostError when the plan does not fit the module (a stream for a pin that is not
// an input stream, a stream of the wrong length, an event outside the render, a
// block size not above 0) or the module breaks the interface.
// `onBlock`, when given, hears the frames done after every block, on the calling thread.
RenderResult render(const ModuleLibrary& library, const RenderPlan& plan,
                    const std::function<void(std::uint32_t framesDone)>& onBlock = {});

// Bounds of a plan that the bridge's codec enforces before it allocates anything.
inline constexpr std::uint32_t kMaxRenderFrames = 1u << 24;
inline constexpr std::uint32_t kMaxRenderStreams = 256;
inline constexpr std::uint32_t kMaxRenderEvents = 1u << 20;

}  // namespace harness
