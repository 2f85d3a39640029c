// What a render's output holds, measured before it is written: the figures of the
// summary line and the faults a user must hear about even when the render worked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace windbore_host {

// Below this peak (-120 dBFS) an output counts as silent.
inline constexpr double kSilenceLevel = 1e-6;
// An output oscillates when, over the second half of the render, it passes from
// below its mean by this much (-80 dBFS) to above it and back at least twice: a
// tone of 4 Hz or more that is louder than this.
inline constexpr double kToneLevel = 1e-4;
inline constexpr std::size_t kToneCrossings = 4;

struct OutputMeasures {
    std::size_t frames = 0;
    std::size_t samples = 0;         // frames × channels
    double peak = 0.0;               // of the finite samples
    double rms = 0.0;                // of the finite samples
    double dcOffset = 0.0;           // mean of the finite samples
    std::size_t nonFinite = 0;       // NaN or infinite samples
    std::size_t firstNonFinite = 0;  // frame of the first, when there is one
    std::size_t aboveFullScale = 0;  // finite samples beyond ±1
    bool oscillates = false;         // some channel does, over the second half
    double secondHalfMean = 0.0;     // of the first channel
};

// The channels are the output streams, all of one length.
OutputMeasures measureOutput(const std::vector<std::vector<float>>& channels);

// One sentence per fault: non-finite samples, silence, a constant output (one that
// does not oscillate over the second half of the render), samples beyond 0 dBFS.
std::vector<std::string> outputWarnings(const OutputMeasures& measures, double sampleRate);

// "NAME: F frames, S s at R Hz, peak P (D dBFS), RMS ..., DC offset ..., wall W s, X real time".
std::string summaryLine(const std::string& name, const OutputMeasures& measures, double sampleRate,
                        double wallSeconds, const std::string& wallNote);

}  // namespace windbore_host
