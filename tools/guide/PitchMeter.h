// Hearing the voice as a listener's tools do: a patch rendered through a module
// library in this process, and its pitch tracked by aubiopitch (YIN, by default a
// 4096-frame window and a 256-frame hop), an estimator independent of the tuning rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ModuleInfo.h"
#include "ModuleLibrary.h"
#include "Patch.h"
#include "SeRecords.h"

namespace guide {

struct PitchFrame {
    double time;  // seconds
    double hz;    // 0 where aubiopitch hears no pitch
};

// The first output stream of the patch rendered through `library`, at the loudness
// its breath sets, as windbore-host writes it.
std::vector<float> renderOutput(const harness::ModuleLibrary& library, const windbore_host::ModuleInfo& info,
                                const windbore_host::Patch& patch);

// aubiopitch's track of the audio file `wav`, `window` frames per estimate (a
// shorter one follows a moving pitch more closely) and a hop of window / 16;
// `aubiopitch` is the program (looked up in PATH when it has no slash). Throws
// std::runtime_error when it fails.
std::vector<PitchFrame> pitchTrackOfFile(const std::string& wav, const std::string& aubiopitch = "aubiopitch",
                                         int window = 4096);

// The same for `samples`, written to a temporary file, with a window of `window`
// frames or, left 0, of 4096 frames or, at rates above 96 kHz, longer to hold two
// periods of A1.
std::vector<PitchFrame> pitchTrack(const std::vector<float>& samples, double sampleRate,
                                   const std::string& aubiopitch = "aubiopitch", int window = 0);

// The onsets aubioonset (`program`, looked up in PATH when it has no slash) hears in
// `samples`, in seconds, with its default method and threshold. Throws
// std::runtime_error when it fails.
std::vector<double> onsetTimes(const std::vector<float>& samples, double sampleRate,
                               const std::string& program = "aubioonset");

// The median pitch of the frames from `from` to `to` seconds, 0 when there are none.
double medianHz(const std::vector<PitchFrame>& track, double from, double to);

// The spread of the pitch over those frames: the largest distance in cents of a
// frame from the median, or a huge value when a frame is unpitched.
double spreadCents(const std::vector<PitchFrame>& track, double from, double to);

double cents(double measured, double wanted);

// When a note of `hz` starting at `start` is heard at its pitch: the first frame from
// `start` to `end` of three in a row within a quarter tone of it, less `lookBack` (half
// the window a frame looks back over), as seconds after `start`; 1e9 when none is.
double pitchArrival(const std::vector<PitchFrame>& track, double hz, double start, double end, double lookBack);

// A note held on a steady breath: "Air In" rises to `air` over 50 ms and stays.
windbore_host::Patch heldNote(double hz, double sampleRate, double air, double lpCutoff, double seconds);

// A MIDI channel message at a time, played into the instrument core.
struct TimedMidi {
    double seconds;
    std::uint8_t status, data1, data2;
};

// The messages (in time order) through a fresh instrument core of the voice's `entry`
// at `rate`: `seconds` of its output, as a player host hears it.
std::vector<float> playInstrument(SeMainEntry entry, const std::vector<TimedMidi>& events, double seconds,
                                  double rate);

// Measures of `samples` at `rate` from `from` to `to` seconds: the RMS, the largest
// magnitude, and the RMS about the mean (the tone without its offset).
double rmsBetween(const std::vector<float>& samples, double rate, double from, double to);
double peakBetween(const std::vector<float>& samples, double rate, double from, double to);
double toneLevelBetween(const std::vector<float>& samples, double rate, double from, double to);
double meanBetween(const std::vector<float>& samples, double rate, double from, double to);
// The largest second difference |x[n+1] - 2x[n] + x[n-1]|: a click shows as a spike of it.
double largestBendBetween(const std::vector<float>& samples, double rate, double from, double to);
// The mean frequency of the tone's power: the RMS of its first difference over its own
// RMS about the mean, as hertz. A brighter tone measures higher.
double brightnessHz(const std::vector<float>& samples, double rate, double from, double to);
// Seconds from `start` until the wave first swings to half (-6 dB) of `steadyPeak`,
// or 10 when it does not within a second: when a note speaks.
double speaksAfter(const std::vector<float>& samples, double rate, double start, double steadyPeak);

// Calls work(i) for i in [0, count) on up to `jobs` threads; the first exception is rethrown.
void parallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work);

}  // namespace guide
