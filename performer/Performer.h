// The performer: a monophonic performance (notes, breath, pitch bend, vibrato,
// controllers) turned into the voice's input streams and setting changes.
//
// One performer serves every caller: notes of a JSON patch, a MIDI file, and a
// real-time plug-in. It owns fixed-capacity state only and allocates nothing after
// construction; no call takes a lock or makes a system call, so it may run on an
// audio thread.
//
// How to drive it:
//   performer::Performer p(config);          // at the render's sample rate
//   for each block:
//     for each event in the block, in frame order:
//       p.render(event.frame - done, out);   // frames up to the event (advance `out` yourself)
//       p.midiMessage(bytes, size) or noteOn / noteOff / pitchBend / controlChange / setSetting ...
//     p.render(rest, out);
//     for (const SettingChange& c : p.settingChanges())
//       send c.value to c.setting's pin as a value event at frame c.frame;
//     p.clearSettingChanges();
// An event applies at the performer's position, frame(): the first frame the next
// render() writes. The same events at the same frames give the same streams bit for
// bit, however the frames are cut into render() calls.
//
// Pitch: a note's pitch, its glide, per-note bend envelope, the pitch wheel and
// vibrato are summed in cents; the tuning rule turns the sum into "Modulation 1"
// and "Modulation 2" every kControlFrames frames (at frames that are multiples of
// it), and each stream moves linearly between those points while its line's setting
// stays within one whole-frame interval. A setting between two whole frames reads
// from beyond the older one, so a stream whose setting crosses a whole frame takes
// its new value at the control point instead. A new note's pitch applies at its own frame.
//
// Breath: "Air In" is the breath level mapped onto the voice's sounding band
// (airInForBreath). The level of a note is velocity x breath controller x
// expression. A new attack rises from silence over kAttackSeconds (a breath still
// fading out first stops, over kArticulationSeconds); a legato note and a level
// change move over kLevelSeconds; the note's end falls to silence over kReleaseSeconds.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "Tuning.h"
#include "VoiceVocabulary.h"

namespace performer {

// The voice's sounding band of "Air In", measured over A1 to E6 at 44.1, 48 and
// 96 kHz: every note speaks from kAirThreshold (the lowest ones start between 0.057
// and 0.058, the highest from 0.0555); from 0.1 on the shaper saturates and the tone
// stops, so kAirSaturation keeps just below it. Loudness changes little across the band.
inline constexpr double kAirThreshold = 0.058;
inline constexpr double kAirSaturation = 0.0995;

// Breath 0..1 onto "Air In": 0 is silence, just above 0 the edge of speaking,
// 1 the strongest steady tone. Values outside 0..1 are clamped.
double airInForBreath(double breath);

inline constexpr std::uint32_t kControlFrames = 32;
inline constexpr double kAttackSeconds = 0.010;
inline constexpr double kArticulationSeconds = 0.002;  // a new attack first stops the breath still sounding
inline constexpr double kLevelSeconds = 0.010;
inline constexpr double kReleaseSeconds = 0.050;
inline constexpr double kCutoffSeconds = 0.005;   // "LP Cutoff" follows a change over this time
inline constexpr double kModWheelVibratoCents = 50.0;  // CC1 at 127
inline constexpr std::uint32_t kMaxBendPoints = 32;
inline constexpr std::uint32_t kMaxSettingChanges = 64;

// The controllers the performer answers (MIDI control change numbers).
namespace cc {
inline constexpr int kModWheel = 1;          // vibrato depth
inline constexpr int kBreath = 2;            // breath level (our own choice of controller)
inline constexpr int kDataEntry = 6;         // registered parameter value, coarse
inline constexpr int kExpression = 11;       // breath level
inline constexpr int kDataEntryFine = 38;    // registered parameter value, fine
inline constexpr int kHold = 64;             // hold the note
inline constexpr int kFeedbackLevel = 71;    // "Feedback Level", 0..1
inline constexpr int kLpCutoff = 74;         // "LP Cutoff", 0.1..0.5
inline constexpr int kHpCutoff = 75;         // "HP Cutoff (Hz)", 1..100 Hz
inline constexpr int kRpnFine = 100;
inline constexpr int kRpnCoarse = 101;
inline constexpr int kAllSoundOff = 120;
inline constexpr int kResetControllers = 121;
inline constexpr int kAllNotesOff = 123;
}  // namespace cc

using Setting = voice::Setting;

// A setting's new value from `frame` on (frames counted from the performer's start).
struct SettingChange {
    std::uint64_t frame;
    Setting setting;
    float value;
};

// Where render() writes; a null pointer leaves that stream out.
struct StreamBuffers {
    float* airIn = nullptr;        // "Air In"
    float* modulation1 = nullptr;  // "Modulation 1"
    float* modulation2 = nullptr;  // "Modulation 2"
    float* lpCutoff = nullptr;     // "LP Cutoff"
};

struct Vibrato {
    double rateHz = 5.0;
    double depthCents = 0.0;    // peak deviation
    double delaySeconds = 0.0;  // from the note's start
};

struct BendPoint {
    double seconds;  // from the note's start
    double cents;
};

// What a note may carry besides its pitch.
struct NoteExpression {
    Vibrato vibrato;
    double glideSeconds = 0.0;  // slide from the pitch sounding before the note
    std::array<BendPoint, kMaxBendPoints> bend{};  // linear between points, held outside them
    std::uint32_t bendPoints = 0;
};

struct PerformerConfig {
    double sampleRate = 44100.0;
    float lpCutoff = 0.3f;                 // "LP Cutoff" until changed
    double hpCutoffHz = 3.5;               // the voice's settings as they stand at the start
    double pitchCorrection = 0.000125;
    double restFrequency = 440.0;          // the pitch the delay streams hold before any note
    double legatoGapSeconds = 0.020;       // a note starting this soon after the last note-off is legato
    double bendRangeSemitones = 2.0;       // until an RPN 0 message changes it
    double modWheelVibratoHz = 5.0;
};

class Performer {
public:
    explicit Performer(const PerformerConfig& config);

