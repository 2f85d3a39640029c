// The first-order sections and the clamp: exact bits against the exact model of
// reference/x87_model.py (ExpectedSections.h), under both precision settings and
// both roundings the voice runs them in, and what a listener hears of them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "ControlWord.h"
#include "ExpectedSections.h"
#include "FilterSection.h"

namespace {

float fromBits(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

std::uint32_t bitsOf(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

TEST(FilterSection, CoefficientsMatchExactArithmetic)
{
    for (const CoefficientCase& c : kCoefficientCases) {
        SCOPED_TRACE(testing::Message() << "word " << std::hex << c.word << " cutoff " << fromBits(c.cutoff)
                                        << " twoFs " << fromBits(c.twoFs));
        // State values the setters must leave alone.
        FilterSection low{9.0f, 9.0f, 9.0f, 0.25f, -0.5f};
        FilterSection high{9.0f, 9.0f, 9.0f, 0.75f, -1.5f};
        {
            harness::ControlWordScope scope(c.word);
            setLowPass(low, fromBits(c.cutoff), fromBits(c.twoFs));
            setHighPass(high, fromBits(c.cutoff), fromBits(c.twoFs));
        }
        EXPECT_EQ(bitsOf(low.b0), c.lowB0);
        EXPECT_EQ(bitsOf(low.b1), c.lowB1);
        EXPECT_EQ(bitsOf(low.a1), c.lowA1);
        EXPECT_EQ(bitsOf(high.b0), c.highB0);
        EXPECT_EQ(bitsOf(high.b1), c.highB1);
        EXPECT_EQ(bitsOf(high.a1), c.highA1);
        EXPECT_EQ(high.b1, -high.b0);
        EXPECT_EQ(low.x1, 0.25f);
        EXPECT_EQ(low.y1, -0.5f);
        EXPECT_EQ(high.x1, 0.75f);
        EXPECT_EQ(high.y1, -1.5f);
    }
}

TEST(FilterSection, TickMatchesExactArithmetic)
{
    for (const TickCase& c : kTickCases) {
        SCOPED_TRACE(testing::Message() << "word " << std::hex << c.word << " x " << fromBits(c.x));
        FilterSection s{fromBits(c.before[0]), fromBits(c.before[1]), fromBits(c.before[2]), fromBits(c.before[3]),
                        fromBits(c.before[4])};
        long double y;
        {
            harness::ControlWordScope scope(c.word);
            y = filterTick(s, fromBits(c.x));
        }
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(bitsOf(s.y1), c.y1);
        EXPECT_EQ(bitsOf(s.x1), c.x);
        EXPECT_EQ(bitsOf(s.b0), c.before[0]);
    }
}

TEST(FilterSection, ZeroCoefficientsGiveExactZero)
{
    for (x87::ControlWord word : {harness::kControlWord53Bit, harness::kControlWord64Bit,
                                  static_cast<x87::ControlWord>(0x037F | x87::kRoundTowardZero)}) {
        FilterSection s{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        harness::ControlWordScope scope(word);
        for (float x : {1.0f, -3.5f, 1e-20f, 1e30f}) {
            EXPECT_EQ(filterTick(s, x), 0.0L);
            EXPECT_EQ(bitsOf(s.y1), 0u);
            EXPECT_EQ(s.x1, x);
        }
    }
}

TEST(FilterSection, ClampMatchesExactArithmetic)
{
    for (const ClampCase& c : kClampCases) {
        SCOPED_TRACE(testing::Message() << "word " << std::hex << c.word << " x " << fromBits(c.x));
        harness::ControlWordScope scope(c.word);
        EXPECT_EQ(clamp(fromBits(c.x), -1.0f, 1.0f), c.result);
    }
}

TEST(FilterSection, ClampNearZeroQuantisesToTwoToTheMinus25)
{
    harness::ControlWordScope scope(static_cast<x87::ControlWord>(0x037F | x87::kRoundTowardZero));
    // a = |1e-10 + 1| rounds down to 1, b = |1e-10 - 1| rounds down to 1 - 2^-24:
    // ((1 - 1) + 1 - (1 - 2^-24)) / 2 = 2^-25.
    EXPECT_EQ(clamp(1e-10f, -1.0f, 1.0f), std::ldexp(1.0L, -25));
    EXPECT_EQ(clamp(-1e-10f, -1.0f, 1.0f), -std::ldexp(1.0L, -25));
    EXPECT_EQ(clamp(1.5f, -1.0f, 1.0f), 1.0L);
    EXPECT_EQ(clamp(-3.0f, -1.0f, 1.0f), -1.0L);
}

// Magnitude of the section's response at frequency f, by running a sine through it.
double measuredGain(bool lowPass, float cutoff, double fs, double f)
{
    FilterSection s{};
    const float twoFs = static_cast<float>(2.0 * fs);
    lowPass ? setLowPass(s, cutoff, twoFs) : setHighPass(s, cutoff, twoFs);
    harness::ControlWordScope scope(static_cast<x87::ControlWord>(0x037F | x87::kRoundTowardZero));
    const int settle = 20000;
    const int measure = 40000;
    double peak = 0.0;
    for (int n = 0; n < settle + measure; ++n) {
        const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * n / fs));
        const double y = static_cast<double>(filterTick(s, x));
        if (n >= settle) {
            peak = std::max(peak, std::abs(y));
        }
    }
    return peak;
}

TEST(FilterSection, ListenerHearsOnePolesWithoutPrewarping)
{
    const double fs = 44100.0;
    // Low-pass at 10 kHz: DC passes with gain 1; the -3 dB point lies at
    // (fs / pi) atan(pi 10000 / fs), about 8.69 kHz, not at 10 kHz.
    const double f3 = fs / std::numbers::pi * std::atan(std::numbers::pi * 10000.0 / fs);
    EXPECT_NEAR(f3, 8690.0, 10.0);
    EXPECT_NEAR(measuredGain(true, 10000.0f, fs, 20.0), 1.0, 1e-3);
    EXPECT_NEAR(measuredGain(true, 10000.0f, fs, f3), std::sqrt(0.5), 5e-3);
    EXPECT_LT(measuredGain(true, 10000.0f, fs, 10000.0), std::sqrt(0.5) - 0.02);
    // High-pass at its default 3.4375 Hz blocks DC and passes the audio band.
    EXPECT_NEAR(measuredGain(false, 3.4375f, fs, 1000.0), 1.0, 1e-3);
    EXPECT_LT(measuredGain(false, 3.4375f, fs, 0.5), 0.2);
}

}  // namespace
