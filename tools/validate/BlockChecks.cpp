/*
 * Checks that the way a host cuts time into blocks has no influence on the sound. The same
 * sustaining input is rendered in one piece or in even blocks as the expected output, then again
 * by fresh instances in other block layouts, and the results must agree bit for bit. The last
 * check feeds frame counts of zero and below between two valid stretches; these must be reported,
 * write nothing and leave the clock where it was.
 */
#include <string>

#include "Checks.h"
#include "ProcessState.h"
#include "SeOpcodes.h"

namespace validate {

namespace {

// Long enough for three of the largest blocks.
constexpr std::size_t kFrames = 3 * 16384;

}  // namespace

Outcome checkBlockSizes(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    Rig whole(context.library);
    whole.open();
    const std::vector<float> expected = whole.render(inputs, {{0, static_cast<std::int32_t>(kFrames)}});
    // Without this, a silent or non-finite render could match itself in every layout and the check
    // would prove nothing.
    require(allFinite(expected) && anyNonZero(expected), "the sustaining patch does not sound in one block");
    std::int32_t offset = 0;
    for (std::int32_t size : {1, 2, 3, 17, 64, 512, 1536, 2027, 4096, 16384}) {
        // Gives each size a different offset, always below 1000: size 1 runs at 13, size 2 at 104,
        // size 3 at 741, and size 17 at 200, from 741 * 7 + 13 = 5200.
        offset = (offset * 7 + 13) % 1000;
        Rig rig(context.library);
        rig.open();
        const std::vector<float> got = rig.render(inputs, evenBlocks(kFrames, size, offset));
        require(sameBits(expected, got), "blocks of " + std::to_string(size) + " at offset " + std::to_string(offset) +
                                             " render differently from one block: " + differenceText(expected, got));
    }
    return pass();
}

Outcome checkRandomBlocks(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    const std::vector<float> expected = referenceRender(context.library, inputs, kFrames);
    // One generator serves all four rounds, so each round draws new blocks while the whole
    // sequence still replays from the seed.
    std::mt19937_64 random = randomFor(context, 0xb10c);
    for (int round = 0; round < 4; ++round) {
        Rig rig(context.library);
        rig.open();
        // Even rounds pass 40 and odd rounds 5000, so both finely and coarsely cut layouts are
        // tried.
        const std::vector<float> got = rig.render(inputs, randomBlocks(kFrames, random, round % 2 == 0 ? 40 : 5000, 3000));
        require(sameBits(expected, got), "random blocks render differently: " + differenceText(expected, got));
    }
    return pass();
}

Outcome checkInvalidFrameCounts(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    const std::vector<float> expected = referenceRender(context.library, inputs, 4096);
    const std::string report = assertionText(se::kCheckBlockFrames);

    Rig rig(context.library);
    rig.open();
    // The valid stretches add up to the length of the reference: 2048 frames here, 1 after the
    // rejected blocks, then 2047, in total 4096.
    std::vector<float> got = rig.render(inputs, evenBlocks(2048, 512));
    for (std::int32_t frames : {0, -1, -512, INT32_MIN}) {
        std::vector<float>& out = rig.buffer(kOutput, 1024);
        // A copy, because out refers to the rig's own buffer, the one a faulty block would write
        // into.
        const std::vector<float> before = out;
        std::string said;
        {
            StderrCapture capture;
            rig.processRaw(7, frames);
            said = capture.text();
        }
        require(said.find(report) != std::string::npos,
                "a block of " + std::to_string(frames) + " frames was not reported as \"" + report + "\"");
        require(sameBits(before, out), "a block of " + std::to_string(frames) + " frames wrote output");
    }
    // The clock did not move: an event stamped at the expected clock is neither
    // stale nor left waiting after one frame.
    std::string said;
    {
        StderrCapture capture;
        // The reference got no such event, so the final comparison also needs this value to leave
        // the sound as it is. A clock that had run ahead would show as a stale report, one that
        // had fallen behind as an event still queued.
        rig.setSetting(kFeedbackLevel, 0.5f);
        const std::vector<float> first = rig.render(inputs, {{0, 1}});
        got.insert(got.end(), first.begin(), first.end());
        said = capture.text();
    }
    require(said.empty(), "after the rejected blocks the clock moved: " + said);
    require(rig.host().queueEmpty(), "after the rejected blocks the clock moved back");
    const std::vector<float> rest = rig.render(inputs, evenBlocks(2047, 512));
    got.insert(got.end(), rest.begin(), rest.end());
    require(sameBits(expected, got), "the rejected blocks changed the sound: " + differenceText(expected, got));
    return pass();
}

}  // namespace validate
