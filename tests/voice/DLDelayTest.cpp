// The fractional delay line: sizing, the first-delay behaviour, the update rules
// of the delay, and every read against a second formulation that tracks the
// inputs by age instead of by array slot.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ControlWord.h"
#include "DLDelay.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The voice ticks its lines with all exceptions masked and rounding toward zero.
constexpr x87::ControlWord kLoopWord64 = 0x0F3F;
constexpr x87::ControlWord kLoopWord53 = 0x0E3F;

struct SizeCase {
    float maxSeconds;
    float fs;
    x87::ControlWord word;  // the thread's word when the line is made
    std::uint32_t length;
};

TEST(DLDelay, SizesByTruncationWithTheSixtySecondCap)
{
    const x87::ControlWord upward = 0x0B7F;  // rounding up: truncation must not follow it
    const SizeCase cases[] = {
        {10.0f, 44100.0f, 0x037F, 441000},
        {10.0f, 48000.0f, 0x027F, 480000},
        {10.0f, 1.0f, 0x037F, 10},
        // 10.9f is 10.89999961...: 108.9999961... truncates to 108, also rounding up.
        {10.0f, 10.9f, upward, 108},
        {10.0f, 10.9f, 0x037F, 108},
        // 1.5 s at 7.5 Hz is 11.25 samples; the truncated rate 7 caps at 420.
        {1.5f, 7.5f, 0x037F, 11},
        // 100 s at 10 Hz asks for 1000 samples; 60 s at the truncated rate is 600.
        {100.0f, 10.0f, 0x037F, 600},
        // A product of 0 falls back to the truncated rate.
        {0.0f, 8.0f, 0x037F, 8},
        {0.05f, 16.0f, upward, 16},
        // Below 1 Hz the cap is 0 samples.
        {10.0f, 0.5f, 0x037F, 0},
        {10.0f, 0.999f, upward, 0},
        // Not a number: the integer indefinite has low bits 0.
        {10.0f, kNaN, 0x037F, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxSeconds << " s at " << c.fs << " Hz, word " << std::hex << c.word);
        harness::ControlWordScope scope(c.word);
        DLDelay line(c.maxSeconds, c.fs);
        EXPECT_EQ(line.size(), c.length);
        EXPECT_EQ(line.maxDelaySamples(), static_cast<float>(c.length) - 1.0f);
        EXPECT_EQ(line.lastWrite(), c.length - 1u);
        EXPECT_EQ(line.nextWrite(), 0u);
        EXPECT_EQ(line.currentDelaySamples(), 0.0f);
        EXPECT_EQ(line.lastDelaySeconds(), 1.0f);
        EXPECT_EQ(x87::controlWord(), c.word);
        for (std::uint32_t j = 0; j < c.length; ++j) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(line.samples()[j]), 0u);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(line.differences()[j]), 0u);
        }
    }
}

TEST(DLDelay, RefusesLinesNoHostProcessCouldHold)
{
    harness::ControlWordScope scope(0x037F);
    // 1e8 Hz for 10 s: 10^9 samples per array, 8 GB per line.
    EXPECT_THROW(DLDelay(10.0f, 1e8f), std::bad_alloc);
}

// x rounded toward zero to a float, by clearing the low 29 of a double's 52
// fraction bits (x finite, in the normal float range, or 0).
double towardZeroFloat(double x)
{
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~((std::uint64_t{1} << 29) - 1));
}

// The line as its inputs by age: sample(n) is the input of n ticks ago, 0 before the start.
class AgeModel {
public:
    AgeModel(std::uint32_t lineLength) : length(lineLength) {}

    void push(float x) { inputs.push_back(x); }

    double sample(std::int64_t age) const
    {
        const std::int64_t at = static_cast<std::int64_t>(inputs.size()) - age;
        return at < 0 ? 0.0 : inputs[static_cast<std::size_t>(at)];
    }

