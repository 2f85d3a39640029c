/*
 * Takes instances through the stages a host can put them in: dropped unopened, opened and
 * rendered, several alive at once, and run by hosts that answer oddly or have no callback.
 * Instances are released by leaving their scope, and the memory checks compare the resident size
 * before and after many such rounds. The sound checks compare bit for bit with a reference render
 * of the same inputs. Host answers and announcements are set before open, since open is when the
 * module asks.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "Checks.h"
#include "ProcessState.h"
#include "SeOpcodes.h"

namespace validate {

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Takes a signed count because resident memory may shrink; 1572864 bytes print as "1.5 MiB", and a
// loss prints with a minus sign.
std::string megabytes(long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
    return text;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds released memory back in its quarantine, and its leak
// checker judges leaks at exit.
constexpr bool kResidentTellsLeaks = false;
#else
constexpr bool kResidentTellsLeaks = true;
#endif

// Resident growth over a loop, with a limit well below what one leaked pair of
// delay lines per round would add.
Outcome growthOutcome(std::size_t before, std::size_t after, std::size_t limit, const std::string& what)
{
    // Converted before subtracting: unsigned values would wrap when memory shrank. From 100 MiB to
    // 98 MiB this gives -2 MiB, which is below any positive limit.
    const long long growth = static_cast<long long>(after) - static_cast<long long>(before);
    const std::string figure = "resident growth " + megabytes(growth) + " over " + what;
    if (!kResidentTellsLeaks) {
        return pass(figure + " (leaks are judged by the leak checker in this build)");
    }
    // A starting size of 0 means that it could not be read, so there is nothing to judge and the
    // limit is not applied.
    require(before == 0 || growth < static_cast<long long>(limit),
            "resident memory grew by " + megabytes(growth) + " over " + what);
    return pass(figure);
}

}  // namespace

Outcome checkUnopenedLifecycle(CheckContext& context)
{
    // Processing before open renders nothing.
    {
        Rig rig(context.library);
        const std::vector<float> out = rig.render(sustainingInputs(), evenBlocks(1024, 256));
        // A sample that is no longer a guard value was written by the module.
        require(std::all_of(out.begin(), out.end(), isGuard), "the module wrote output before open");
    }
    const std::size_t before = residentBytes();
    for (int round = 0; round < 1000; ++round) {
        // Null callbacks fall on rounds 3, 7, 11 and so on, all odd, so those instances are never
        // described; some of them, such as round 15, still get an event.
        harness::HostInstance instance(context.library, round % 4 == 3 ? harness::Callback::Null : harness::Callback::Harness);
        if (round % 2 == 0) {
            instance.describeModule();
            instance.describePins();
            instance.setSampleRate(48000.0f);
            instance.setBlockSize(round);
        }
        if (round % 5 == 0) {
            // Neither open nor process follows, so the event is still pending when the instance is
            // destroyed.
            instance.queueFloat(static_cast<std::uint32_t>(round), kFeedbackLevel, 0.25f);
        }
    }
    // Spread over 1000 rounds, the limit is reached by a leak of about 8.4 KB per instance.
    return growthOutcome(before, residentBytes(), 8 * kMiB, "1000 unopened instances");
}

Outcome checkOpenedLifecycle(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    {
        // One full round before the baseline, so that memory allocated once on first use is not
        // counted as growth.
        Rig warmup(context.library);
        warmup.open();
        warmup.render(inputs, evenBlocks(768, 256));
    }
    const std::size_t before = residentBytes();
    for (int round = 0; round < 200; ++round) {
        Rig rig(context.library);
        rig.open();
        rig.render(inputs, evenBlocks(768, 256));
        if (round % 3 == 0) {
            // Closed with events still queued: the instance owns them.
            rig.host().queueFloat(rig.clock() + 1000, kFeedbackLevel, 0.25f);
            rig.host().queueFloat(rig.clock() + 2000, kHpCutoff, 20.0f);
        }
    }
    // Over 200 rounds the limit allows about 0.32 MiB per round.
    return growthOutcome(before, residentBytes(), 64 * kMiB, "200 opened instances");
}

Outcome checkInterleavedLifecycle(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    const std::size_t longest = 6000;
    const std::vector<float> expected = referenceRender(context.library, inputs, longest);
    std::mt19937_64 random = randomFor(context, 0x1e5);

    // An open instance together with everything it has rendered so far.
    struct Live {
        std::unique_ptr<Rig> rig;
        std::vector<float> output;
    };
    std::vector<Live> live;
    // Compares an instance's output with the equally long start of the reference, then destroys
    // it. The erase must come last, because `done` refers into the vector.
    const auto finish = [&](std::size_t index) {
        Live& done = live[index];
        const std::vector<float> prefix(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(done.output.size()));
        require(sameBits(prefix, done.output),
                "an instance among interleaved others renders differently: " + differenceText(prefix, done.output));
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
    };
    for (int step = 0; step < 400; ++step) {
        // 0 opens an instance while fewer than six are alive and 1 finishes one; the other values
        // render. A 0 with six alive also renders, and with none alive anything but 0 does
        // nothing.
        const auto choice = random() % 4;
        if (choice == 0 && live.size() < 6) {
            live.push_back({std::make_unique<Rig>(context.library), {}});
            live.back().rig->open();
        } else if (choice == 1 && !live.empty()) {
            finish(random() % live.size());
        } else if (!live.empty()) {
            Live& target = live[random() % live.size()];
            const std::size_t left = longest - target.output.size();
            // An instance that has reached the reference's length stays alive but idle until it is
            // picked to finish.
            if (left == 0) {
                continue;
            }
            // Between 1 and 700 frames, cut to what is left: a draw of 400 with 150 left gives
            // 150. This keeps the output from outgrowing the reference prefix taken in `finish`.
            const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(left, 1 + random() % 700));
            // The block's first value, 0 to 63, changes from call to call and must have no effect
            // on the samples.
            const std::vector<float> part = target.rig->render(inputs, {{static_cast<std::int32_t>(random() % 64), frames}});
            target.output.insert(target.output.end(), part.begin(), part.end());
        }
    }
    // Instances still alive after the last step are compared as well; taking them from the back
    // moves no others.
    while (!live.empty()) {
        finish(live.size() - 1);
    }
    return pass();
}

// The module reaches the host only where it must: nothing while constructed and
// described, the clock, the pin count and the output's status at open, and
// nothing at all while processing.
Outcome checkHostCalls(CheckContext& context)
{
    Rig rig(context.library, {44100.0f, 777});
    rig.host().describeModule();
    require(rig.host().calls().empty(), "the module called the host before open");
    rig.open();
    const std::vector<harness::HostCall> atOpen = rig.host().calls();
    std::string seen;
    for (const harness::HostCall& call : atOpen) {
        seen += (seen.empty() ? "" : ", ") + std::to_string(call.opcode);
    }
    const auto count = [&](std::int32_t opcode) {
        return std::count_if(atOpen.begin(), atOpen.end(), [&](const harness::HostCall& c) { return c.opcode == opcode; });
    };
    // The total of three rules out any further call besides the three expected ones.
    require(count(se::kHostClock) == 1 && count(se::kHostPinCount) == 1 && count(se::kHostPinStatus) == 1 &&
                atOpen.size() == 3,
            "open made the host calls " + seen + ", not one each of 3, 14 and 0");
    // Relies on the count just checked; without a match this would dereference the end iterator.
    const harness::HostCall& status = *std::find_if(atOpen.begin(), atOpen.end(),
                                                    [](const harness::HostCall& c) { return c.opcode == se::kHostPinStatus; });
    // The clock travels in the pointer argument, hence the comparison as an integer. 777 is the
    // clock given to the rig above, so a zero or a made-up time would not match.
    require(status.index == kOutput && status.value == se::kPinStatusRunning && reinterpret_cast<std::uintptr_t>(status.ptr) == 777 &&
                status.opt == 0.0f,
            "open reported status " + std::to_string(status.value) + " for pin " + std::to_string(status.index) +
                " at clock " + std::to_string(reinterpret_cast<std::uintptr_t>(status.ptr)) +
                ", not status 2 for pin 4 at the host's clock 777");
    // Drops the calls made by open, so that whatever is in the log afterwards came from
    // processing.
    rig.host().clearCalls();
    std::vector<TimedEvent> events;
    for (std::uint32_t frame = 0; frame < 4096; frame += 100) {
        // Ranges from 2 to 62, for example 12 at frame 800, so the high-pass setting keeps
        // changing while the host calls are watched.
        events.push_back(valueEvent(frame, kHpCutoff, 2.0f + static_cast<float>(frame % 700) / 10.0f));
        events.push_back(valueEvent(frame + 1, kFeedbackLevel, 0.4f));
    }
    rig.render(sustainingInputs(), evenBlocks(4096, 256), events);
    require(rig.host().calls().empty(), "the module called the host while processing");
    return pass();
}

Outcome checkUnusualHosts(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    // A host without a callback: no clock, no pin count. Opening and processing
    // must not crash; what the instance renders then is its own affair.
    {
        harness::HostInstance instance(context.library, harness::Callback::Null);
        instance.describePins();
        instance.open();
        instance.allocateStreams(512);
        instance.process(0, 512);
    }
    // A host that reports fewer pins than the module describes, or none.
    for (std::int32_t pins : {0, 3, 5}) {
        Rig rig(context.library);
        rig.host().answers().pinCount = pins;
        rig.open();
        rig.render(inputs, evenBlocks(1024, 256));
    }
    // A host with more pins than described: the extra pins stay unused, also
    // when the host sends them values.
    {
        Rig rig(context.library);
        rig.host().answers().pinCount = 12;
        rig.open();
        std::vector<TimedEvent> extra;
        for (std::int32_t pin = 8; pin < 12; ++pin) {
            // The events fall at frames 800, 900, 1000 and 1100, well inside the 4096 rendered.
            extra.push_back(valueEvent(static_cast<std::uint32_t>(100 * pin), pin, 0.9f));
        }
        const std::vector<float> out = rig.render(inputs, evenBlocks(4096, 512), extra);
        const std::vector<float> expected = referenceRender(context.library, inputs, 4096);
        require(sameBits(expected, out), "a host with 12 pins hears a different voice: " + differenceText(expected, out));
    }
    // Odd block-size announcements are stored, nothing more.
    {
        Rig rig(context.library);
        // The last announcement is 1, yet blocks of 512 follow; the sound must depend on the
        // frames actually passed to process.
        for (std::int32_t size : {0, -1, INT32_MIN, INT32_MAX, 1}) {
            rig.host().setBlockSize(size);
        }
        rig.open();
        const std::vector<float> out = rig.render(inputs, evenBlocks(2048, 512));
        const std::vector<float> expected = referenceRender(context.library, inputs, 2048);
        require(sameBits(expected, out), "a block-size announcement changed the sound: " + differenceText(expected, out));
    }
    return pass();
}

}  // namespace validate
