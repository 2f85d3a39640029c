#include "OutputStage.h"

#include <cmath>

namespace instrument {

namespace {

// Below this (-200 dB) a silent section's output is taken as 0.
constexpr double kSilent = 1e-10;

}  // namespace

// The pole 1 - 2 pi fc / fs: the one-pole's cutoff within a fraction of a percent
// at these cutoffs, from + - * / alone, so every target gets the same bits.
OutputStage::OutputStage(double sampleRate)
    : pole(1.0 - 2.0 * 3.141592653589793 * kDcCutoffHz / sampleRate),
      rampFrames(static_cast<std::uint32_t>(std::round(kGainSeconds * sampleRate)))
{
}

// 2^k e^(f ln 2) with k the nearest whole number to dB log2(10) / 20; e^x by its series
// (|x| <= ln 2 / 2: the 20th term is below 1e-25 of the sum).
double gainOfDecibels(double decibels)
{
    const double powerOfTwo = decibels * (3.321928094887362 / 20.0);
    const double whole = std::floor(powerOfTwo + 0.5);
    const double x = (powerOfTwo - whole) * 0.6931471805599453;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 20; ++n) {
        term = term * x / n;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(whole));
}

void OutputStage::setGain(double decibels, bool atOnce)
{
    gainTarget = kOutputGain * gainOfDecibels(decibels);
    gainFramesLeft = atOnce || gainTarget == gainNow ? 0 : rampFrames;
    gainStep = gainFramesLeft > 0 ? (gainTarget - gainNow) / gainFramesLeft : 0.0;
    if (gainFramesLeft == 0) {
        gainNow = gainTarget;
    }
}

double OutputStage::Section::step(double x, double p)
{
    const double y = x - input + p * output;
    input = x;
    output = x == 0.0 && std::fabs(y) < kSilent ? 0.0 : y;
    return output;
}

void OutputStage::process(float* samples, std::uint32_t frames, const float* gain)
{
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double y = second.step(first.step(static_cast<double>(samples[i]), pole), pole);
        if (gainFramesLeft > 0) {
            gainNow = --gainFramesLeft == 0 ? gainTarget : gainNow + gainStep;
        }
        const double g = gain != nullptr ? gainNow * static_cast<double>(gain[i]) : gainNow;
        samples[i] = static_cast<float>(y * g);
    }
}

void OutputStage::clear()
{
    first = {};
    second = {};
}

}  // namespace instrument