    // Keyboard notes, last-note priority. Key 0..127 (69 = A4 = 440 Hz), velocity
    // 1..127 (0 is a note-off). A note overlapping the previous one, or starting
    // within legatoGapSeconds of its end, is legato: its pitch with no new attack.
    // Keys whose pitch lies outside the tuned range at the rate are ignored.
    void noteOn(int key, int velocity);
    void noteOff(int key);
    // 0..16383, 8192 = centre; bends by the range (RPN 0) at either end.
    void pitchBend(int value);
    // 0..127; see namespace cc. Other controllers are ignored.
    void controlChange(int controller, int value);

    // One MIDI channel message, any channel: note on and off, control change and
    // pitch bend play; every other message, and a truncated one, is ignored.
    void midiMessage(const std::uint8_t* bytes, std::uint32_t size);

    // A note of a patch: a pitch change at this frame, with its expression; the
    // breath is not touched (a patch gives its own breath or "Air In").
    void playPitch(double frequency, const NoteExpression& expression);

    // Continuous controls (a plug-in's ports), 0..1 each; CC2, CC11 and CC1 set them too.
    void setBreath(double level);
    void setExpression(double level);
    void setModWheel(double amount);
    void setVibratoRate(double hz);
    // "LP Cutoff" stream value (cutoff / 10000 Hz); it also retunes the next pitch.
    void setLpCutoff(float value);
    // A setting: reported through settingChanges() at this frame and used for tuning.
    void setSetting(Setting setting, float value);

    // Writes the next `frames` frames of each stream given, then advances frame().
    void render(std::uint32_t frames, const StreamBuffers& out);

    std::uint64_t frame() const { return position; }
    std::span<const SettingChange> settingChanges() const { return {changes.data(), changeCount}; }
    void clearSettingChanges() { changeCount = 0; }

private:
    struct Ramp {
        double value = 0.0;
        double step = 0.0;
        std::uint64_t framesLeft = 0;
        double target = 0.0;
        void to(double target, std::uint64_t frames);
        double next();
    };

    std::uint64_t framesOf(double seconds) const;
    double pitchCentsAt(std::uint64_t frame) const;
    void retune(bool jump);
    void startPitch(double frequency, const NoteExpression& expression, bool slide);
    void startNote(int key, bool legato);
    void releaseNote();
    void fallBack();
    void removeHeld(int key);
    void updateBreath(double seconds);
    void updateWheel();
    void resetControllers();

    PerformerConfig config;
    std::uint64_t position = 0;
    std::uint64_t nextControlFrame = 0;

    // Keys physically down, most recent last, and the note that sounds.
    std::array<std::uint8_t, 128> held{};
    std::uint32_t heldCount = 0;
    bool hold = false;
    bool noteSounding = false;
    int currentKey = -1;
    int noteVelocity = 0;
    std::uint64_t lastReleaseFrame = 0;
    bool released = false;

    // Pitch, in cents from A4.
    double noteCents = 0.0;
    double glideFromCents = 0.0;
    std::uint64_t noteStartFrame = 0;
    std::uint64_t glideFrames = 0;
    NoteExpression noteExpression{};
    double wheelCents = 0.0;
    int wheelValue = 8192;
    double bendRangeSemitones = 2.0;
    double bendSemitones = 2.0;
    int bendCents = 0;
    int rpnCoarse = 127, rpnFine = 127;
    double modWheel = 0.0;
    double modWheelHz = 5.0;
    double wheelPhase = 0.0;  // mod-wheel vibrato, cycles

    // The pitches played: the tuned range at the rate (keys outside it are ignored, a
    // bent or vibrating pitch stops at its ends).
    TunedRange pitchRange;

    // Tuning inputs and the delay streams: streamsFrom at the last control point, streamsTo at the next.
    VoiceTuning tuning{};
    double tunedFrequency = 0.0;
    VoiceTuning tunedWith{};
    DelayStreams tunedStreams{};
    BoreFrame bore{};  // held while the pitch moves
    DelayStreams streamsFrom{}, streamsTo{};
    std::uint64_t periodStart = 0;

    // Breath.
    double breath = 1.0, expressionLevel = 1.0;
    Ramp airRamp;
    bool attackPending = false;  // airRamp falls to 0, then the attack starts
    Ramp cutoffRamp;

    std::array<SettingChange, kMaxSettingChanges> changes{};
    std::uint32_t changeCount = 0;
};

}  // namespace performer
