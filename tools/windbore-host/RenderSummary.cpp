/*
 * Measures a render's output channels and turns the figures into warnings and a one-line summary.
 * measureOutput goes through the samples for peak, RMS and offset, and leaves it to
 * secondHalfSwing to decide whether a channel carries a tone. The resulting OutputMeasures is all
 * that outputWarnings and summaryLine see of the signal, so it must be filled first, and the two
 * can then be called in either order.
 */
#include "RenderSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace windbore_host {

namespace {

double decibels(double level)
{
    return level > 0.0 ? 20.0 * std::log10(level) : -HUGE_VAL;
}

__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...)
{
    char text[512];
    std::va_list values;
    va_start(values, format);
    // vsnprintf never writes past the buffer, so text beyond 511 characters is cut.
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return text;
}

// The mean of the second half of a channel, and whether the channel swings across
// it, by kToneLevel each way, kToneCrossings times or more there. Not finite: no.
std::pair<double, bool> secondHalfSwing(const std::vector<float>& channel)
{
    const std::size_t from = channel.size() / 2;
    double sum = 0.0;
    for (std::size_t n = from; n < channel.size(); ++n) {
        sum += channel[n];
    }
    const double mean = channel.size() > from ? sum / static_cast<double>(channel.size() - from) : 0.0;
    // One NaN or infinity in this half reaches the sum, and the band around such a mean would be
    // meaningless.
    if (!std::isfinite(mean)) {
        return {mean, false};
    }
    std::size_t crossings = 0;
    int side = 0;  // -1 below the band around the mean, +1 above it
    for (std::size_t n = from; n < channel.size(); ++n) {
        const int now = channel[n] > mean + kToneLevel ? 1 : channel[n] < mean - kToneLevel ? -1 : 0;
        // Samples inside the band leave side as it is, so small ripple around the mean counts for
        // nothing. The first excursion only sets side: above, below, above, below, above makes 4
        // crossings, which is two full cycles.
        if (now != 0 && now != side) {
            crossings += side != 0;
            side = now;
        }
    }
    return {mean, crossings >= kToneCrossings};
}

}  // namespace

OutputMeasures measureOutput(const std::vector<std::vector<float>>& channels)
{
    OutputMeasures m;
    m.frames = channels.empty() ? 0 : channels.front().size();
    double sum = 0.0, sumSquares = 0.0;
    std::size_t finite = 0;
    // Starts at the frame count so that std::min can lower it across the channels; it stays there
    // when no sample is bad.
    m.firstNonFinite = m.frames;
    for (const auto& channel : channels) {
        for (std::size_t n = 0; n < channel.size(); ++n) {
            const double v = channel[n];
            if (!std::isfinite(v)) {
                ++m.nonFinite;
                m.firstNonFinite = std::min(m.firstNonFinite, n);
                continue;
            }
            ++finite;
            sum += v;
            sumSquares += v * v;
            m.peak = std::max(m.peak, std::fabs(v));
            m.aboveFullScale += std::fabs(v) > 1.0;
        }
        m.samples += channel.size();
        const auto [mean, swings] = secondHalfSwing(channel);
        m.oscillates = m.oscillates || swings;
        if (&channel == &channels.front()) {
            m.secondHalfMean = mean;
        }
    }
    if (finite > 0) {
        m.rms = std::sqrt(sumSquares / static_cast<double>(finite));
        m.dcOffset = sum / static_cast<double>(finite);
    }
    return m;
}

std::vector<std::string> outputWarnings(const OutputMeasures& m, double sampleRate)
{
    std::vector<std::string> warnings;
    if (m.nonFinite > 0) {
        warnings.push_back(formatted("%zu of %zu samples are not finite (NaN or infinity), the first at frame %zu "
                                     "(%.3f s); peak, RMS and DC offset are of the finite samples",
                                     m.nonFinite, m.samples, m.firstNonFinite,
                                     static_cast<double>(m.firstNonFinite) / sampleRate));
    }
    // With no finite sample the peak is still 0 and would read as silence, hence the second
    // condition. A silent output is not reported as constant as well.
    const bool silent = m.peak < kSilenceLevel && m.nonFinite < m.samples;
    if (silent) {
        warnings.emplace_back("the output is silent (peak below -120 dBFS)");
    } else if (!m.oscillates && m.nonFinite < m.samples) {
        warnings.push_back(formatted("the output is constant: over the second half of the render it stays near "
                                     "%.4g, with no tone above -80 dBFS",
                                     m.secondHalfMean));
    }
    if (m.aboveFullScale > 0) {
        warnings.push_back(formatted("%zu samples are above 0 dBFS (peak %+.1f dBFS); integer formats clip them",
                                     m.aboveFullScale, decibels(m.peak)));
    }
    return warnings;
}

// 2 s of sound rendered in 0.5 s gives 4.0x; a wall time of 0 gives a factor of 0 instead of a
// division by zero.
std::string summaryLine(const std::string& name, const OutputMeasures& m, double sampleRate, double wallSeconds,
                        const std::string& wallNote)
{
    const double seconds = static_cast<double>(m.frames) / sampleRate;
    return formatted("%s: %zu frames, %.3f s at %g Hz, peak %.4f (%+.1f dBFS), RMS %.4f (%+.1f dBFS), "
                     "DC offset %+.4f, wall %.3f s%s, %.1fx real time",
                     name.c_str(), m.frames, seconds, sampleRate, m.peak, decibels(m.peak), m.rms, decibels(m.rms),
                     m.dcOffset, wallSeconds, wallNote.c_str(), wallSeconds > 0.0 ? seconds / wallSeconds : 0.0);
}

}  // namespace windbore_host
