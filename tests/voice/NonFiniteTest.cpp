// One bad value must not lock the voice in NaN: a non-finite "Air In" sample
// counts as 0, a non-finite "LP Cutoff" sample changes nothing, and a value of
// "Feedback Level" that is not finite, or of "HP Cutoff (Hz)" whose coefficients
// would not be, is not taken. Each case renders the same bits as its finite
// stand-in (the exact-model tests pin those), and a tone disturbed by every kind
// of bad value at once still sounds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Render.h"
#include "VoiceFixture.h"

namespace {

using harness::RenderEvent;
using harness::RenderPlan;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::int32_t kAirIn = 0;
constexpr std::int32_t kLpCutoff = 3;
constexpr std::int32_t kHpCutoff = 5;
constexpr std::int32_t kFeedbackLevel = 7;

std::uint32_t bits(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

// A tone near 440 Hz at 44.1 kHz with a little vibrato on "Modulation 1".
RenderPlan tone(std::uint32_t frames, std::uint16_t word)
{
    RenderPlan plan;
    plan.frames = frames;
    plan.blockSize = 256;
    plan.controlWord = word;
    for (std::uint32_t n = 0; n < frames; ++n) {
        plan.inputs[0].push_back(0.07f);
        plan.inputs[1].push_back((1.0f / 880.0f / 10.0f) * (1.0f + 0.003f * std::sin(0.0007f * n)));
        plan.inputs[2].push_back(1.0f / 880.0f / 10.0f);
        plan.inputs[3].push_back(n < 3000 ? 0.3f : 0.25f);
    }
    return plan;
}

std::vector<float> output(const RenderPlan& plan)
{
    return harness::render(windboreLibrary(), plan).outputs.at(4);
}

struct StandIn {
    const char* name;
    // Puts the bad values into `bad` and their finite stand-ins into `good`.
    std::function<void(RenderPlan& bad, RenderPlan& good)> apply;
};

void fill(RenderPlan& plan, std::int32_t pin, std::uint32_t from, std::uint32_t count, float value)
{
    for (std::uint32_t n = from; n < from + count; ++n) {
        plan.inputs[pin][n] = value;
    }
}

void event(RenderPlan& plan, std::uint32_t frame, std::int32_t pin, float value)
{
    plan.events.push_back(RenderEvent{frame, pin, bits(value), 0});
}

const StandIn kStandIns[] = {
    {"three NaN on Air In count as 0",
     [](RenderPlan& bad, RenderPlan& good) {
         fill(bad, kAirIn, 2000, 3, kNaN);
         fill(good, kAirIn, 2000, 3, 0.0f);
     }},
    {"+inf and -inf on Air In count as 0",
     [](RenderPlan& bad, RenderPlan& good) {
         fill(bad, kAirIn, 1500, 40, kInf);
         fill(bad, kAirIn, 2500, 1, -kInf);
         fill(good, kAirIn, 1500, 40, 0.0f);
         fill(good, kAirIn, 2500, 1, 0.0f);
     }},
    {"infinite LP Cutoff samples change nothing, before and after a change",
     [](RenderPlan& bad, RenderPlan& good) {
         fill(bad, kLpCutoff, 1000, 5, kInf);
         fill(bad, kLpCutoff, 3000, 7, -kInf);  // the first frames of the new cutoff
         fill(bad, kLpCutoff, 3500, 2, kNaN);
         fill(good, kLpCutoff, 1000, 5, 0.3f);
         fill(good, kLpCutoff, 3000, 7, 0.3f);
         fill(good, kLpCutoff, 3500, 2, 0.25f);
     }},
    {"a non-finite Feedback Level is not taken",
     [](RenderPlan& bad, RenderPlan& good) {
         event(bad, 700, kFeedbackLevel, 0.4f);
         event(bad, 1200, kFeedbackLevel, kNaN);
         event(bad, 1900, kFeedbackLevel, kInf);
         event(bad, 2600, kFeedbackLevel, -kInf);
         event(bad, 3300, kFeedbackLevel, 0.45f);
         event(good, 700, kFeedbackLevel, 0.4f);
         event(good, 3300, kFeedbackLevel, 0.45f);
     }},
    {"a non-finite HP Cutoff (Hz) is not taken",
     [](RenderPlan& bad, RenderPlan& good) {
         event(bad, 500, kHpCutoff, 20.0f);
         event(bad, 1100, kHpCutoff, kInf);
         event(bad, 1700, kHpCutoff, kNaN);
         event(bad, 2300, kHpCutoff, -kInf);
         event(bad, 3100, kHpCutoff, 5.0f);
         event(good, 500, kHpCutoff, 20.0f);
         event(good, 3100, kHpCutoff, 5.0f);
     }},
    // 2π·cutoff overflows beyond about 5.4e37 Hz, under the rounding the setting
    // is computed with: the coefficients would hold NaN.
    {"an HP Cutoff (Hz) too large for its coefficients is not taken",
     [](RenderPlan& bad, RenderPlan& good) {
         event(bad, 500, kHpCutoff, 20.0f);
         event(bad, 1100, kHpCutoff, 1e38f);
         event(bad, 1700, kHpCutoff, -std::numeric_limits<float>::max());
         event(bad, 2300, kHpCutoff, std::numeric_limits<float>::max());
         event(bad, 3100, kHpCutoff, 5.0f);
         event(good, 500, kHpCutoff, 20.0f);
         event(good, 3100, kHpCutoff, 5.0f);
     }},
};

TEST(VoiceNonFinite, EachBadValueRendersAsItsFiniteStandIn)
{
    for (std::uint16_t word : {std::uint16_t{0x027F}, std::uint16_t{0x037F}, std::uint16_t{0x007F}}) {
        for (const StandIn& c : kStandIns) {
            SCOPED_TRACE(testing::Message() << c.name << ", control word " << std::hex << word);
            RenderPlan bad = tone(4096, word);
            RenderPlan good = bad;
            c.apply(bad, good);
            const std::vector<float> expected = output(good);
            const std::vector<float> actual = output(bad);
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t n = 0; n < expected.size(); ++n) {
                ASSERT_EQ(bits(actual[n]), bits(expected[n])) << "frame " << n;
            }
        }
    }
}

double rms(const std::vector<float>& out, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    double squares = 0.0;
    for (std::size_t n = from; n < from + count; ++n) {
        sum += out[n];
        squares += static_cast<double>(out[n]) * out[n];
    }
    const double mean = sum / count;
    return std::sqrt(squares / count - mean * mean);
}

TEST(VoiceNonFinite, ABurstOfEveryKindStillLeavesTheToneSounding)
{
    const std::uint32_t fs = 44100;
    const std::uint32_t burst = fs / 2;
    RenderPlan plan = tone(2 * fs, 0x027F);
    const float values[] = {kNaN, kInf, -kInf};
    for (std::uint32_t k = 0; k < 300; ++k) {
        plan.inputs[kAirIn][burst + k] = values[k % 3];
        plan.inputs[kLpCutoff][burst + k] = values[(k + 1) % 3];
    }
    for (std::uint32_t k = 0; k < 3; ++k) {
        event(plan, burst + 10 * k, kFeedbackLevel, values[k]);
        event(plan, burst + 10 * k + 5, kHpCutoff, values[k]);
    }
    const std::vector<float> out = output(plan);
    for (std::size_t n = 0; n < out.size(); ++n) {
        ASSERT_TRUE(std::isfinite(out[n])) << "frame " << n;
    }
    // Half a second after the burst the tone sounds as loudly as before it.
    const double before = rms(out, burst - fs / 10, fs / 10);
    const double after = rms(out, burst + fs / 2, fs / 10);
    EXPECT_GT(before, 0.02);
    EXPECT_GT(after, 0.5 * before);
}

}  // namespace
