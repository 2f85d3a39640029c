// The voice runs at a whole multiple of the host's rate where the host's rate cannot
// hold the top of the range (the tuning rule is measured at the rates whose range
// reaches the top note); the decimator brings it back to the host's rate.
//
// The filter is a linear-phase low-pass of 2 M K + 1 taps, a windowed sinc (Kaiser
// window) cut at the host's Nyquist frequency: flat to kPassbandHz (or, at a host
// rate below 44.1 kHz, to the same fraction of it), and from the host's rate less
// that edge upwards, everything that would fold into the passband is kept
// kStopbandDb down. Its delay is K host frames exactly.
//
// The coefficients come from + - * / alone (a sine by its series, the window's
// Bessel function by its series), no library function, in one order: the table is
// the same bits on every IEEE double target and at compile time (designFilter is
// constexpr). Filtering sums in double in tap order, so the output is too.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace instrument {

inline constexpr double kPassbandHz = 20000.0;
inline constexpr double kPassbandAt44k = kPassbandHz / 44100.0;  // the passband's share of a rate below 44.1 kHz
inline constexpr double kStopbandDb = 110.0;                     // designed for; measured >= 100 dB
inline constexpr double kVoiceRates[] = {176400.0, 192000.0};    // where the voice holds its whole range

// How a host rate is played: the voice's rate is `factor` times it.
struct Oversampling {
    std::uint32_t factor = 1;       // 1: the voice runs at the host's rate, no filter
    std::uint32_t delayFrames = 0;  // K: the filter's delay, in host frames
    constexpr std::uint32_t taps() const { return factor > 1 ? 2 * factor * delayFrames + 1 : 0; }
};

inline constexpr std::uint32_t kMaxFactor = 24;      // 8 kHz to 192 kHz
inline constexpr std::uint32_t kMaxDelayFrames = 48;

// The factor M that takes `hostRate` to a rate of kVoiceRates (1 when none does,
// or the rate is one of them) and the delay K of its filter.
constexpr Oversampling oversamplingFor(double hostRate)
{
    Oversampling o;
    for (const double voiceRate : kVoiceRates) {
        const double factor = voiceRate / hostRate;
        if (factor >= 2.0 && factor <= kMaxFactor && factor == static_cast<double>(static_cast<std::uint32_t>(factor))) {
            o.factor = static_cast<std::uint32_t>(factor);
        }
    }
    if (o.factor == 1) {
        return o;
    }
    // Kaiser's estimate of the length for the attenuation over the transition from
    // the passband's edge to the host's rate less that edge.
    const double edge = kPassbandHz < kPassbandAt44k * hostRate ? kPassbandHz : kPassbandAt44k * hostRate;
    const double transition = (hostRate - 2.0 * edge) / (hostRate * o.factor);  // cycles per voice frame
    const double length = (kStopbandDb - 8.0) / (2.285 * 2.0 * 3.141592653589793 * transition) + 1.0;
    const double perSide = length / (2.0 * o.factor);
    o.delayFrames = static_cast<std::uint32_t>(perSide);
    if (static_cast<double>(o.delayFrames) < perSide) {
        ++o.delayFrames;
    }
    return o;
}
inline constexpr std::size_t kMaxTaps = 2 * kMaxFactor * kMaxDelayFrames + 1;

using FilterTable = std::array<double, kMaxTaps>;

namespace design {

// sin(pi t), exact for whole and half t, from a reduction to |u| <= pi/2 and the series.
constexpr double sinPi(double t)
{
    constexpr double kPi = 3.141592653589793238462643383279502884;
    // t - 2 round(t / 2), in [-1, 1]; exact for the t used here (a multiple of 1/M below 2^20)
    double whole = static_cast<double>(static_cast<std::int64_t>(t / 2.0 + (t >= 0.0 ? 0.5 : -0.5)));
    double r = t - 2.0 * whole;
    if (r > 0.5) {
        r = 1.0 - r;
    } else if (r < -0.5) {
        r = -1.0 - r;
    }
    const double u = kPi * r;
    const double u2 = u * u;
    double term = u, sum = u;
    for (int k = 1; k < 14; ++k) {
        term = -term * u2 / static_cast<double>((2 * k) * (2 * k + 1));
        sum = sum + term;
    }
    return sum;
}

// The zeroth-order modified Bessel function of the first kind at x, given x^2 / 4.
constexpr double besselI0(double quarterSquare)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 200 && term > sum * 1e-18; ++k) {
        term = term * quarterSquare / static_cast<double>(k * k);
        sum = sum + term;
    }
    return sum;
}

// The Kaiser window's beta for a stopband attenuation in dB (above 50 dB).
constexpr double kaiserBeta(double stopbandDb)
{
    return 0.1102 * (stopbandDb - 8.7);
}

// The taps for factor M and delay K (2 M K + 1 of them, the rest 0), summing to 1.
constexpr FilterTable designFilter(std::uint32_t factor, std::uint32_t delayFrames)
{
    FilterTable h{};
    const auto centre = static_cast<std::int64_t>(factor * delayFrames);
    const double beta = kaiserBeta(kStopbandDb);
    const double window0 = besselI0(beta * beta / 4.0);
    double sum = 0.0;
    for (std::int64_t n = 0; n <= 2 * centre; ++n) {
        const std::int64_t offset = n - centre;
        const double t = static_cast<double>(offset) / static_cast<double>(factor);
        const double sinc = offset == 0 ? 1.0 : sinPi(t) / (3.141592653589793238462643383279502884 * t);
        const double r = static_cast<double>(offset) / static_cast<double>(centre);
        const double window = besselI0(beta * beta * (1.0 - r * r) / 4.0) / window0;
        h[static_cast<std::size_t>(n)] = sinc * window;
        sum = sum + h[static_cast<std::size_t>(n)];
    }
    for (std::int64_t n = 0; n <= 2 * centre; ++n) {
        h[static_cast<std::size_t>(n)] = h[static_cast<std::size_t>(n)] / sum;
    }
    return h;
}

}  // namespace design

class Decimator {
public:
    // [allocates nothing] The filter for `oversampling`; factor 1 passes samples through.
    explicit Decimator(const Oversampling& oversampling);

    // [process] Takes frames * factor samples at the voice's rate from `in` and writes
    // `frames` samples at the host's rate to `out`. The sound of the voice's frame
    // f * M leaves at host frame f + K.
    void process(const float* in, float* out, std::uint32_t frames);
    // Back to silence.
    void clear();

    std::span<const double> taps() const { return {table.data(), setup.taps()}; }
    const Oversampling& oversampling() const { return setup; }

private:
    void take(float x);

    Oversampling setup;
    FilterTable table{};
    // The last taps() inputs, written twice (at i and i + taps()) so the newest
    // taps() of them are always contiguous, oldest first.
    std::array<float, 2 * kMaxTaps> history{};
    std::uint32_t write = 0;
};

}  // namespace instrument
