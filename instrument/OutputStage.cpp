#include "OutputStage.h"

#include <cmath>

namespace instrument {

namespace {

// Below this (-200 dB) a silent section's output is taken as 0.
constexpr double kSilent = 1e-10;

}  // namespace

// The pole 1 - 2 pi fc / fs: the one-pole's cutoff within a fraction of a percent
// at these cutoffs, from + - * / alone, so every target gets the same bits.
OutputStage::OutputStage(double sampleRate) : pole(1.0 - 2.0 * 3.141592653589793 * kDcCutoffHz / sampleRate) {}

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
        const double g = gain != nullptr ? kOutputGain * static_cast<double>(gain[i]) : kOutputGain;
        samples[i] = static_cast<float>(y * g);
    }
}

void OutputStage::clear()
{
    first = {};
    second = {};
}

}  // namespace instrument
