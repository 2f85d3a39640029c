/*
 * Holds the ordered table of named checks and the helpers the checks share. A check renders the
 * module through a Rig and judges the result by comparing sample bits, usually against a render
 * from a fresh instance. The helpers make that repeatable: random choices come from the run's seed
 * plus a salt of the check's own, and the plain render is always cut into the same blocks. The
 * text helpers turn a mismatch or an expected module report into words for a failure reason.
 */
#include "Checks.h"

#include <cstdio>
#include <functional>

namespace validate {

const std::vector<Check>& battery()
{
    // Built once, on the first call, and never changed after that, so the reference returned below
    // stays valid for the rest of the program. The order of the rows is the order of the run.
    static const std::vector<Check> checks = {
        {"identity.record", checkRecord},
        {"identity.module-description", checkModuleDescription},
        {"identity.pin-descriptions", checkPinDescriptions},
        {"identity.independent-instances", checkIndependentInstances},
        {"lifecycle.unopened", checkUnopenedLifecycle},
        {"lifecycle.opened", checkOpenedLifecycle},
        {"lifecycle.interleaved", checkInterleavedLifecycle},
        {"lifecycle.host-calls", checkHostCalls},
        {"lifecycle.unusual-hosts", checkUnusualHosts},
        {"rates.sounding", checkSoundingRates},
        {"rates.silent", checkSilentRates},
        {"rates.after-open", checkRateAfterOpen},
        {"blocks.sizes-and-offsets", checkBlockSizes},
        {"blocks.random", checkRandomBlocks},
        {"blocks.invalid-frame-counts", checkInvalidFrameCounts},
        {"events.dense", checkDenseEvents},
        {"events.block-edges", checkEventEdges},
        {"events.stale-stamps", checkStaleEvents},
        {"events.unknown-types", checkUnknownEvents},
        {"events.pin-ids-out-of-range", checkPinIdsOutOfRange},
        {"events.ten-thousand", checkManyEvents},
        {"events.resync", checkResync},
        {"events.clock-wrap", checkClockWrap},
        {"streams.air-in", checkAirInValues},
        {"streams.modulation-1", checkModulation1Values},
        {"streams.modulation-2", checkModulation2Values},
        {"streams.lp-cutoff", checkLpCutoffValues},
        {"streams.shared-buffer", checkAliasedBuffers},
        {"settings.non-finite", checkSettingValues},
        {"settings.loop-gain", checkLoopGain},
        {"fpu.control-words", checkControlWords},
        {"threads.parallel", checkParallelThreads},
        {"repro.same-bits", checkReproducible},
        {"repro.denormal-cost", checkDenormalCost},
    };
    return checks;
}

std::mt19937_64 randomFor(const CheckContext& context, std::uint64_t salt)
{
    // Both 64-bit numbers go in as two 32-bit halves, because seed_seq keeps only 32 bits of each
    // value it is given. Passing them whole would make seeds that differ only in their upper half
    // produce the same sequence.
    std::seed_seq seq{static_cast<std::uint32_t>(context.seed), static_cast<std::uint32_t>(context.seed >> 32),
                      static_cast<std::uint32_t>(salt), static_cast<std::uint32_t>(salt >> 32)};
    return std::mt19937_64(seq);
}

std::vector<float> referenceRender(const harness::ModuleLibrary& library, const Inputs& inputs, std::size_t frames,
                                   const std::vector<TimedEvent>& events, float rate)
{
    // A new instance for each call, so no state of an earlier render can leak into the expected
    // output.
    Rig rig(library, {rate});
    rig.open();
    return rig.render(inputs, evenBlocks(frames, 512), events);
}

std::string differenceText(const std::vector<float>& expected, const std::vector<float>& actual)
{
    const long at = firstDifference(expected, actual);
    if (at < 0) {
        return "same bits";
    }
    // Different lengths are reported as such before any sample is read, since the index could lie
    // past the end of the shorter vector.
    if (expected.size() != actual.size()) {
        return "lengths differ: " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
    }
    char text[160];
    // Nine significant digits are enough to tell any two different floats apart, so even a
    // last-bit difference shows up as two different numbers.
    std::snprintf(text, sizeof text, "first difference at frame %ld: %.9g instead of %.9g", at,
                  static_cast<double>(actual[static_cast<std::size_t>(at)]),
                  static_cast<double>(expected[static_cast<std::size_t>(at)]));
    return text;
}

std::string assertionText(const se::CheckPoint& point)
{
    char text[512];
    // The text comes from the same formatter the module's base uses, so callers can search
    // captured stderr for it without a second copy of the wording.
    se::formatFailedCheck(text, sizeof text, point);
    return text;
}

}  // namespace validate
