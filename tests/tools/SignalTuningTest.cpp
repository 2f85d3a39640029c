// Signal generators, note names and the phase delays the tuning rule is built on.
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <set>

#include "Signal.h"
#include "Tuning.h"

namespace windbore_host {
namespace {

using namespace performer;

constexpr double kPi = std::numbers::pi;

TEST(Signal, EnvelopeIsLinearBetweenPointsAndHeldOutside)
{
    const std::vector<Breakpoint> points{{1.0, 2.0}, {3.0, -2.0}, {3.0, 5.0}, {4.0, 6.0}};
    const struct {
        double time, value;
    } cases[] = {{0.0, 2.0}, {1.0, 2.0}, {1.5, 1.0}, {2.0, 0.0}, {2.75, -1.5},
                 {3.0, 5.0} /* a step: the later point wins */, {3.5, 5.5}, {4.0, 6.0}, {9.0, 6.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(envelopeAt(points, c.time), c.value) << "at " << c.time;
    }
}

TEST(Signal, SineSumAndProductSampleByFrame)
{
    Signal sine;
    sine.kind = Signal::Kind::Sine;
    sine.frequency = 1.0;
    sine.amplitude = 2.0;
    sine.offset = 0.5;
    sine.phase = 0.25;  // a quarter cycle: starts at the crest
    const std::vector<float> s = renderSignal(sine, 8.0, 8);
    const double expected[] = {2.5, 0.5 + std::sqrt(2.0), 0.5, 0.5 - std::sqrt(2.0), -1.5,
                               0.5 - std::sqrt(2.0), 0.5, 0.5 + std::sqrt(2.0)};
    for (int n = 0; n < 8; ++n) {
        EXPECT_NEAR(s[n], expected[n], 1e-6) << "frame " << n;
    }

    Signal ramp;
    ramp.kind = Signal::Kind::Envelope;
    ramp.points = {{0.0, 0.0}, {1.0, 8.0}};  // one per frame at 8 Hz
    Signal sum;
    sum.kind = Signal::Kind::Sum;
    sum.terms = {ramp, Signal::constant(0.25)};
    Signal product;
    product.kind = Signal::Kind::Product;
    product.terms = {ramp, Signal::constant(-0.5)};
    const auto sums = renderSignal(sum, 8.0, 4);
    const auto products = renderSignal(product, 8.0, 4);
    EXPECT_EQ(sums, (std::vector<float>{0.25f, 1.25f, 2.25f, 3.25f}));
    EXPECT_EQ(products, (std::vector<float>{0.0f, -0.5f, -1.0f, -1.5f}));

    Signal file;
    file.kind = Signal::Kind::Samples;
    file.samples = {1.0f, -1.0f};
    file.samplesRate = 8.0;  // the render's rate: played as it is
    file.amplitude = 0.5;
    EXPECT_EQ(renderSignal(file, 8.0, 4), (std::vector<float>{0.5f, -0.5f, 0.0f, 0.0f}));  // silent after its end
}

TEST(Signal, NoiseFollowsItsFixedRecipe)
{
    // The published first outputs of splitmix64 from state 0.
    NoiseSource zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ull);

    NoiseSource a(7), b(7), c(8);
    std::set<double> seen;
    double sum = 0.0;
    bool differs = false;
    for (int i = 0; i < 100000; ++i) {
        const double x = a.nextBipolar();
        EXPECT_EQ(x, b.nextBipolar());
        differs = differs || x != c.nextBipolar();
        ASSERT_GE(x, -1.0);
        ASSERT_LT(x, 1.0);
        ASSERT_EQ(std::ldexp(x + 1.0, 23), std::floor(std::ldexp(x + 1.0, 23)));  // a multiple of 2^-23
        sum += x;
        seen.insert(x);
    }
    EXPECT_TRUE(differs);
    EXPECT_LT(std::fabs(sum / 100000.0), 0.01);
    EXPECT_GT(seen.size(), 99000u);
}

TEST(Tuning, NoteNamesAreEqualTemperedFromA440)
{
    const struct {
        const char* name;
        double hz;
    } cases[] = {{"A4", 440.0},          {"a4", 440.0},          {"A5", 880.0},         {"A2", 110.0},
                 {"C4", 261.6255653006}, {"C#5", 554.3652619537}, {"Db5", 554.3652619537}, {"Eb3", 155.5634918610},
                 {"B3", 246.9416506281}, {"Cb4", 246.9416506281}, {"C-1", 8.1757989156}, {"G#9", 13289.7503225582},
                 {"E10", 21096.1636424237}};
    for (const auto& c : cases) {
        const auto hz = noteFrequency(c.name);
        ASSERT_TRUE(hz) << c.name;
        EXPECT_NEAR(*hz, c.hz, 1e-4) << c.name;
    }
    for (const char* bad : {"", "A", "H4", "4", "A#", "Ax4", "A123", "A4 ", "#4", "A-"}) {
        EXPECT_FALSE(noteFrequency(bad)) << '"' << bad << '"';
    }
}

// Phase delay in frames of a transfer function given as a complex response.
double phaseDelay(std::complex<double> response, double w)
{
    return -std::arg(response) / w;
}

std::complex<double> section(double w, double b0, double b1, double a1)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    return (b0 + b1 * z1) / (1.0 - a1 * z1);
}

TEST(Tuning, PhaseDelaysMatchTheTransferFunctions)
{
    const double fs = 44100.0;
    const double k = 2.0 * fs;
    for (const double cutoff : {1500.0, 3000.0, 6000.0}) {
        const double wc = 2.0 * kPi * cutoff;
        const double a1 = (k - wc) / (k + wc);
        // Group delay of a one-pole at DC, a1 / (1 - a1), plus half a frame for the zero at Nyquist.
        EXPECT_NEAR(lowPassPhaseDelay(0.01, cutoff, fs), 0.5 + a1 / (1.0 - a1), 1e-6);
        for (const double f : {110.0, 440.0, 1760.0}) {
            const double w = 2.0 * kPi * f / fs;
            EXPECT_NEAR(lowPassPhaseDelay(f, cutoff, fs), phaseDelay(section(w, wc / (k + wc), wc / (k + wc), a1), w),
                        1e-9);
        }
    }
    const double wc = 2.0 * kPi * 3.5;
    const double a1 = (k - wc) / (k + wc);
    for (const double f : {110.0, 440.0, 1760.0}) {
        const double w = 2.0 * kPi * f / fs;
        const double hp = highPassPhaseDelay(f, 3.5, fs);
        EXPECT_NEAR(hp, phaseDelay(section(w, k / (k + wc), -k / (k + wc), a1), w), 1e-9);
        EXPECT_LT(hp, 0.0);  // a lead
    }
}

TEST(Tuning, LineSettingsInvertTheExtrapolatingRead)
{
    const double fs = 44100.0;
    for (const double f : {110.0, 440.0, 1760.0}) {
        const double w = 2.0 * kPi * f / fs;
        for (const double d : {12.0, 12.25, 12.5, 12.999, 200.75}) {
            // The read: (1 + r) x[n - k] - r x[n - k + 1], with k = ceil(d) and r = k - d; its response
            // divided by the whole-frame part e^-jwk keeps the phase inside one turn.
            const double kk = std::ceil(d), r = kk - d;
            const std::complex<double> fraction = (1.0 + r) - r * std::polar(1.0, w);
            EXPECT_NEAR(linePhaseDelay(d, f, fs), kk + phaseDelay(fraction, w), 1e-9) << d << " at " << f;
        }
        for (const double e : {12.0, 12.3, 12.75, 100.01, 200.5}) {
            EXPECT_NEAR(linePhaseDelay(lineSettingFor(e, f, fs), f, fs), e, 1e-9) << e << " at " << f;
        }
    }
    // At low frequency the read acts as a delay of 2 ceil(d) - d frames, not d: 26 - 12.25.
    EXPECT_NEAR(linePhaseDelay(12.25, 0.001, fs), 13.75, 1e-6);
}

}  // namespace
}  // namespace windbore_host
