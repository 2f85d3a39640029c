/*
 * Renders a plan in one pass over a fresh module instance: describe, check the plan against the
 * pins, configure, bind buffers, open, then queue events and process block by block. Input and
 * output samples live in the instance's stream buffers, so results are copied out before it goes
 * away. If anything throws, the instance's destructor closes the module.
 */
#include "Render.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "HostInstance.h"
#include "SeOpcodes.h"
#include "SeRecords.h"

namespace harness {

namespace {

void checkPlan(const RenderPlan& plan, const std::vector<PinDescription>& pins)
{
    if (plan.blockSize <= 0) {
        throw HostError("the render's block size must be above 0, not " + std::to_string(plan.blockSize));
    }
    // Offsets are passed as signed 32-bit values. The limit also keeps start + count from wrapping
    // in the block loop.
    if (plan.frames > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        throw HostError("the render is longer than a buffer offset can address");
    }
    for (const auto& [id, samples] : plan.inputs) {
        // A pin's id is its index in the described list, so this range test must come before the
        // lookup.
        const bool known = id >= 0 && static_cast<std::size_t>(id) < pins.size();
        if (!known || !pins[id].isInputStream()) {
            throw HostError("the plan gives a stream for pin " + std::to_string(id) +
                            ", which is not an input stream of the module");
        }
        if (samples.size() != plan.frames) {
            throw HostError("the stream for pin " + std::to_string(id) + " has " + std::to_string(samples.size()) +
                            " samples, the render " + std::to_string(plan.frames) + " frames");
        }
    }
    for (const auto& event : plan.events) {
        if (event.frame >= plan.frames) {
            throw HostError("an event at frame " + std::to_string(event.frame) + " lies outside the render of " +
                            std::to_string(plan.frames) + " frames");
        }
    }
}

}  // namespace

RenderResult render(const ModuleLibrary& library, const RenderPlan& plan,
                    const std::function<void(std::uint32_t framesDone)>& onBlock)
{
    HostInstance host(library);
    host.answers().clock = plan.hostClock;
    // Asked as a host asks; the render needs nothing of the answer.
    SeModuleProperties identity{};
    host.dispatch(se::kDescribeModule, 0, 0, &identity);
    const auto& pins = host.describePins();
    checkPlan(plan, pins);

    host.setSampleRate(plan.sampleRate);
    host.setBlockSize(plan.blockSize);
    // Before open: a stream pin without a variable asks for its buffer at open.
    host.allocateStreams(plan.frames);
    for (const auto& [id, samples] : plan.inputs) {
        // checkPlan has matched the length to the frame count, so the copy exactly fills the
        // buffer.
        std::ranges::copy(samples, host.stream(id).begin());
    }
    {
        ControlWordScope scope(plan.controlWord);
        host.open();
    }

    std::vector<RenderEvent> events = plan.events;
    // Sorts a copy, as the plan is const; the single forward pass over the events below needs them
    // in frame order.
    std::ranges::stable_sort(events, {}, &RenderEvent::frame);
    auto nextEvent = events.begin();
    const auto blockSize = static_cast<std::uint32_t>(plan.blockSize);
    for (std::uint32_t start = 0; start < plan.frames;) {
        // The last block may be short: 1000 frames at block size 512 give blocks of 512 and 488.
        const std::uint32_t count = std::min(blockSize, plan.frames - start);
        const std::uint32_t end = start + count;
        // The end is exclusive: with blocks of 512, an event at frame 511 goes out before the
        // first block and one at 512 before the second.
        for (; nextEvent != events.end() && nextEvent->frame < end; ++nextEvent) {
            // The stamp is unsigned and wraps: clock 0xFFFFFFFE plus frame 3 gives 1.
            host.queueValue(plan.hostClock + nextEvent->frame, nextEvent->pin,
                            std::bit_cast<std::int32_t>(nextEvent->valueBits), nextEvent->status);
        }
        {
            // Limited to the process call, so queueing and onBlock run under the thread's own
            // control word.
            ControlWordScope scope(plan.controlWord);
            host.process(static_cast<std::int32_t>(start), static_cast<std::int32_t>(count));
        }
        // The host's clock moves on with the frames rendered. The call log is not
        // part of the result; dropping it keeps a long render's memory flat.
        host.answers().clock = plan.hostClock + end;
        host.clearCalls();
        start = end;
        if (onBlock) {
            onBlock(end);
        }
    }

    RenderResult result;
    for (const auto& pin : pins) {
        if (pin.isOutputStream()) {
            const auto samples = host.stream(pin.id);
            result.outputs[pin.id].assign(samples.begin(), samples.end());
        }
    }
    // Closed explicitly because the destructor swallows exceptions; here one held during closing
    // still reaches the caller.
    host.close();
    return result;
}

}  // namespace harness
