// "Output" sharing memory with a modulation stream a few samples further on:
// each frame must still read its modulation sample before it writes its output,
// so from frame kOverlapShift on every delay time is an earlier frame's output.
// The loop reads modulation samples ahead of the frames it renders; this checks
// that it never reads one that an earlier frame of the same call overwrites.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "ControlWord.h"
#include "ExpectedOverlap.h"
#include "HostInstance.h"
#include "VoiceFixture.h"

namespace {

struct OverlapRun {
    std::int32_t sharedPin;  // 1 or 2: the modulation stream under the output
    const std::uint32_t* expected;
};

TEST(VoiceStreamOverlap, OutputAheadOfAModulationStreamFeedsLaterFrames)
{
    const OverlapRun runs[] = {{2, kOverlapModulation2}, {1, kOverlapModulation1}};
    for (const OverlapRun& run : runs) {
        // Whole, and in blocks that start on both sides of the shift.
        for (const std::vector<std::int32_t>& blocks : {std::vector<std::int32_t>{kOverlapFrames},
                                                        std::vector<std::int32_t>{13, 40, 1, 42}}) {
            SCOPED_TRACE(testing::Message() << "pin " << run.sharedPin << ", " << blocks.size() << " blocks");
            harness::HostInstance host(windboreLibrary());
            host.setSampleRate(100.0f);
            const bool mod1Shared = run.sharedPin == 1;
            std::vector<float> air(kOverlapFrames, 0.1f);
            std::vector<float> lp(kOverlapFrames, 0.002f);
            std::vector<float> other(kOverlapFrames, mod1Shared ? 0.00555f : 0.0123f);
            std::vector<float> shared(kOverlapFrames + kOverlapShift, mod1Shared ? 0.0123f : 0.00555f);
            host.bindStream(0, air.data());
            host.bindStream(mod1Shared ? 1 : 2, shared.data());
            host.bindStream(mod1Shared ? 2 : 1, other.data());
            host.bindStream(3, lp.data());
            host.bindStream(4, shared.data() + kOverlapShift);
            harness::ControlWordScope scope(0x037F);
            host.open();
            std::int32_t offset = 0;
            for (const std::int32_t frames : blocks) {
                host.process(offset, frames);
                offset += frames;
            }
            for (int n = 0; n < kOverlapFrames; ++n) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(shared[kOverlapShift + n]), run.expected[n]) << "frame " << n;
            }
        }
    }
}

}  // namespace
