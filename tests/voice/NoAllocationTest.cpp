// The voice allocates nothing while it processes: every byte it needs is made at
// open. The program's operator new is replaced by a counter, which natively also
// serves the module library; counting is on only around process entry calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "CountingAllocator.h"
#include "HostInstance.h"
#include "VoiceFixture.h"

namespace {

constexpr std::int32_t kHpCutoffPin = 5;
constexpr std::int32_t kPitchCorrectionPin = 6;
constexpr std::int32_t kFeedbackLevelPin = 7;
constexpr std::size_t kStreamFrames = 512;

// An open instance whose streams change at every frame, so that each frame
// takes the low-pass update and both lines recompute their delays.
class MovingVoice {
public:
    MovingVoice()
    {
        host.setSampleRate(44100.0f);
        host.allocateStreams(kStreamFrames);
        host.describePins();
        {
            testsupport::AllocationCounting counting;
            host.open();
            openBytes = counting.tally().bytes;
        }
        auto air = host.stream(host.pinId("Air In"));
        auto mod1 = host.stream(host.pinId("Modulation 1"));
        auto mod2 = host.stream(host.pinId("Modulation 2"));
        auto cutoff = host.stream(host.pinId("LP Cutoff"));
        for (std::size_t n = 0; n < kStreamFrames; ++n) {
            const double phase = 0.01 * static_cast<double>(n);
            air[n] = static_cast<float>(0.08 + 0.02 * std::sin(phase));
            mod1[n] = static_cast<float>(0.00025 + 0.00005 * std::sin(3.0 * phase));
            mod2[n] = static_cast<float>(0.00012 + 0.00004 * std::cos(2.0 * phase));
            cutoff[n] = static_cast<float>(0.3 + 0.1 * std::sin(5.0 * phase));
        }
    }

    // Calls the process entry straight from the record, counting only inside it.
    testsupport::AllocationTally process(const std::vector<std::int32_t>& blocks, std::int64_t times)
    {
        SeModuleRecord* record = host.record();
        testsupport::AllocationCounting counting;
        for (std::int64_t t = 0; t < times; ++t) {
            for (const std::int32_t frames : blocks) {
                record->process(record, static_cast<std::int32_t>(kStreamFrames) - frames, frames);
            }
        }
        return counting.tally();
    }

    harness::HostInstance host{windboreLibrary()};
    std::int64_t openBytes = 0;
};

// What open must be seen to allocate: two lines of 10 s at 44100 Hz, each with
// a sample array and a difference array of 4-byte floats.
constexpr std::int64_t kLineArrayBytes = 2 * 2 * 441000 * 4;

TEST(NoAllocation, ProcessingAllocatesNothingAcrossBlockSizesAndLineWraps)
{
    MovingVoice voice;
    // The counter must see the module's own allocations, or the zero below would prove nothing.
    ASSERT_GE(voice.openBytes, kLineArrayBytes);

    // 1 + 7 + 64 + 440 = 512 frames a round; 900 rounds pass the 441000-sample end of both lines.
    const testsupport::AllocationTally tally = voice.process({1, 7, 64, 440}, 900);
    EXPECT_EQ(tally.allocations, 0);
    EXPECT_EQ(tally.bytes, 0);
}

// A plug-in queues the settings it changes inside its own audio callback: the
// value events (opcode 7) and the blocks that apply them allocate nothing.
TEST(NoAllocation, SettingsQueuedAndAppliedAroundBlocksAllocateNothing)
{
    MovingVoice voice;
    ASSERT_GE(voice.openBytes, kLineArrayBytes);
    const std::uint32_t blockFrames = 512;
    for (std::uint32_t block = 0; block < 20; ++block) {
        const std::uint32_t start = block * blockFrames;
        testsupport::AllocationCounting counting;
        voice.host.queueFloat(start + 10, kHpCutoffPin, 3.0f + static_cast<float>(block));
        voice.host.queueFloat(start + 200, kPitchCorrectionPin, 0.0001f);
        voice.host.queueFloat(start + 201, kFeedbackLevelPin, 0.4f);
        voice.host.queueFloat(start + 511, kHpCutoffPin, 3.4375f);
        SeModuleRecord* record = voice.host.record();
        record->process(record, 0, static_cast<std::int32_t>(blockFrames));
        EXPECT_EQ(counting.tally().allocations, 0) << "block " << block;
        EXPECT_EQ(counting.tally().releasedBytes, 0) << "block " << block;
        EXPECT_TRUE(voice.host.queueEmpty()) << "block " << block;
    }
}

}  // namespace
