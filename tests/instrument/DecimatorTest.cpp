// The decimator measured as a resampler's figures are: its factor at every host
// rate, the response of its table (flat through the passband, everything that
// folds into the passband far down), tones through process() (gain, delay, a
// folded tone's level), and a table that is the same at compile time as at run time.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Decimator.h"

namespace {

using instrument::Decimator;
using instrument::oversamplingFor;

constexpr long double kPi = std::numbers::pi_v<long double>;

// The host rates a player meets, with the factor that takes each to 176.4 or 192 kHz.
const struct {
    double rate;
    std::uint32_t factor;
} kRates[] = {{8000, 24},  {11025, 16}, {16000, 12}, {22050, 8},  {24000, 8},  {32000, 6},
              {44100, 4},  {48000, 4},  {64000, 3},  {88200, 2},  {96000, 2},  {176400, 1},
              {192000, 1}, {44000, 1},  {384000, 1}, {50000, 1}};

double passbandEdge(double rate)
{
    return std::min(20000.0, rate * 20000.0 / 44100.0);
}

// |H| of the taps at `hz`, the voice's rate being `voiceRate`: the sum taken directly.
double magnitude(std::span<const double> taps, double hz, double voiceRate)
{
    // e^-jwn by repeated rotation: in long double it strays far less than the figures measured.
    const long double w = 2.0L * kPi * hz / voiceRate, c = std::cos(w), s = std::sin(w);
    long double re = 0.0L, im = 0.0L, zr = 1.0L, zi = 0.0L;
    for (const double tap : taps) {
        re += tap * zr;
        im += tap * zi;
        const long double r = zr * c + zi * s;
        zi = zi * c - zr * s;
        zr = r;
    }
    return static_cast<double>(std::sqrt(re * re + im * im));
}

double db(double gain)
{
    return 20.0 * std::log10(gain);
}

TEST(Decimator, EachHostRateRunsTheVoiceAtAMultipleThatHoldsTheRange)
{
    for (const auto& c : kRates) {
        const auto o = oversamplingFor(c.rate);
        EXPECT_EQ(o.factor, c.factor) << c.rate << " Hz";
        if (c.factor == 1) {
            EXPECT_EQ(o.delayFrames, 0u) << c.rate << " Hz";
        } else {
            EXPECT_GE(o.delayFrames, 1u) << c.rate << " Hz";
            EXPECT_LE(o.taps(), instrument::kMaxTaps) << c.rate << " Hz";
        }
    }
}

// The response of each rate's table, on a grid finer than its lobes.
TEST(Decimator, FlatThroughThePassbandAndAHundredDecibelsDownWhereAliasesWouldFold)
{
    for (const auto& c : kRates) {
        if (c.factor == 1) {
            continue;
        }
        const Decimator d(oversamplingFor(c.rate));
        const auto taps = d.taps();
        const double voiceRate = c.rate * c.factor, edge = passbandEdge(c.rate);
        double flattest = 0.0, loudestAlias = -400.0;
        for (double hz = 0.0; hz <= edge; hz += edge / 400.0) {
            flattest = std::max(flattest, std::fabs(db(magnitude(taps, hz, voiceRate))));
        }
        const double step = voiceRate / (8.0 * static_cast<double>(taps.size()));
        for (double hz = c.rate - edge; hz <= voiceRate / 2.0; hz += step) {
            loudestAlias = std::max(loudestAlias, db(magnitude(taps, hz, voiceRate)));
        }
        EXPECT_LT(flattest, 0.001) << c.rate << " Hz: the passband strays by " << flattest << " dB";
        EXPECT_LT(loudestAlias, -100.0) << c.rate << " Hz: from " << c.rate - edge << " Hz up, " << loudestAlias << " dB";
    }
}

// Tones at the voice's rate through process(), in uneven blocks: a passband tone
// comes out at its level, delayed by exactly the delay reported; a tone that would
// fold into the passband comes out a hundred decibels down.
TEST(Decimator, TonesComeOutAtTheirLevelAndDelayAndFoldedTonesDoNot)
{
    for (const double rate : {32000.0, 44100.0, 48000.0, 96000.0}) {
        const auto o = oversamplingFor(rate);
        const double voiceRate = rate * o.factor, edge = passbandEdge(rate);
        for (const double hz : {100.0, 1000.0, 0.7 * edge, edge, rate - edge, rate - 1000.0, voiceRate / 2.0 - 3000.0}) {
            const bool passes = hz <= edge;
            Decimator d(o);
            const std::uint32_t frames = 8192;
            std::vector<float> in(frames * o.factor), out(frames);
            for (std::size_t i = 0; i < in.size(); ++i) {
                in[i] = static_cast<float>(0.5L * std::sin(2.0L * kPi * hz * i / voiceRate));
            }
            for (std::uint32_t done = 0, block = 1; done < frames; done += block, block = block * 3 % 251 + 1) {
                block = std::min(block, frames - done);
                d.process(in.data() + done * o.factor, out.data() + done, block);
            }
            double worst = 0.0, energy = 0.0;
            const std::uint32_t from = 2 * o.delayFrames + 16;
            for (std::uint32_t f = from; f < frames; ++f) {
                const double expected =
                    passes ? static_cast<double>(0.5L * std::sin(2.0L * kPi * hz * (static_cast<long double>(f) - o.delayFrames) / rate))
                           : 0.0;
                worst = std::max(worst, std::fabs(out[f] - expected));
                energy += static_cast<double>(out[f]) * out[f];
            }
            const double rms = std::sqrt(energy / (frames - from));
            if (passes) {
                EXPECT_LT(worst, 2e-6) << rate << " Hz, a tone of " << hz << " Hz: off by " << worst;
            } else {
                EXPECT_LT(db(rms / (0.5 / std::sqrt(2.0))), -100.0) << rate << " Hz, a tone of " << hz << " Hz";
            }
        }
    }
}

// The taps come from + - * / alone: evaluated by the compiler and at run time (the
// arguments unknown to it) they are the same bits, so no target's library enters them.
TEST(Decimator, TheTableIsTheSameAtCompileTimeAndAtRunTime)
{
    constexpr auto k32 = oversamplingFor(32000.0), k44 = oversamplingFor(44100.0), k48 = oversamplingFor(48000.0);
    constexpr instrument::FilterTable compiled[] = {instrument::design::designFilter(k32.factor, k32.delayFrames),
                                                    instrument::design::designFilter(k44.factor, k44.delayFrames),
                                                    instrument::design::designFilter(k48.factor, k48.delayFrames)};
    const double rates[] = {32000.0, 44100.0, 48000.0};
    for (std::size_t r = 0; r < 3; ++r) {
        volatile double rate = rates[r];  // unknown to the compiler
        const Decimator d(oversamplingFor(rate));
        const auto taps = d.taps();
        ASSERT_EQ(taps.size(), (std::array{k32, k44, k48})[r].taps());
        std::size_t differing = 0;
        double sum = 0.0;
        for (std::size_t n = 0; n < taps.size(); ++n) {
            differing += std::bit_cast<std::uint64_t>(taps[n]) != std::bit_cast<std::uint64_t>(compiled[r][n]);
            EXPECT_EQ(taps[n], taps[taps.size() - 1 - n]) << "tap " << n << " and its mirror";
            sum += taps[n];
        }
        EXPECT_EQ(differing, 0u) << rates[r] << " Hz";
        EXPECT_NEAR(sum, 1.0, 1e-12) << rates[r] << " Hz";
    }
}

}  // namespace
