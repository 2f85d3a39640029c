// From a note's pitch to the two delay-time streams of the voice.
//
// The voice is a loop: the feedback sample enters the jet line (delayA, time
// "Modulation 2" x 10 s) subtracted and the bore line (delayB, "Modulation 1" x 10
// - "Pitch Correction" s) added; the bore line feeds the low-pass, whose negated
// output passes the high-pass and comes back one frame later as the feedback.
// Linearised around the blowing point, the loop gain is
//     -level * HP * LP * z^-1 * B * (1 - g * A),
// with g the slope of the cubic shaper. Choosing the jet line's phase delay as
// half a period makes (1 - g * A) real and largest, 1 + g, at the note; the loop
// then closes in phase when the rest of it also delays by half a period:
//     jet:  A(f)                      = P / 2
//     bore: B(f) + 1 + LP(f) + HP(f)  = P / 2        (P = sampleRate / f)
// where each term is a phase delay in frames at f: the lines' fractional read
// (which extrapolates beyond the older sample), the filter sections' phase delays
// (the high-pass one is negative, a lead) and the one frame of feedback latency.
//
// The bore line is set to a whole frame, the one nearest its ideal: a fractional
// bore read boosts the upper harmonics, and they pull the pitch by up to 15 cents,
// more or less with the breath. The jet line makes up the bore's shortfall
// (kJetMakeUp times it), and a measured correction of the sounding pitch
// (measuredPullCents: the shaper's clipping pulls low notes flat and high notes
// sharp) retargets the loop.
//
// The voice reads a line at a position of write index - setting, rounded to a
// float. Where the line is long that float steps by 1/32 frame (1/16 at 88.2 and
// 96 kHz), so a setting between those steps would read a little differently as
// the write index grows; and a setting a rounding above a whole frame k reads as
// if set to k + 2. The rule therefore puts the jet's setting on that step
// (settingStep) and picks the stream values whose settings, computed by the
// voice's own float arithmetic, land on it exactly or a rounding below.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace performer {

struct VoiceTuning {
    double sampleRate = 44100.0;
    double lpCutoffHz = 3000.0;       // "LP Cutoff" x 10000 at the note's start
    double hpCutoffHz = 3.5;          // "HP Cutoff (Hz)"
    double pitchCorrection = 0.000125;  // "Pitch Correction", seconds
};

struct DelayStreams {
    float modulation1;  // "Modulation 1"
    float modulation2;  // "Modulation 2"
};

// The lines' settings in frames, as the voice computes them from the streams.
struct LineSettings {
    float bore;  // the bore line (delayB)
    float jet;   // the jet line (delayA)
};

// The pitches a rate's notes are measured to sound within +-5 cents of, from
// "Air In" 0.075 to 0.095, "LP Cutoff" 0.2 to 0.4 and the default settings. At the
// rates that reach the top of the range, the notes above highestDarkHz hold from
// "LP Cutoff" kBrightLpCutoff (the player's own cutoff) up: below it they sound sharp or not at all.
struct TunedRange {
    double sampleRate;
    double lowestHz;
    double highestHz;
    double highestDarkHz;  // the top that holds down to "LP Cutoff" 0.2
};
inline constexpr double kBrightLpCutoff = 0.3;

// Every rate the rule is measured at, in rising order.
std::span<const TunedRange> measuredRanges();
// The measured range at `sampleRate`, or nothing at a rate not measured.
std::optional<TunedRange> tunedRange(double sampleRate);
// True when a note of `frequency` lies in the measured range at `sampleRate`
// (a hundredth of a cent of slack for pitches written as rounded numbers).
bool isTuned(double frequency, double sampleRate);

// The streams that play `frequency`. No allocation: cheap enough to call per
// sample for a moving pitch.
DelayStreams delayStreamsFor(double frequency, const VoiceTuning& tuning);

// For a moving pitch (vibrato, glide, bend): pass one BoreFrame from call to call.
// The bore keeps its whole frame while its ideal strays up to a fortieth of the
// period from it (at least 0.75 frame), so a vibrato or bend of some tens of
// cents moves only the jet line, whose delay follows the pitch continuously; a
// larger movement moves the bore by whole frames, each a jump of one frame in
// where it reads. A fresh BoreFrame takes the nearest frame.
struct BoreFrame {
    int frames = 0;
};
DelayStreams delayStreamsFor(double frequency, const VoiceTuning& tuning, BoreFrame& held);

// The settings the voice derives from `streams` at tuning.sampleRate, with
// tuning.pitchCorrection as the "Pitch Correction" setting.
LineSettings lineSettingsOf(const DelayStreams& streams, const VoiceTuning& tuning);

// The streams whose settings are `settings`, or as close below each as a float
// allows (a setting a rounding above a whole frame would read two frames further).
DelayStreams streamsForSettings(const LineSettings& settings, const VoiceTuning& tuning);

// Where a line set to `setting` frames reads, as a delay in frames: a setting d in
// (k - 1, k) reads k frames back plus (k - d) times the step to the frame after,
// about 2k - d; a whole frame reads itself. The read moves continuously with this
// delay, so a line swept through it never jumps (readSettingFor is its inverse).
double readDelayOf(double setting);
double readSettingFor(double readDelay);

// The step in frames of a read position on the voice's lines at `sampleRate`.
double settingStep(double sampleRate);

// Phase delays in frames at `frequency` (used by the rule; exposed for tests).
double lowPassPhaseDelay(double frequency, double cutoffHz, double sampleRate);
double highPassPhaseDelay(double frequency, double cutoffHz, double sampleRate);
// The phase delay of a line set to `delayFrames` at `frequency`.
double linePhaseDelay(double delayFrames, double frequency, double sampleRate);
// The line setting whose phase delay at `frequency` is `effectiveFrames` (at least 1).
double lineSettingFor(double effectiveFrames, double frequency, double sampleRate);

// "A4" = 440 Hz, equal temperament; sharps '#', flats 'b'; octaves may be negative ("C-1").
std::optional<double> noteFrequency(const std::string& name);

// The semitones the rule is measured over at every rate, A1 (55 Hz) to D7 (2349 Hz).
inline constexpr int kClaimedLowestMidi = 33;
inline constexpr int kClaimedHighestMidi = 98;

}  // namespace performer
