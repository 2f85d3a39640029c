/*
 * Renders whole plans through the fixture module and compares complete output streams. One plan
 * with inputs and gain events is rendered at several block sizes and must give the same samples
 * each time. Variations of that plan, each with a single mistake, must be refused with a
 * HostError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "Fixture.h"
#include "Render.h"

namespace {

using harness::RenderEvent;
using harness::RenderPlan;

// Events carry their value as a raw 32-bit integer, so a float gain is passed by its bit pattern,
// not converted to a whole number.
std::uint32_t bits(float f)
{
    return std::bit_cast<std::uint32_t>(f);
}

// 20 frames of In = 1, 2, ..., 20 and gain changes at frames 5, 6 and twice at 12,
// where the later of the two at 12 wins.
RenderPlan gainPlan(std::int32_t blockSize)
{
    RenderPlan plan;
    plan.sampleRate = 48000.0f;
    plan.blockSize = blockSize;
    plan.frames = 20;
    plan.controlWord = harness::kControlWord64Bit;
    plan.hostClock = 1000;
    auto& in = plan.inputs[fixture::kIn];
    for (int i = 0; i < 20; ++i) {
        in.push_back(static_cast<float>(i + 1));
    }
    // Deliberately out of time order. Render has to order them by frame yet keep the listed order
    // of the two at 12, or -1 would win over 4.
    plan.events = {
        {12, fixture::kGain, bits(-1.0f), 0},
        {5, fixture::kGain, bits(2.0f), 0},
        {12, fixture::kGain, bits(4.0f), 0},
        {6, fixture::kGain, bits(0.25f), 0},
    };
    return plan;
}

// Worked out by hand: the gain is 1 before frame 5, 2 at 5, 0.25 from 6, 4 from 12.
std::vector<float> expectedOut()
{
    std::vector<float> out;
    for (int i = 0; i < 20; ++i) {
        // Frame 5 gives 6 * 2 = 12, frame 6 gives 7 * 0.25 = 1.75 and frame 12 gives 13 * 4 = 52.
        const float gain = i < 5 ? 1.0f : i == 5 ? 2.0f : i < 12 ? 0.25f : 4.0f;
        out.push_back(static_cast<float>(i + 1) * gain);
    }
    return out;
}

TEST(Render, DrivesTheModuleFromDescriptionToTheLastBlock)
{
    auto library = fixture::load();
    ASSERT_NE(library, nullptr);
    // The sizes put events at different places in a block: with 6, frames 6 and 12 start blocks;
    // with 7, frame 12 is the sixth frame of the second block; 512 exceeds the whole render.
    for (std::int32_t blockSize : {1, 5, 6, 7, 12, 20, 512}) {
        SCOPED_TRACE(blockSize);
        const auto result = harness::render(*library, gainPlan(blockSize));
        ASSERT_EQ(result.outputs.size(), 3u);
        EXPECT_EQ(result.outputs.at(fixture::kOut), expectedOut());
        std::vector<float> clock;
        for (int i = 0; i < 20; ++i) {
            clock.push_back(static_cast<float>(1000 + i));
        }
        EXPECT_EQ(result.outputs.at(fixture::kClock), clock);
        EXPECT_EQ(result.outputs.at(fixture::kControlWord), std::vector<float>(20, 895.0f));  // 0x037F
    }
}

TEST(Render, MissingInputsAreSilenceAndTheControlWordIsThePlans)
{
    auto library = fixture::load();
    ASSERT_NE(library, nullptr);
    RenderPlan plan;
    plan.frames = 3;
    const auto result = harness::render(*library, plan);
    EXPECT_EQ(result.outputs.at(fixture::kOut), std::vector<float>(3, 0.0f));
    EXPECT_EQ(result.outputs.at(fixture::kControlWord), std::vector<float>(3, 639.0f));  // 0x027F, the default

    // An empty render still has an entry for each output looked up; at would throw if it were
    // absent.
    plan.frames = 0;
    const auto empty = harness::render(*library, plan);
    EXPECT_TRUE(empty.outputs.at(fixture::kOut).empty());
}

TEST(Render, PlansThatDoNotFitTheModuleAreRefused)
{
    auto library = fixture::load();
    ASSERT_NE(library, nullptr);
    struct Case {
        const char* what;
        void (*spoil)(RenderPlan&);
    };
    const Case cases[] = {
        {"block size 0", [](RenderPlan& p) { p.blockSize = 0; }},
        {"negative block size", [](RenderPlan& p) { p.blockSize = -4; }},
        {"stream for an output pin", [](RenderPlan& p) { p.inputs[fixture::kOut] = p.inputs[fixture::kIn]; }},
        {"stream for a setting", [](RenderPlan& p) { p.inputs[fixture::kGain] = p.inputs[fixture::kIn]; }},
        {"stream for an unknown pin", [](RenderPlan& p) { p.inputs[99] = p.inputs[fixture::kIn]; }},
        {"stream for a negative pin", [](RenderPlan& p) { p.inputs[-1] = p.inputs[fixture::kIn]; }},
        {"stream too short", [](RenderPlan& p) { p.inputs[fixture::kIn].pop_back(); }},
        {"event at the render's end", [](RenderPlan& p) { p.events.push_back({p.frames, fixture::kGain, 0, 0}); }},
    };
    for (const Case& c : cases) {
        // A fresh valid plan for each case, so the refusal can only come from the one change made
        // by spoil.
        RenderPlan plan = gainPlan(6);
        c.spoil(plan);
        EXPECT_THROW(harness::render(*library, plan), harness::HostError) << c.what;
    }
}

}  // namespace
