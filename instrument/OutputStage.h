// What the instrument does to the voice's sound before the host hears it: the
// voice's offset (it blows a steady flow, so its output sits above 0 while a note
// sounds) taken out by a gentle high-pass well below the lowest note, then the
// performer's gain stream, when it gives one, and the output gain (a player's
// control, moved along a ramp of kGainSeconds so that a change makes no step). At the voice's
// rate, before the decimator: the offset is gone before a gain moves it, so a gain
// that dips moves only the tone.
//
// The high-pass is two one-pole sections, each cut at about kDcCutoffHz: as a
// second-order high-pass, a step (a note's offset setting in) leaves no offset
// on average after it, and it falls back to exact silence once its input has been
// 0 long enough, so a note after silence starts from the same state as a fresh one.
#pragma once

#include <cstdint>

namespace instrument {

inline constexpr double kDcCutoffHz = 5.0;
// +11.5 dB (10^(11.5 / 20)): the loudest notes, at full breath or velocity 127, peak
// near -6 dBFS (a scale A1 to D7 at velocity 127 peaked at -17.7 dBFS without it).
inline constexpr double kOutputGain = 3.7583740428844414;
inline constexpr double kGainSeconds = 0.02;

// 10^(dB / 20), from + - * / and a power of two, so that every target gets the same
// bits; exactly 1 at 0 dB.
double gainOfDecibels(double decibels);

class OutputStage {
public:
    explicit OutputStage(double sampleRate);

    // [process] In place over `frames` samples; `gain`, when given, holds a factor for each.
    void process(float* samples, std::uint32_t frames, const float* gain = nullptr);
    // Back to silence; the output gain stays.
    void clear();
    // [process] The output gain in dB (0: kOutputGain alone), reached over kGainSeconds
    // from the next sample on, or at once.
    void setGain(double decibels, bool atOnce = false);

private:
    struct Section {
        double input = 0.0;   // the last input
        double output = 0.0;  // the last output
        double step(double x, double pole);
    };

    double pole;
    std::uint32_t rampFrames;
    Section first, second;
    double gainNow = kOutputGain;
    double gainTarget = kOutputGain;
    double gainStep = 0.0;
    std::uint32_t gainFramesLeft = 0;
};

}  // namespace instrument
