/*
 * Computes the samples of a signal that may be built from other signals. renderSignal calls
 * evaluate, which fills an array for one node and calls itself for the terms of sums and products,
 * so each term is computed over the full length. The work is done in double and rounded to float
 * once, at the end.
 */
#include "Signal.h"

#include "AudioFile.h"

#include <cmath>
#include <numbers>

namespace windbore_host {

// SplitMix64: state grows by an odd constant modulo 2^64 and a copy of it is mixed, so a given
// seed yields the same sequence in each run.
std::uint64_t NoiseSource::next()
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top 24 bits, 0 to 16777215, are divided by 2^23 and shifted down, which gives -1 up to just
// below 1.
double NoiseSource::nextBipolar()
{
    return static_cast<double>(next() >> 40) / 8388608.0 - 1.0;
}

Signal Signal::constant(double v)
{
    Signal s;
    s.value = v;
    return s;
}

double envelopeAt(const std::vector<Breakpoint>& points, double time)
{
    if (points.empty()) {
        return 0.0;
    }
    if (time <= points.front().time) {
        return points.front().value;
    }
    // The points must be in time order. Two points at one time make a step without dividing by
    // zero: with (0, 0), (1, 0) and (1, 5), time 1 falls in no segment and returns 5.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Breakpoint& a = points[i - 1];
        const Breakpoint& b = points[i];
        if (time < b.time) {
            return a.value + (b.value - a.value) * ((time - a.time) / (b.time - a.time));
        }
    }
    return points.back().value;
}

namespace {

std::vector<double> evaluate(const Signal& signal, double sampleRate, std::uint32_t frames)
{
    std::vector<double> out(frames, 0.0);
    switch (signal.kind) {
    case Signal::Kind::Constant:
        std::fill(out.begin(), out.end(), signal.value);
        break;
    case Signal::Kind::Envelope:
        for (std::uint32_t n = 0; n < frames; ++n) {
            out[n] = envelopeAt(signal.points, n / sampleRate);
        }
        break;
    case Signal::Kind::Sine:
        for (std::uint32_t n = 0; n < frames; ++n) {
            // The phase is formed from the frame number, so it does not drift over long renders.
            const double cycles = std::fmod(signal.frequency * n / sampleRate + signal.phase, 1.0);
            out[n] = signal.offset + signal.amplitude * std::sin(2.0 * std::numbers::pi * cycles);
        }
        break;
    case Signal::Kind::Noise: {
        // The source starts afresh for each node, so two noise signals with equal seeds are the
        // same noise.
        NoiseSource noise(signal.seed);
        for (auto& v : out) {
            v = signal.amplitude * noise.nextBipolar();
        }
        break;
    }
    case Signal::Kind::Sum:
    case Signal::Kind::Product: {
        const bool product = signal.kind == Signal::Kind::Product;
        // Starts from the neutral value, so a product without terms is 1 throughout and a sum
        // without terms is 0.
        std::fill(out.begin(), out.end(), product ? 1.0 : 0.0);
        for (const Signal& term : signal.terms) {
            const std::vector<double> t = evaluate(term, sampleRate, frames);
            for (std::uint32_t n = 0; n < frames; ++n) {
                out[n] = product ? out[n] * t[n] : out[n] + t[n];
            }
        }
        break;
    }
    case Signal::Kind::Samples: {
        const std::vector<float> samples = signal.samplesRate == sampleRate
                                               ? signal.samples
                                               : resampled(signal.samples, signal.samplesRate, sampleRate, signal.source);
        // Samples shorter than the render leave zeros behind them; longer ones are cut at the last
        // frame.
        for (std::uint32_t n = 0; n < frames && n < samples.size(); ++n) {
            out[n] = signal.amplitude * samples[n];
        }
        break;
    }
    }
    return out;
}

}  // namespace

std::vector<float> renderSignal(const Signal& signal, double sampleRate, std::uint32_t frames)
{
    const std::vector<double> values = evaluate(signal, sampleRate, frames);
    return {values.begin(), values.end()};
}

}  // namespace windbore_host
