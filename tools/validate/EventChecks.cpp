/*
 * Checks how the module takes events from the host's queue: on the right frame, whatever the block
 * boundaries, stamps, types or pin ids. Two methods recur. Events that must not matter, such as
 * re-sent defaults or unknown types, are rendered next to a run without events and must leave the
 * same bits, no report and an empty queue. Where values do change or the clock jumps, the checks
 * compare block layouts with each other, or look at the queue, the captured stderr and whether the
 * output stays finite.
 */
#include <bit>
#include <string>

#include "Checks.h"
#include "ProcessState.h"
#include "SeOpcodes.h"

namespace validate {

namespace {

// These three must equal the values the module starts with. The checks re-send them and expect the
// same bits as a render without events, so a changed default in the module has to be changed here
// too.
constexpr float kDefaultHpCutoff = 3.4375f;
constexpr float kDefaultPitchCorrection = 0.000125f;
constexpr float kDefaultFeedbackLevel = 0.5f;

// Value events for all three settings every `period` frames, with the values
// `value(pin, n)` gives for the n-th event.
template <typename ValueOf>
std::vector<TimedEvent> settingEvents(std::size_t frames, std::size_t period, ValueOf value)
{
    // The events come out in frame order, three per step, and the three pins of a step share the
    // same n. The period must be above zero, or the loop would not advance. With 6000 frames and a
    // period of 100 there are 60 steps and 180 events.
    std::vector<TimedEvent> events;
    std::uint32_t n = 0;
    for (std::size_t frame = 0; frame < frames; frame += period, ++n) {
        for (std::int32_t pin : {kHpCutoff, kPitchCorrection, kFeedbackLevel}) {
            events.push_back(valueEvent(static_cast<std::uint32_t>(frame), pin, value(pin, n)));
        }
    }
    return events;
}

float defaultOf(std::int32_t pin)
{
    // Any pin other than the first two gets the feedback level's default, so callers should pass
    // only the three setting pins.
    return pin == kHpCutoff ? kDefaultHpCutoff : pin == kPitchCorrection ? kDefaultPitchCorrection : kDefaultFeedbackLevel;
}

TimedEvent rawEvent(std::uint32_t frame, std::int32_t type, std::int32_t int1, std::int32_t int2, std::intptr_t ptr)
{
    // Starts from all zeros, so words not set here, the time stamp among them, stay zero. The
    // frame travels beside the words in the TimedEvent. For value events ptr carries the pin id
    // and int2 the bits of the float.
    SeEventWords words{};
    words.type = type;
    words.int1 = int1;
    words.int2 = int2;
    words.ptr = reinterpret_cast<void*>(ptr);
    return {frame, words};
}

// Renders with the events and requires the same bits as without them.
void requireNoEffect(const CheckContext& context, const std::vector<TimedEvent>& events, std::size_t frames,
                     const std::vector<Block>& blocks, const std::string& what)
{
    const Inputs inputs = sustainingInputs();
    // The reference is always cut into blocks of 512, while the tested run uses the caller's
    // layout. A failure can therefore come from the blocks as well as from the events.
    const std::vector<float> expected = referenceRender(context.library, inputs, frames);
    Rig rig(context.library);
    rig.open();
    std::string said;
    std::vector<float> got;
    {
        StderrCapture capture;
        got = rig.render(inputs, blocks, events);
        said = capture.text();
    }
    // The report is judged first, because its text says more about the cause than a differing
    // sample. The queue test at the end means that every event passed in has to be due before the
    // last frame; one stamped at or past the end would fail the check.
    require(said.empty(), what + " made the module report: " + said);
    require(sameBits(expected, got), what + " changed the sound: " + differenceText(expected, got));
    require(rig.host().queueEmpty(), what + " left events in the queue");
}

}  // namespace

Outcome checkDenseEvents(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    const std::size_t frames = 6000;
    std::mt19937_64 random = randomFor(context, 0xe7e);
    // Period 1 is the hardest case: all three settings arrive on every frame, 18000 events in 6000
    // frames, so a block may be split down to single frames.
    for (std::size_t period : {1u, 10u, 100u}) {
        // The default values, re-sent: the block is split, the sound stays.
        requireNoEffect(context, settingEvents(frames, period, [](std::int32_t pin, std::uint32_t) { return defaultOf(pin); }),
                        frames, randomBlocks(frames, random, 700, 50),
                        "default values every " + std::to_string(period) + " frames");

        // Changing values land on their frames whatever the block boundaries.
        const auto changing = [](std::int32_t pin, std::uint32_t n) {
            // The step runs through 0, 1/7 up to 6/7 and starts over, so consecutive events always
            // carry different values. The cutoff moves between 2 and about 36.3 and the feedback
            // level between 0.3 and about 0.81, so an event applied on the wrong frame can show in
            // the bits.
            const float step = static_cast<float>(n % 7) / 7.0f;
            return pin == kHpCutoff ? 2.0f + 40.0f * step : pin == kPitchCorrection ? 0.0002f * step : 0.3f + 0.6f * step;
        };
        const std::vector<TimedEvent> events = settingEvents(frames, period, changing);
        Rig whole(context.library);
        whole.open();
        // With changing values a run without events is no use as a reference. One block holding
        // all the frames takes its place, where only the events themselves can split the
        // rendering.
        const std::vector<float> expected = whole.render(inputs, {{0, static_cast<std::int32_t>(frames)}}, events);
        require(allFinite(expected), "settings changing every " + std::to_string(period) + " frames give a non-finite output");
        // Single frames put a boundary at every event, 97 frames with an offset let boundaries
        // drift against all three periods, and the random layout mixes sizes.
        for (const std::vector<Block>& blocks : {evenBlocks(frames, 1), evenBlocks(frames, 97, 3),
                                                 randomBlocks(frames, random, 400, 100)}) {
            Rig rig(context.library);
            rig.open();
            const std::vector<float> got = rig.render(inputs, blocks, events);
            require(sameBits(expected, got), "settings every " + std::to_string(period) +
                                                 " frames sound different in other blocks: " + differenceText(expected, got));
        }
    }
    return pass();
}

Outcome checkEventEdges(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    Rig rig(context.library);
    rig.open();
    // Moves the clock off its starting value, so the stamps below are tested in the middle of a
    // run.
    rig.render(inputs, evenBlocks(1000, 500));

    // On the clock: handled before the first frame.
    rig.setSetting(kFeedbackLevel, kDefaultFeedbackLevel);
    // Proves that the queue test can see a waiting event. Without it, the later checks for an
    // empty queue could pass for the wrong reason.
    require(!rig.host().queueEmpty(), "a queued event is not reported by opcode 10");
    rig.render(inputs, {{0, 1}});
    require(rig.host().queueEmpty(), "an event on the clock was not handled in the next block");

    // At the block's end: stays queued, handled before the next block's first frame.
    rig.host().queueFloat(rig.clock() + 256, kFeedbackLevel, kDefaultFeedbackLevel);
    rig.render(inputs, {{0, 256}});
    require(!rig.host().queueEmpty(), "an event at the block's end was handled inside the block");
    rig.render(inputs, {{0, 1}});
    require(rig.host().queueEmpty(), "an event at the block's end was not handled at the next block's start");

    // Beyond the block: stays queued.
    rig.host().queueFloat(rig.clock() + 5000, kFeedbackLevel, kDefaultFeedbackLevel);
    // Stops one frame short of the stamp. The two frames rendered next are clock + 4999 and clock
    // + 5000 counted from the queueing, so the event falls on the second frame of that block.
    rig.render(inputs, {{0, 4999}});
    require(!rig.host().queueEmpty(), "an event beyond the block was handled");
    rig.render(inputs, {{0, 2}});
    require(rig.host().queueEmpty(), "an event inside the block was not handled");

    // Events at every block edge and on the clock change nothing when they carry the defaults.
    std::vector<TimedEvent> edges;
    // Frame 4096 is included, which is why the render is 256 frames longer: the extra block starts
    // on that last stamp and handles it. With only 4096 frames its events would stay queued and
    // fail the check.
    for (std::uint32_t frame = 0; frame <= 4096; frame += 256) {
        edges.push_back(valueEvent(frame, kFeedbackLevel, kDefaultFeedbackLevel));
        edges.push_back(valueEvent(frame, kPitchCorrection, kDefaultPitchCorrection));
    }
    requireNoEffect(context, edges, 4096 + 256, evenBlocks(4096 + 256, 256), "events at the block edges");
    return pass();
}

Outcome checkStaleEvents(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    // Queued after the clock passed their stamps.
    {
        Rig rig(context.library);
        rig.open();
        rig.render(inputs, evenBlocks(2000, 500));
        std::string said;
        std::vector<float> out;
        {
            StderrCapture capture;
            // Three degrees of lateness: one frame, a thousand frames and stamp zero. Queueing
            // happens inside the capture, so a report counts whether it is made on queueing or
            // while rendering.
            rig.host().queueFloat(rig.clock() - 1, kFeedbackLevel, 0.3f);
            rig.host().queueFloat(rig.clock() - 1000, kHpCutoff, 10.0f);
            rig.host().queueFloat(0, kPitchCorrection, 0.0001f);
            out = rig.render(inputs, evenBlocks(4000, 500));
            said = capture.text();
        }
        const std::string report = assertionText(se::kCheckQueuedStamp);
        require(said.find(report) != std::string::npos, "a stale event was not reported as \"" + report + "\"");
        require(allFinite(out), "after stale events the output is not finite");
        // The queue is judged only after these further 4000 frames, so the check does not demand
        // that late events go in the very first block.
        rig.render(inputs, evenBlocks(4000, 500));
        require(rig.host().queueEmpty(), "stale events stay in the queue");
    }
    // Queued before open with stamps below the host's clock at open.
    {
        // The host's clock stands at 5000 when the rig opens. Stamps 100 and 4999 are then already
        // past, while 6000 lies ahead and falls within the 4000 frames rendered, so it must be
        // gone from the queue as well.
        Rig rig(context.library, {44100.0f, 5000});
        rig.host().queueFloat(100, kFeedbackLevel, 0.3f);
        rig.host().queueFloat(4999, kFeedbackLevel, 0.4f);
        rig.host().queueFloat(6000, kFeedbackLevel, 0.5f);
        rig.open();
        std::string said;
        std::vector<float> out;
        {
            // Here queueing and opening come before the capture, so the report has to be made
            // during rendering. It is also a different check point from the one for events queued
            // late on a running instance.
            StderrCapture capture;
            out = rig.render(inputs, evenBlocks(4000, 500));
            said = capture.text();
        }
        const std::string report = assertionText(se::kCheckNextEventStamp);
        require(said.find(report) != std::string::npos,
                "an event queued before open below the open clock was not reported as \"" + report + "\"");
        require(allFinite(out), "after events below the open clock the output is not finite");
        require(rig.host().queueEmpty(), "events below the open clock stay in the queue");
    }
    return pass();
}

Outcome checkUnknownEvents(CheckContext& context)
{
    std::vector<TimedEvent> events;
    std::uint32_t frame = 0;
    for (std::int32_t type : {1, 4, 5, 6, 7, 8, 99, -1, INT32_MIN, INT32_MAX}) {
        // Apart from its type this is a valid value event that sets the feedback level to 0.9. If
        // the module took an unknown type for a pin value, the sound would change and give it
        // away.
        events.push_back(rawEvent(frame, type, 1, std::bit_cast<std::int32_t>(0.9f), kFeedbackLevel));
        // One frame later the same type comes with meaningless words, among them a pointer of -1,
        // which must not be followed.
        events.push_back(rawEvent(frame + 1, type, -7, 123456, -1));
        frame += 300;
    }
    // Short messages: the voice has no use for them.
    events.push_back(rawEvent(frame, se::kEventShortMessage, 0x90, 0x7F40, 0));
    // Ten types at 300 frames each bring the frame to 3000, so the last stamp is 3005 and lies
    // inside the 4096 frames rendered.
    events.push_back(rawEvent(frame + 5, se::kEventShortMessage, -1, -1, -1));
    requireNoEffect(context, events, 4096, evenBlocks(4096, 512), "events of unknown types");
    return pass();
}

Outcome checkPinIdsOutOfRange(CheckContext& context)
{
    std::vector<TimedEvent> events;
    std::uint32_t frame = 0;
    const auto add = [&](std::intptr_t pin, std::int32_t value) {
        // Each event gets its own frame, 37 after the one before, so the events do not line up
        // with the blocks of 512.
        events.push_back(rawEvent(frame, se::kEventPinValue, 0, value, pin));
        frame += 37;
    };
    // Ids just past the pins, far past them and negative. A module that used the id as an index
    // without testing both ends would write outside its settings.
    for (std::intptr_t pin : {std::intptr_t{8}, std::intptr_t{9}, std::intptr_t{12}, std::intptr_t{1000},
                              std::intptr_t{-1}, std::intptr_t{INT32_MIN}, std::intptr_t{INT32_MAX}, std::intptr_t{-8}}) {
        add(pin, std::bit_cast<std::int32_t>(0.9f));
        // All bits set is a NaN when read as a float, so a value stored by mistake would soon
        // spoil the output.
        add(pin, -1);
    }
    // Value events for the stream pins store nothing.
    for (std::intptr_t pin = kAirIn; pin <= kOutput; ++pin) {
        add(pin, std::bit_cast<std::int32_t>(0.9f));
        add(pin, 0);
    }
    requireNoEffect(context, events, 4096, evenBlocks(4096, 512), "value events for pins the voice lacks or streams");
    return pass();
}

Outcome checkManyEvents(CheckContext& context)
{
    std::mt19937_64 random = randomFor(context, 0x10000);
    const std::size_t frames = 20000;
    std::vector<TimedEvent> events;
    for (int n = 0; n < 10000; ++n) {
        const std::int32_t pin = n % 3 == 0 ? kHpCutoff : n % 3 == 1 ? kPitchCorrection : kFeedbackLevel;
        // The remainder keeps every stamp between 0 and 19999, so all events are due before the
        // render ends. Equal stamps can occur, and their order does not matter because each pin
        // only ever gets its default.
        events.push_back(valueEvent(static_cast<std::uint32_t>(random() % frames), pin, defaultOf(pin)));
    }
    // All queued before the first block, in random stamp order.
    const Inputs inputs = sustainingInputs();
    const std::vector<float> expected = referenceRender(context.library, inputs, frames);
    Rig rig(context.library);
    rig.open();
    for (const TimedEvent& event : events) {
        SeEventWords words = event.words;
        // These events go straight to the host instead of through render, so the frame has to be
        // copied into the stamp here.
        words.time_stamp = event.frame;
        rig.host().queueEvent(words);
    }
    const std::vector<float> got = rig.render(inputs, evenBlocks(frames, 512));
    require(rig.host().queueEmpty(), "ten thousand events were not all handled");
    require(sameBits(expected, got), "ten thousand events of default values changed the sound: " + differenceText(expected, got));

    // Ten thousand on one stamp.
    Rig same(context.library);
    same.open();
    for (int n = 0; n < 10000; ++n) {
        // Stamp 300 falls inside the first block of 512. The values alternate between 0.25 and
        // 0.75, so the result depends on the order of handling; that order is not judged, only
        // that the queue empties and the output stays finite.
        same.host().queueFloat(300, kFeedbackLevel, n % 2 == 0 ? 0.25f : 0.75f);
    }
    const std::vector<float> out = same.render(inputs, evenBlocks(1000, 512));
    require(same.host().queueEmpty(), "ten thousand events on one stamp were not all handled");
    require(allFinite(out), "ten thousand events on one stamp give a non-finite output");
    return pass();
}

Outcome checkResync(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    Rig rig(context.library);
    rig.open();
    rig.render(inputs, evenBlocks(1000, 500));
    std::string said;
    {
        StderrCapture capture;
        // Forwards: events the jump passed are lifted to the new clock.
        rig.host().queueFloat(rig.clock() + 300, kFeedbackLevel, 0.4f);
        rig.host().queueFloat(rig.clock() + 600, kFeedbackLevel, 0.6f);
        // The host's answer is set before the module is told to resync, so that it finds the new
        // time when it asks. The rig's own clock is then moved to the same value, since it
        // supplies the time for the blocks that follow.
        rig.host().answers().clock = 50000;
        rig.host().resyncClock();
        rig.setClock(50000);
        // One frame is enough: both events were stamped before 50000, so they have to be handled
        // at once, on the first frame after the jump.
        rig.render(inputs, {{0, 1}});
        require(rig.host().queueEmpty(), "events passed by a forward resync were not handled at the new clock");
        rig.host().queueFloat(rig.clock() + 10, kFeedbackLevel, 0.5f);
        rig.render(inputs, {{0, 64}});
        require(rig.host().queueEmpty(), "an event after a forward resync was not handled");

        // Backwards: queued events stay ahead and wait for the clock.
        rig.host().queueFloat(rig.clock() + 2000, kFeedbackLevel, 0.45f);
        // The clock was 50065 after the last block, so the event queued above is stamped 52065.
        // After the jump to 10 it lies more than 52000 frames ahead.
        rig.host().answers().clock = 10;
        rig.host().resyncClock();
        rig.setClock(10);
        // Due at once, on the sixth frame of the next block, although an event with a far later
        // stamp was queued before it.
        rig.host().queueFloat(15, kHpCutoff, 5.0f);
        rig.render(inputs, {{0, 512}});
        require(!rig.host().queueEmpty(), "an event ahead of a backward resync was handled early");
        // The block before took the clock from 10 to 522. Another 52000 frames bring it to 52522,
        // just past the waiting stamp of 52065.
        rig.render(inputs, evenBlocks(52000, 4096));
        require(rig.host().queueEmpty(), "an event ahead of a backward resync was never handled");
        said = capture.text();
    }
    // Unlike events queued late, events overtaken by a resync are no mistake of the host, so
    // nothing may be reported.
    require(said.empty(), "resyncing made the module report: " + said);
    const std::vector<float> out = rig.render(inputs, evenBlocks(2048, 512));
    require(allFinite(out) && anyNonZero(out), "after resyncs the voice does not sound");
    return pass();
}

Outcome checkClockWrap(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    const std::size_t frames = 4096;
    const std::vector<float> expected = referenceRender(context.library, inputs, frames);
    // Opens 256 frames before the 32-bit clock returns to zero, which puts the wrap in the middle
    // of the first block of 512.
    Rig rig(context.library, {44100.0f, 0xFFFFFF00u});
    rig.open();
    std::vector<TimedEvent> events;
    // Frame 255 is stamped 0xFFFFFFFF, the last value before the wrap, and frame 256 is stamped 0.
    // The others lie clearly on one side or the other; frame 300, for example, becomes stamp 44.
    for (std::uint32_t frame : {0u, 100u, 255u, 256u, 300u, 3000u}) {
        events.push_back(valueEvent(frame, kFeedbackLevel, kDefaultFeedbackLevel));
    }
    // Stamps past the wrap compare as stale against the clock before it; that is
    // the clock's defined arithmetic, so what the module reports is not judged.
    std::vector<float> got;
    {
        // The capture only keeps reports off the console and its text is dropped. This is also why
        // requireNoEffect, which insists on silence, is not used here.
        StderrCapture capture;
        got = rig.render(inputs, evenBlocks(frames, 512), events);
    }
    require(sameBits(expected, got), "rendering across the clock's wrap changed the sound: " + differenceText(expected, got));
    return pass();
}

}  // namespace validate