    // The expected read for a position p already in [0, length) (or (-1, 0)):
    // the slot holding age a reads a + f * (that sample - the sample one tick
    // newer), except the slot of the previous input, whose difference still is the
    // one stored a whole cycle earlier.
    double read(double p) const
    {
        const auto k = static_cast<std::int64_t>(inputs.size());
        const std::int64_t w = k % length;
        const auto i = static_cast<std::int64_t>(std::trunc(p));
        const double f = p - static_cast<double>(i);
        const std::int64_t age = ((w - i - 1) % length + length) % length + 1;
        const double older = sample(age);
        const double difference = age == 1 ? sample(length + 1) - sample(length) : older - sample(age - 1);
        return towardZeroFloat(older + f * difference);
    }

    // The position for a delay of d samples: one wrap, and, beyond what one wrap
    // can reach, the remainder modulo the length; non-finite positions read slot 0.
    double position(double d) const
    {
        const double w = static_cast<double>(inputs.size() % length);
        const double L = length;
        double p = std::isfinite(d) ? towardZeroFloat(w - d) : w - d;
        if (p < 0.0) {
            p = towardZeroFloat(p + L);
        } else if (p > L - 1.0) {
            p = std::isfinite(p) ? towardZeroFloat(p - L) : p;
        }
        if (!std::isfinite(p)) {
            return 0.0;
        }
        if (!(p > -1.0 && p < L)) {
            p = std::fmod(p, L);
            if (p < 0.0) {
                p += L;
            }
        }
        return p;
    }

private:
    std::uint32_t length;
    std::vector<float> inputs;
};

struct DelayStep {
    float seconds;
    int ticks;
};

struct LineShape {
    float maxSeconds;
    float fs;
    std::uint32_t length;
};

// 16 Hz makes seconds × fs exact; small integer inputs and quarter-sample delays
// keep every read exact, so the model's double arithmetic is the exact answer.
constexpr LineShape kSmallLine = {0.75f, 16.0f, 12};
// The voice's own line at 44.1 kHz, where positions are quantised to float spacing.
constexpr LineShape kVoiceLine = {10.0f, 44100.0f, 441000};

void runAgainstModel(const std::vector<DelayStep>& steps, x87::ControlWord word, LineShape shape = kSmallLine)
{
    harness::ControlWordScope scope(word);
    DLDelay line(shape.maxSeconds, shape.fs);
    ASSERT_EQ(line.size(), shape.length);
    AgeModel model(shape.length);
    const double longest = shape.length - 1.0;
    double delay = 0.0;  // the first tick's 1.0 s leaves delaySamples at 0
    float lastSeconds = 1.0f;
    int tick = 0;
    for (const DelayStep& step : steps) {
        if (step.seconds != lastSeconds) {
            // A float times a rate of at most 16 bits is exact in a double.
            const double product = static_cast<double>(step.seconds) * shape.fs;
            delay = std::isfinite(product) ? std::min(towardZeroFloat(product), longest) : std::min(product, longest);
            lastSeconds = step.seconds;
        }
        for (int n = 0; n < step.ticks; ++n, ++tick) {
            const float input = static_cast<float>((tick * 7) % 17 - 8);
            const double expected = model.read(model.position(delay));
            float out = -99.0f;
            line.tick(input, step.seconds, &out);
            model.push(input);
            ASSERT_EQ(out, expected) << "tick " << tick << " delay " << step.seconds << " s";
        }
    }
}

TEST(DLDelay, FullLengthLineAtItsEdges)
{
    // -0.5 samples through a whole cycle: at writeIndex = length - 1 the position
    // length - 0.5 wraps once to -0.5, reading slot 0 with f = -0.5. A delay just
    // above 0 at writeIndex 0 wraps to just below length: rounding toward zero
    // keeps it below, in slot length - 1. 1.25 samples: f in steps of 1/32 near 2^18.
    const std::vector<DelayStep> steps = {
        {1.0f, 1000}, {-0.5f / 44100.0f, 441005}, {std::ldexp(1.0f, -23) / 44100.0f, 441001},
        {1.25f / 44100.0f, 3000}, {-300000.25f / 44100.0f, 2000}, {9.99999f, 2000},
    };
    runAgainstModel(steps, kLoopWord53, kVoiceLine);
}

