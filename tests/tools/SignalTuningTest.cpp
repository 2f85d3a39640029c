// Signal generators, note names and the phase delays the tuning rule is built on.
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <set>

#include "ControlWord.h"
#include "DLDelay.h"
#include "Signal.h"
#include "Tuning.h"
#include "VoiceVocabulary.h"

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

TEST(Tuning, MidiNotesHaveNamesThatReadBackAsTheirPitch)
{
    const struct {
        int midi;
        const char* name;
    } cases[] = {{69, "A4"}, {60, "C4"}, {61, "C#4"}, {33, "A1"}, {96, "C7"}, {0, "C-1"}, {-1, "B-2"}, {127, "G9"}};
    for (const auto& c : cases) {
        EXPECT_EQ(voice::keyName(c.midi), c.name);
    }
    for (int midi = -12; midi <= 127; ++midi) {
        const auto hz = noteFrequency(voice::keyName(midi));
        ASSERT_TRUE(hz) << midi;
        EXPECT_DOUBLE_EQ(*hz, 440.0 * std::exp2((midi - 69) / 12.0)) << voice::keyName(midi);
    }
}

TEST(Tuning, RangesAreKnownOnlyAtTheMeasuredRates)
{
    const auto ranges = measuredRanges();
    ASSERT_EQ(ranges.size(), 7u);
    const double rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].sampleRate, rates[i]);
        // Within the claimed span, A1 to D7 (440 Hz x 2^(29/12)), and named by whole semitones.
        EXPECT_GE(ranges[i].lowestHz, 55.0 * (1 - 1e-12));
        EXPECT_LE(ranges[i].highestHz, 2349.3182);
        EXPECT_LE(ranges[i].highestDarkHz, ranges[i].highestHz);
        for (const double top : {ranges[i].highestHz, ranges[i].highestDarkHz}) {
            const double semitones = 12.0 * std::log2(top / ranges[i].lowestHz);
            EXPECT_NEAR(semitones, std::round(semitones), 1e-6);
        }
        EXPECT_TRUE(isTuned(ranges[i].lowestHz, rates[i]));
        EXPECT_TRUE(isTuned(ranges[i].highestHz * 1.000001, rates[i])) << "rounded pitches are let through";
        EXPECT_FALSE(isTuned(ranges[i].highestHz * std::exp2(0.5 / 1200.0), rates[i]));
        EXPECT_FALSE(isTuned(ranges[i].lowestHz / std::exp2(0.5 / 1200.0), rates[i]));
    }
    for (const double rate : {8000.0, 22050.0, 44099.0, 176401.0, 384000.0}) {
        EXPECT_FALSE(tunedRange(rate)) << rate;
        EXPECT_FALSE(isTuned(440.0, rate)) << rate;
    }
}

