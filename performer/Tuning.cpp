#include "Tuning.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "VoiceVocabulary.h"

namespace performer {

namespace {

constexpr double kPi = std::numbers::pi;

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

// Measured with aubiopitch over every semitone from A1 up, "Air In" 0.075 to 0.095
// and "LP Cutoff" 0.2 to 0.4: each rate's range ends below its first note that
// strays more than 4.5 cents under some breath or cutoff. At 176.4 and 192 kHz B6
// to D7 hold from "LP Cutoff" 0.3 (within 2.5 cents) but not at 0.2, where the
// cutoff lies below the note (no tone at "Air In" 0.075, 5.6 to 8 cents sharp at 0.095).
constexpr double kD7 = 2349.3181433392601;  // 440 x 2^(29/12), as voice::keyFrequency(98) computes it
constexpr double kASharp6 = 1864.6550460723597;
constexpr TunedRange kMeasured[] = {
    {32000.0, 55.0, 739.9888454232688, 739.9888454232688},     // A1 to F#5
    {44100.0, 55.0, 987.7666025122483, 987.7666025122483},     // A1 to B5
    {48000.0, 55.0, 1108.7305239074883, 1108.7305239074883},   // A1 to C#6
    {88200.0, 55.0, kASharp6, kASharp6},                       // A1 to A#6
    {96000.0, 55.0, 1760.0, 1760.0},                           // A1 to A6
    {176400.0, 55.0, kD7, kASharp6},                           // A1 to D7
    {192000.0, 55.0, kD7, kASharp6},                           // A1 to D7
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

namespace {

// A line set to d between k - 1 and k reads the input of k frames ago plus
// r = k - d times (that sample - the one after it): the response e^-jwk (1 + r - r e^jw).
double readPhaseDelay(double k, double r, double w)
{
    return k + std::atan2(r * std::sin(w), 1.0 + r - r * std::cos(w)) / w;
}

}  // namespace

double linePhaseDelay(double delayFrames, double frequency, double sampleRate)
{
    const double k = std::ceil(delayFrames);
    return readPhaseDelay(k, k - delayFrames, angular(frequency, sampleRate));
}

namespace {

// The extrapolation r of a line whose phase delay at w is k + phi / w: from
// tan(phi) = r sin(w) / (1 + r (1 - cos w)), r = sin(phi) / (sin(w + phi) - sin(phi)).
double extrapolationFor(double phi, double w)
{
    return std::sin(phi) / (std::sin(w + phi) - std::sin(phi));
}

// A value rounded to a float toward zero, as the voice's loop rounds, whatever the
// rounding in force. Its inputs are products of two floats and a difference of two
// near floats, which a double holds exactly, as the voice's extended format does.
float towardZero(double x)
{
    float f = static_cast<float>(x);
    if (std::fabs(static_cast<double>(f)) > std::fabs(x)) {
        f = std::nextafter(f, 0.0f);
    }
    return f;
}

float jetSetting(float modulation2, float fs)
{
    return towardZero(static_cast<double>(towardZero(voice::delaySeconds(modulation2))) * fs);
}

float boreSetting(float modulation1, float pitchCorrection, float fs)
{
    const float time = towardZero(voice::delaySeconds(modulation1) - pitchCorrection);
    return towardZero(static_cast<double>(time) * fs);
}

// The float stream value, near `guess`, whose setting is `wanted` or as close
// below it as a float allows: a setting above would read from one frame further.
template <typename Setting>
float streamFor(double wanted, float guess, Setting setting)
{
    float value = guess;
    for (int i = 0; i < 64 && setting(value) > wanted; ++i) {
        value = std::nextafter(value, 0.0f);
    }
    for (int i = 0; i < 64; ++i) {
        const float up = std::nextafter(value, 1.0f);
        if (setting(up) > wanted) {
            break;
        }
        value = up;
    }
    return value;
}

}  // namespace

double lineSettingFor(double effectiveFrames, double frequency, double sampleRate)
{
    const double w = angular(frequency, sampleRate);
    const double k = std::floor(effectiveFrames);
    return k - extrapolationFor((effectiveFrames - k) * w, w);
}

double settingStep(double sampleRate)
{
    // A position lies below the line's length, trunc(rate x 10 s) frames; a float
    // below 2^m steps by 2^(m - 24).
    const auto length = static_cast<double>(static_cast<std::uint32_t>(static_cast<float>(sampleRate) * static_cast<float>(voice::kStreamScale)));
    int m = 0;
    while (std::exp2(m) < length) {
        ++m;
    }
    return std::exp2(m - 24);
}

namespace {

// The setting on the step grid whose phase delay at w is nearest `effective`.
// Within (k - 1, k] the read delays from k (r = 0) to a little under k + 1 (r
// near 1): what lies beyond is nearer k + 1 itself, a setting of k + 1.
double onGrid(double effective, double w, double step)
{
    const double k = std::floor(effective);
    const double r = std::clamp(extrapolationFor((effective - k) * w, w), 0.0, 1.0);
    const double below = std::min(std::floor(r / step) * step, 1.0 - step);
    const double above = below + step;
    const double lower = readPhaseDelay(k, below, w);
    const double upper = above < 1.0 ? readPhaseDelay(k, above, w) : k + 1.0;
    if (effective - lower <= upper - effective) {
        return k - below;
    }
    return above < 1.0 ? k - above : k + 1.0;
}

}  // namespace

LineSettings lineSettingsOf(const DelayStreams& streams, const VoiceTuning& tuning)
{
    const float fs = static_cast<float>(tuning.sampleRate);
    return {boreSetting(streams.modulation1, static_cast<float>(tuning.pitchCorrection), fs),
            jetSetting(streams.modulation2, fs)};
}

namespace {

// The measured pitch error, in cents, of the rule aimed at the note itself, as a
// smooth function of the note's octave above 110 Hz, its angular frequency at the
// rate and its ratio to the low-pass cutoff: a least-squares fit, over every
// semitone at every measured rate and cutoff, of the middle of the errors heard
// from "Air In" 0.075 to 0.095. Inputs are held to the fitted span.
double measuredPullCents(double frequency, double sampleRate, double lpCutoffHz)
{
    constexpr double kC[] = {-9.1455, 6.804, -1.1996, 1.5221, 39.7141, 24.9583, -22.8019};
    const double hz = std::clamp(frequency, 55.0, 2093.0);
    const double o = std::log2(hz / 110.0);
    const double w = angular(hz, sampleRate);
    const double x = hz / std::clamp(lpCutoffHz, 2000.0, 4000.0);
    return kC[0] + kC[1] * o + kC[2] * o * o + kC[3] * w + kC[4] * w * w + kC[5] * x + kC[6] * x * x;
}

// The jet line's phase delay makes up a shortfall of the bore loop: moving it from
// half a period by d turns (1 + g e^-jwd) by about -g / (1 + g) w d, so d is the
// shortfall times (1 + g) / g, measured at the voice's blowing as kJetMakeUp.
constexpr double kJetMakeUp = 1.75;

// How far the bore loop may stray from a held bore frame before the frame moves:
// a fortieth of the period (a vibrato of +-20 cents swings it by about 1/86),
// and at least enough that a pitch hovering between two frames stays on one.
constexpr double kBoreHoldPerPeriod = 1.0 / 40.0;
constexpr double kLeastBoreHold = 0.75;

}  // namespace

DelayStreams delayStreamsFor(double frequency, const VoiceTuning& tuning, BoreFrame& held)
{
    const double fs = tuning.sampleRate;
    const double target = frequency * std::exp2(-measuredPullCents(frequency, fs, tuning.lpCutoffHz) / 1200.0);
    const double half = fs / target / 2.0;
    const double bore = half - 1.0 - lowPassPhaseDelay(target, tuning.lpCutoffHz, fs) -
                        highPassPhaseDelay(target, tuning.hpCutoffHz, fs);
    // A whole frame reads without extrapolation: nothing then boosts the upper
    // harmonics, which pull the pitch by an amount that depends on the breath.
    const double hold = std::max(kLeastBoreHold, 2.0 * half * kBoreHoldPerPeriod);
    if (held.frames < 1 || std::fabs(bore - held.frames) > hold) {
        held.frames = std::max(1, static_cast<int>(std::lround(bore)));
    }
    const double boreFrames = held.frames;
    const double jetFrames = onGrid(half + kJetMakeUp * (bore - boreFrames), angular(target, fs), settingStep(fs));

    return streamsForSettings({static_cast<float>(boreFrames), static_cast<float>(jetFrames)}, tuning);
}

DelayStreams streamsForSettings(const LineSettings& settings, const VoiceTuning& tuning)
{
    const double fs = tuning.sampleRate;
    const float fsF = static_cast<float>(fs);
    const float correction = static_cast<float>(tuning.pitchCorrection);
    const float modulation2 = streamFor(settings.jet, static_cast<float>(voice::modulationFor(settings.jet / fs)),
                                        [&](float m) { return jetSetting(m, fsF); });
    const float modulation1 =
        streamFor(settings.bore, static_cast<float>(voice::modulationFor(settings.bore / fs + tuning.pitchCorrection)),
                  [&](float m) { return boreSetting(m, correction, fsF); });
    return {modulation1, modulation2};
}

double readDelayOf(double setting)
{
    const double k = std::ceil(setting);
    return 2.0 * k - setting;
}

double readSettingFor(double readDelay)
{
    const double k = std::floor(readDelay);
    return readDelay == k ? k : 2.0 * k - readDelay;
}

DelayStreams delayStreamsFor(double frequency, const VoiceTuning& tuning)
{
    BoreFrame nearest;
    return delayStreamsFor(frequency, tuning, nearest);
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
    return voice::keyFrequency(12 * (octave + 1) + semitone);
}

}  // namespace performer