TEST(DLDelay, ReadsMatchTheAgeFormulation)
{
    const std::vector<DelayStep> steps = {
        {1.0f, 30},                          // first delay 1.0 s: 0 samples, the oldest input
        {1.0f / 16, 14},                     // one sample: the previous input unaltered
        {2.0f / 16, 13}, {11.0f / 16, 15},   // whole samples up to length - 1
        {1.25f / 16, 14}, {5.75f / 16, 13},  // fractional: extrapolates beyond the older sample
        {0.5f / 16, 15}, {0.25f / 16, 12},   // below one sample: the difference of a cycle ago
        {0.0f, 13},                          // 0 samples: the oldest input
        {-0.5f / 16, 25}, {-11.75f / 16, 25}, {-12.75f / 16, 25},  // negative, single wrap
        {20.0f / 16, 13}, {kInf, 12},        // above the longest delay: length - 1 samples
        {3.0f / 16, 5},
    };
    runAgainstModel(steps, kLoopWord64);
    runAgainstModel(steps, kLoopWord53);
}

TEST(DLDelay, ReadIndexStaysInsideForAnyDelay)
{
    // -(length + 1) samples and below, the single wrap cannot bring inside: the
    // position is reduced fully modulo the length; minus infinity reads slot 0.
    const std::vector<DelayStep> steps = {
        {-13.0f / 16, 25}, {-13.25f / 16, 25}, {-40.5f / 16, 25}, {-1e6f / 16, 25},
        {-std::ldexp(1.0f, 40), 13}, {-kInf, 13}, {2.0f / 16, 13},
    };
    runAgainstModel(steps, kLoopWord64);
    runAgainstModel(steps, kLoopWord53);
}

TEST(DLDelay, DelayUpdatesOnlyOnAnOrderedDifference)
{
    harness::ControlWordScope scope(kLoopWord64);
    DLDelay line(0.75f, 16.0f);
    float out;
    line.tick(1.0f, 1.0f, &out);
    EXPECT_EQ(line.currentDelaySamples(), 0.0f) << "1.0 s equals the initial last delay";
    line.tick(1.0f, 0.25f, &out);
    EXPECT_EQ(line.currentDelaySamples(), 4.0f);
    line.tick(1.0f, kNaN, &out);
    EXPECT_EQ(line.currentDelaySamples(), 4.0f);
    EXPECT_EQ(line.lastDelaySeconds(), 0.25f);
    line.tick(1.0f, 0.0f, &out);
    EXPECT_EQ(line.currentDelaySamples(), 0.0f);
    line.tick(1.0f, -0.0f, &out);
    EXPECT_FALSE(std::signbit(line.lastDelaySeconds())) << "-0 is no change from +0";
    line.tick(1.0f, 12.0f, &out);
    EXPECT_EQ(line.currentDelaySamples(), 11.0f) << "limited to length - 1 samples";
    line.tick(1.0f, -5.0f, &out);
    EXPECT_EQ(line.currentDelaySamples(), -80.0f) << "no lower limit";
}

TEST(DLDelay, FirstDelayOfOneSecondGivesTheWholeLength)
{
    harness::ControlWordScope scope(kLoopWord53);
    DLDelay line(10.0f, 44100.0f);
    const std::uint32_t length = line.size();
    float out = -1.0f;
    for (std::uint32_t k = 0; k < length; ++k) {
        line.tick(static_cast<float>(k % 1000) + 1.0f, 1.0f, &out);
        ASSERT_EQ(out, 0.0f) << "tick " << k;
    }
    EXPECT_EQ(line.nextWrite(), 0u);
    EXPECT_EQ(line.lastWrite(), length - 1u);
    for (std::uint32_t k = 0; k < 3000; ++k) {
        line.tick(0.0f, 1.0f, &out);
        ASSERT_EQ(out, static_cast<float>(k % 1000) + 1.0f) << "tick " << length + k;
    }
}

}  // namespace