TEST(Tuning, ReadPositionsStepByTheFloatSpacingBelowTheLineLength)
{
    // Lines hold 10 s: 441000 frames lie below 2^19, where floats step by 2^-5;
    // 960000 below 2^20 (2^-4); 80000 below 2^17 (2^-7); 1920000 below 2^21 (2^-3).
    const struct {
        double rate, step;
    } cases[] = {{32000, 1.0 / 32}, {44100, 1.0 / 32}, {48000, 1.0 / 32}, {88200, 1.0 / 16},
                 {96000, 1.0 / 16}, {8000, 1.0 / 128}, {192000, 1.0 / 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(settingStep(c.rate), c.step) << c.rate;
    }
}

// The voice's own line, fed the delay times the voice derives from the streams:
// the settings are the ones the rule reports, the bore's a whole frame (a
// rounding below at most), the jet's on the step, and the read's fraction is the
// same wherever the line writes, up to its last frame.
TEST(Tuning, TheVoicesLinesReadTheRulesSettingsTheSameAtEveryWriteIndex)
{
    const harness::ControlWordScope loop(0x0F3F);  // the voice's loop: masked, toward zero, 64-bit
    for (const TunedRange& range : measuredRanges()) {
        const auto fs = static_cast<float>(range.sampleRate);
        const double step = settingStep(range.sampleRate);
        for (int midi = kClaimedLowestMidi; midi <= kClaimedHighestMidi; ++midi) {
            VoiceTuning tuning;
            tuning.sampleRate = range.sampleRate;
            const DelayStreams streams = delayStreamsFor(voice::keyFrequency(midi), tuning);
            const LineSettings settings = lineSettingsOf(streams, tuning);
            SCOPED_TRACE(voice::keyName(midi) + " at " + std::to_string(range.sampleRate));

            DLDelay jet(10.0f, fs), bore(10.0f, fs);
            float ignored;
            // The voice: "Modulation 2" x 10 s; "Modulation 1" x 10 s - "Pitch Correction".
            jet.tick(0.0f, static_cast<float>(x87::roundToFloat(x87::loadFloat(streams.modulation2) * 10.0f)), &ignored);
            bore.tick(0.0f,
                      static_cast<float>(x87::roundToFloat(x87::loadFloat(streams.modulation1) * 10.0f -
                                                           x87::loadFloat(static_cast<float>(tuning.pitchCorrection)))),
                      &ignored);
            EXPECT_EQ(jet.currentDelaySamples(), settings.jet);
            EXPECT_EQ(bore.currentDelaySamples(), settings.bore);

            // The voice rounds twice toward zero (the time, then the frames): up to two
            // float spacings at the setting below (2^-14 each from 512 frames, 2^-13 from 1024).
            const auto rounding = [](float setting) {
                return std::max(1e-4, 2.0 * static_cast<double>(std::nextafter(setting, 1e9f) - setting));
            };
            const double boreWhole = std::ceil(settings.bore);
            EXPECT_LE(boreWhole - settings.bore, rounding(settings.bore)) << settings.bore;
            const double jetWhole = std::ceil(settings.jet);
            const double r = jetWhole - settings.jet;
            EXPECT_NEAR(r, std::round(r / step) * step, rounding(settings.jet)) << settings.jet;

            for (DLDelay* line : {&jet, &bore}) {
                const float setting = line->currentDelaySamples();
                const auto wanted = static_cast<float>(std::ceil(setting) - setting);
                const DLDelay::Cursor cursor = line->cursor();
                for (const std::uint32_t at : {0u, 1u, 4097u, 131072u, 262150u, line->size() - 1u}) {
                    if (at >= line->size()) {
                        continue;
                    }
                    const DLDelay::Position position{line->size(), at, at == 0 ? line->size() - 1u : at - 1u};
                    const DLDelay::ReadPoint point = line->locate(cursor, position, x87::loadFloat(line->lastDelaySeconds()));
                    // A fraction of (nearly) 1 would read a whole frame further back.
                    const double fraction = point.fraction;
                    EXPECT_NEAR(fraction, wanted, rounding(setting)) << "write index " << at << ", setting " << setting;
                }
            }
        }
    }
}

// A vibrato of +-20 cents around A4: with one BoreFrame held, the bore stays on
// its frame and the jet's phase delay follows the pitch in small steps, longer
// for lower pitches.
TEST(Tuning, AMovingPitchMovesTheJetSmoothlyAndHoldsTheBore)
{
    for (const double rate : {32000.0, 44100.0, 96000.0}) {
        VoiceTuning tuning;
        tuning.sampleRate = rate;
        BoreFrame held;
        double lastJet = 0.0;
        float lastBore = 0.0f;
        const double step = settingStep(rate);
        for (int i = 0; i <= 400; ++i) {
            const double hz = 440.0 * std::exp2((20.0 - 40.0 * i / 400.0) / 1200.0);  // falling
            const LineSettings s = lineSettingsOf(delayStreamsFor(hz, tuning, held), tuning);
            const double jet = linePhaseDelay(s.jet, hz, rate);
            if (i > 0) {
                EXPECT_EQ(s.bore, lastBore) << hz << " Hz at " << rate;
                EXPECT_GE(jet, lastJet - 1e-9) << hz << " Hz at " << rate;
                EXPECT_LE(jet - lastJet, 2.0 * step) << hz << " Hz at " << rate;
            }
            lastJet = jet;
            lastBore = s.bore;
        }
    }
}

}  // namespace
}  // namespace windbore_host
