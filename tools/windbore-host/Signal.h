// Input-stream generators of a patch. Every generator is evaluated in double
// precision per frame and narrowed once to float, so a patch gives the same
// samples on every run; noise comes from the project's own generator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace windbore_host {

// A uniform generator with a fixed recipe (splitmix64), so seeded noise keeps its bits
// across compilers and standard libraries.
class NoiseSource {
public:
    explicit NoiseSource(std::uint64_t seed) : state(seed) {}
    std::uint64_t next();
    // Uniform in [-1, 1), a multiple of 2^-23 and therefore exact as a float.
    double nextBipolar();

private:
    std::uint64_t state;
};

struct Breakpoint {
    double time;  // seconds
    double value;
};

struct Signal {
    enum class Kind { Constant, Envelope, Sine, Noise, Sum, Product, Samples };
    Kind kind = Kind::Constant;
    double value = 0.0;                // Constant
    std::vector<Breakpoint> points;    // Envelope, times ascending
    double frequency = 0.0;            // Sine, hertz
    double amplitude = 1.0;            // Sine, Noise; gain of Samples
    double offset = 0.0;               // Sine
    double phase = 0.0;                // Sine, in cycles
    std::uint64_t seed = 0;            // Noise
    std::vector<Signal> terms;         // Sum, Product
    std::vector<float> samples;        // Samples (one channel of an audio file), zero after its end
    double samplesRate = 0.0;          // Samples: the file's own rate; resampled to another render rate
    std::string source;                // Samples: the file, for messages

    static Signal constant(double v);
};

// Value of an envelope at `time`: linear between breakpoints, held before the first and after the last.
double envelopeAt(const std::vector<Breakpoint>& points, double time);

// `frames` samples of the signal at `sampleRate`, from frame 0.
std::vector<float> renderSignal(const Signal& signal, double sampleRate, std::uint32_t frames);

}  // namespace windbore_host
