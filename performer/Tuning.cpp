#include "Tuning.h"

#include <cctype>
#include <cmath>
#include <numbers>

namespace performer {

namespace {

constexpr double kPi = std::numbers::pi;

// Measured pitch error of the plain rule at full blowing, in cents: kFlatCents at
// kCorrectionReferenceHz, rising by kSharpCentsPerOctave per octave (see the README).
constexpr double kCorrectionReferenceHz = 110.0;
constexpr double kFlatCents = -7.5;
constexpr double kSharpCentsPerOctave = 5.5;

// Phase delay of a first-order bilinear section b0 (1 + s z^-1) / (1 - a1 z^-1) at
// angular frequency w, where s = +1 for the low-pass and -1 for the high-pass.
double sectionPhaseDelay(double w, double a1, bool highPass)
{
    const double pole = std::atan2(a1 * std::sin(w), 1.0 - a1 * std::cos(w));
    const double zero = highPass ? (w - kPi) / 2.0 : w / 2.0;
    return (zero + pole) / w;
}

double pole(double cutoffHz, double sampleRate)
{
    const double k = 2.0 * sampleRate;
    const double w = 2.0 * kPi * cutoffHz;
    return (k - w) / (k + w);
}

double angular(double frequency, double sampleRate)
{
    return 2.0 * kPi * frequency / sampleRate;
}

constexpr TunedRange kMeasured[] = {
    {32000.0, 55.0, 1760.0}, {44100.0, 55.0, 1760.0}, {48000.0, 55.0, 1760.0},
    {88200.0, 55.0, 1760.0}, {96000.0, 55.0, 1760.0},
};

}  // namespace

std::span<const TunedRange> measuredRanges()
{
    return kMeasured;
}

std::optional<TunedRange> tunedRange(double sampleRate)
{
    for (const TunedRange& range : kMeasured) {
        if (range.sampleRate == sampleRate) {
            return range;
        }
    }
    return std::nullopt;
}

bool isTuned(double frequency, double sampleRate)
{
    const double kSlack = std::exp2(0.01 / 1200.0);
    const auto range = tunedRange(sampleRate);
    return range && frequency >= range->lowestHz / kSlack && frequency <= range->highestHz * kSlack;
}

double lowPassPhaseDelay(double frequency, double cutoffHz, double sampleRate)
{
    return sectionPhaseDelay(angular(frequency, sampleRate), pole(cutoffHz, sampleRate), false);
}

double highPassPhaseDelay(double frequency, double cutoffHz, double sampleRate)
{
    return sectionPhaseDelay(angular(frequency, sampleRate), pole(cutoffHz, sampleRate), true);
}

// A line set to d between k - 1 and k reads the input of k frames ago plus
// (k - d) x (that sample - the one after it): the response e^-jwk (1 + r - r e^jw), r = k - d.
double linePhaseDelay(double delayFrames, double frequency, double sampleRate)
{
    const double w = angular(frequency, sampleRate);
    const double k = std::ceil(delayFrames);
    const double r = k - delayFrames;
    return k + std::atan2(r * std::sin(w), 1.0 + r - r * std::cos(w)) / w;
}

double lineSettingFor(double effectiveFrames, double frequency, double sampleRate)
{
    const double k = std::floor(effectiveFrames);
    // The phase delay rises monotonically from k to about k + 1 as the setting falls from k to k - 1.
    double lo = k - 1.0, hi = k;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (linePhaseDelay(mid, frequency, sampleRate) > effectiveFrames ? lo : hi) = mid;
    }
    return hi;
}

DelayStreams delayStreamsFor(double frequency, const VoiceTuning& tuning)
{
    const double fs = tuning.sampleRate;
    const double octaves = std::log2(frequency / kCorrectionReferenceHz);
    const double target = frequency * std::exp2(-(kFlatCents + kSharpCentsPerOctave * octaves) / 1200.0);
    const double half = fs / target / 2.0;
    const double jet = half;
    const double bore = half - 1.0 - lowPassPhaseDelay(target, tuning.lpCutoffHz, fs) -
                        highPassPhaseDelay(target, tuning.hpCutoffHz, fs);
    const double jetSetting = lineSettingFor(jet, target, fs);
    const double boreSetting = lineSettingFor(bore, target, fs);
    return {static_cast<float>((boreSetting / fs + tuning.pitchCorrection) / 10.0),
            static_cast<float>(jetSetting / fs / 10.0)};
}

std::optional<double> noteFrequency(const std::string& name)
{
    static constexpr int kSemitoneOfLetter[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.size() < 2) {
        return std::nullopt;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (letter < 'A' || letter > 'G') {
        return std::nullopt;
    }
    int semitone = kSemitoneOfLetter[letter - 'A'];
    std::size_t i = 1;
    if (name[i] == '#') {
        ++semitone;
        ++i;
    } else if (name[i] == 'b') {
        --semitone;
        ++i;
    }
    bool negative = false;
    if (i < name.size() && name[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= name.size() || name.size() - i > 2) {
        return std::nullopt;
    }
    int octave = 0;
    for (; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return std::nullopt;
        }
        octave = octave * 10 + (name[i] - '0');
    }
    if (negative) {
        octave = -octave;
    }
    const int midi = 12 * (octave + 1) + semitone;
    return 440.0 * std::exp2((midi - 69) / 12.0);
}

}  // namespace performer
