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
// Breath: the level of a note is velocity x the breath curve of the breath source's
// level x expression (ControlTable.h: breathSource, breathCurve). The voice's loudness
// hardly moves with "Air In", so the level reaches the listener twice: as the gain
// stream, which the instrument applies to the voice's sound, and as "Air In" inside
// the band where every note speaks in tune (airInForBreath), brighter as it rises.
// The gain is the loudness of the velocity times that of the breath and expression
// (loudnessForVelocity and loudnessForLevel: 36 dB of range each), so the breath's range is
// the same at every velocity.
// A note speaks at once at any level: its attack takes "Air In" to kKickAir over
// kOnsetSeconds, with kBurstCycles of a sine of kBurstAir at the note's pitch on top
// (the burst of a tongue's release, which seeds the oscillation at full size where it
// would otherwise grow over many periods), then settles on the level's value by
// kAttackSeconds. Velocity shapes the gain's rise (kHardAttackSeconds at 127 to
// kSoftAttackSeconds at 1), never its start. A new attack on a note still sounding,
// and a repeat of the sounding key (unless the legato control is "repeats" or CC68
// is held: then it slurs on, no dip), is tongued: the gain dips by kTongueDip over
// kTongueSeconds (below the quieter of the two notes' gains, so a soft repeat after a
// loud note still rises from it) and stays there until kTongueGapSeconds or
// kTongueCycles of the note have passed. A caller that knows the future plays a
// repeat's note-on that much early (tongueNextNote): the dip then lasts its lead and
// the attack starts at the note's time. A legato note and a level change move over
// kLevelSeconds (a level falling at a pitch change over kChangeFallSeconds); the note's
// end fades to silence over kReleaseSeconds.
//
// Note changes: while the voice sounds, a new pitch sweeps each line's read delay
// (readDelayOf) over kChangeSeconds along a raised cosine instead of jumping, so no
// sample steps at the change, and darkens "LP Cutoff" by kChangeDarken meanwhile (a
// step of up to kLeapDipCents, and a leap up whose periods differ by at most
// kGentleLeapSeconds, no further than a high note needs to speak; a wider leap up
// for kLeapUpDipSeconds, while the reads move fastest). A
// legato leap down by more than kLeapDipCents sweeps for a period of the new note if
// that is longer and closes "LP Cutoff" instead to the new note's frequency for
// kLeapDipSeconds or kLeapDipCycles of the new note, whichever is longer, as a flautist's lips do: the old register, an odd harmonic of the new note,
// dies (by as much each pass of the loop) and the new one speaks, its pitch heard
// within 30 ms of the note-on. A register control let back toward the note closes
// the cutoff onto the note for kRegisterDropSeconds.
//
// Top notes: a note's "LP Cutoff" opens to kTopCutoffPerHz times its frequency where
// the player's is lower (openCutoff), as a flautist's jet narrows for the top octave;
// the tuning rule takes the opened value. A pitch bent past an end of the range is
// held there and noted (pitchClamps) for a host that reports it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "ControlTable.h"
#include "KeyTable.h"
#include "Tuning.h"
#include "VoiceVocabulary.h"

namespace performer {

// The voice's sounding band of "Air In", measured over A1 to E6 at 44.1, 48 and
// 96 kHz: every note speaks from kAirThreshold (the lowest ones start between 0.057
// and 0.058, the highest from 0.0555); from 0.1 on the shaper saturates and the tone
// stops, so kAirSaturation keeps just below it. Loudness changes little across the band.
inline constexpr double kAirThreshold = 0.058;
inline constexpr double kAirSaturation = 0.0995;

// Between kQuietAir and kFullAir every note sounds within 4 cents of its tuning and
// brightens as "Air In" rises.
inline constexpr double kQuietAir = 0.062;
inline constexpr double kFullAir = 0.076;
// An attack's "Air In": high enough to grow fast, low enough that the voice's own
// feedback of the step does not drive the shaper into saturation.
inline constexpr double kKickAir = 0.066;
inline constexpr double kBurstAir = 0.03;
inline constexpr double kBurstCycles = 2.0;
// The breath's noise as a note speaks from silence, fading over kBreathNoiseSeconds:
// the listener hears a low note's start in it, before its own high partials have grown.
inline constexpr double kBreathNoiseAir = 0.02;
inline constexpr double kBreathNoiseSeconds = 0.006;
inline constexpr std::uint32_t kNoiseSeed = 22695477u;

// Breath 0..1 onto "Air In": 0 is silence, above it kQuietAir to kFullAir.
// Values outside 0..1 are clamped.
double airInForBreath(double breath);
// Breath 0..1 onto the output gain: 0 dB at 1, 36 dB less at 0 and faded to
// silence below kFadeLevel. More breath is never quieter.
inline constexpr double kDynamicRangeDb = 36.0;
inline constexpr double kDefaultBreath = 0.7;  // a patch's notes given no breath play at it
inline constexpr double kFadeLevel = 0.05;
double loudnessForLevel(double level);
// Velocity 1..127 (over 127) onto its share of the gain: the same 36 dB, with no fade,
// for a key struck at velocity 1 is still a note (faded, it played 43 dB under velocity
// 100, below what a pitch tracker hears).
double loudnessForVelocity(double touch);

inline constexpr std::uint32_t kControlFrames = 32;
inline constexpr double kAttackSeconds = 0.010;
inline constexpr double kOnsetSeconds = 0.002;
inline constexpr double kHardAttackSeconds = 0.003;
inline constexpr double kSoftAttackSeconds = 0.015;
inline constexpr double kTongueSeconds = 0.003;
inline constexpr double kTongueGapSeconds = 0.007;
inline constexpr double kTongueCycles = 1.0;
inline constexpr double kTongueDip = 0.1;  // -20 dB
// How long a tongued note's gain stays dipped before its attack: a low note's gap
// lasts kTongueCycles of it, or its wave would bridge the gap unheard.
inline double tongueSeconds(double frequency)
{
    return std::max(kTongueGapSeconds, kTongueCycles / frequency);
}
// A repeat tongued ahead costs no lateness, so its gap may be as long as a listener
// needs: an onset detector looks back over several 6 ms hops, and a 7 ms gap leaves
// most of them at the note's full level, so a repeat as loud or softer went unheard.
// Below 100 Hz it lasts kTongueAheadCycles of the note: with 20 ms, a D2 repeated after a long D2
// was lost among the onsets a 512-frame detector hears in a tone of longer period.
inline constexpr double kTongueAheadGapSeconds = 0.020;
inline constexpr double kTongueAheadCycles = 2.0;
inline double tongueAheadSeconds(double frequency)
{
    return std::max(kTongueAheadGapSeconds, kTongueAheadCycles / frequency);
}
inline constexpr double kLevelSeconds = 0.010;
inline constexpr double kChangeFallSeconds = 0.005;  // a level falling at a legato pitch change
inline constexpr double kReleaseSeconds = 0.050;
inline constexpr double kChangeSeconds = 0.01;
inline constexpr double kChangeDarken = 0.3;
// A top note speaks only under a cutoff well above it: "LP Cutoff" opens to
// kTopCutoffPerHz times the note's frequency, no further than kTopCutoff (D7's).
inline constexpr double kTopCutoffPerHz = 2.13;
inline constexpr double kTopCutoff = 0.5;
double topCutoffFor(double frequency);  // as an "LP Cutoff" stream value
inline constexpr double kLeapDipCents = 600.0;
inline constexpr double kGentleLeapSeconds = 0.00075;  // the periods' difference of a leap up swept undarkened
inline constexpr double kLeapUpDipSeconds = 0.006;     // a wider leap up darkens fully until then
inline constexpr double kLeapDipSeconds = 0.010;
inline constexpr double kLeapDipCycles = 1.5;  // of the new note, when longer (with two, a D2 slurred down spoke 31 ms late)
inline constexpr double kRegisterDropSeconds = 0.030;
inline constexpr double kCutoffSeconds = 0.005;   // "LP Cutoff" follows a change over this time
inline constexpr double kModWheelVibratoCents = 50.0;  // CC1 at 127
inline constexpr std::uint32_t kMaxBendPoints = 32;
inline constexpr std::uint32_t kMaxSettingChanges = 64;
inline constexpr std::uint32_t kMaxPitchClamps = 16;
inline constexpr std::uint32_t kMaxCurvePoints = 16;
inline constexpr double kMpeBendSemitones = 48.0;     // a member channel's bend range until its RPN 0
inline constexpr double kBreathVibratoShare = 0.2;    // of the level, at breathVibrato 1
inline constexpr double kVibratoFadeSeconds = 0.2;    // the wheel's vibrato fades in after its delay

// The controllers the performer answers (MIDI control change numbers).
namespace cc {
inline constexpr int kModWheel = 1;          // vibrato depth
inline constexpr int kBreath = 2;            // breath level (our own choice of controller)
inline constexpr int kDataEntry = 6;         // registered parameter value, coarse
inline constexpr int kVolume = 7;            // a breath source
inline constexpr int kExpression = 11;       // breath level
inline constexpr int kBreathFine = 34;       // the breath's low 7 bits
inline constexpr int kDataEntryFine = 38;    // registered parameter value, fine
inline constexpr int kHold = 64;             // hold the note
inline constexpr int kLegatoPedal = 68;      // held: every note slurs, a repeated key too
inline constexpr int kPortamentoSource = 84; // the key the next note glides from
inline constexpr int kFeedbackLevel = 71;    // "Feedback Level", 0..1
inline constexpr int kLpCutoff = 74;         // "LP Cutoff", 0.1..0.5
inline constexpr int kHpCutoff = 75;         // "HP Cutoff (Hz)", 1..100 Hz
inline constexpr int kNrpnFine = 98;         // selects a parameter the performer has not: data entry is ignored
inline constexpr int kNrpnCoarse = 99;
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

// A pitch (a note bent or vibrating past an end of the range) held at that end, from `frame`.
struct PitchClamp {
    std::uint64_t frame;
    int key;         // the sounding key, or -1 for a patch's note
    double wantedHz;
    double playedHz;  // the end of the range
};

// Where render() writes; a null pointer leaves that stream out.
struct StreamBuffers {
    float* airIn = nullptr;        // "Air In"
    float* modulation1 = nullptr;  // "Modulation 1"
    float* modulation2 = nullptr;  // "Modulation 2"
    float* lpCutoff = nullptr;     // "LP Cutoff"
    float* gain = nullptr;         // the gain for the voice's sound (loudnessForLevel)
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

// A point of a breath curve: the source's level in, the breath out, each 0..1.
struct CurvePoint {
    double in;
    double out;
};

struct PerformerConfig {
    double sampleRate = 44100.0;
    float lpCutoff = 0.3f;                 // "LP Cutoff" until changed
    double hpCutoffHz = 3.5;               // the voice's settings as they stand at the start
    double pitchCorrection = 0.000125;
    double restFrequency = 440.0;          // the pitch the delay streams hold before any note
    double bendRangeSemitones = 2.0;       // until an RPN 0 message changes it
};

class Performer {
public:
    explicit Performer(const PerformerConfig& config);

    // Keyboard notes, last-note priority. Key 0..127 (its pitch from the key table,
    // times the reference over 440 Hz), velocity 1..127 (0 is a note-off). A note
    // overlapping the previous one, or starting within the legato gap of its end, is
    // legato: its pitch with no new attack (unless the legato control is off; a
    // repeated key only with the control on "repeats" or CC68 held).
    // Unmapped keys, and keys whose pitch lies outside the tuned range at the rate, are ignored.
    // Channels 0..15: their pitch wheels, registered parameters and pressures are
    // their own; without MPE every channel plays one set of values, with it the
    // sounding note's channel (and channel 0, the master) bend and press it.
    void noteOn(int key, int velocity, int channel = 0);
    void noteOff(int key);
    // 0..16383, 8192 = centre; bends by the range (RPN 0) at either end.
    void pitchBend(int value, int channel = 0);
    // 0..127; see namespace cc and the control table. Other controllers are ignored.
    // RPN 0 sets the bend range, RPN 1 the fine tuning (+-100 cents, 14 bits), RPN 2
    // the coarse tuning (semitones from 64); data entry with no RPN selected is ignored.
    void controlChange(int controller, int value, int channel = 0);
    // 0..127, each a breath source.
    void channelPressure(int value, int channel = 0);
    void polyPressure(int key, int value);

    // One MIDI message: note on and off, control change, pitch bend, pressure, and
    // the tuning standard's system-exclusive messages play; every other message, a
    // truncated one and a faulty tuning message (the tuning stays) are ignored.
    void midiMessage(const std::uint8_t* bytes, std::uint32_t size);

    // A control of the table, held to its range; it acts from this frame on.
    void setControl(Control control, double value);
    double control(Control control) const { return controls[static_cast<std::size_t>(control)]; }
    // A curve of 2 to kMaxCurvePoints points, rising in `in`, instead of the shape
    // control's; an empty span returns to the shape. Extra points are dropped.
    void setBreathCurve(std::span<const CurvePoint> points);
    // The keys' pitches (equal temperament until set); notes from now on play them.
    void setKeyTable(const KeyTable& table);
    const KeyTable& keyTable() const { return keys; }
    // A key's pitch as it would sound now, or nothing for an unmapped key.
    double keyHz(int key) const;

    // A note of a patch: a pitch change at this frame, with its expression, swept as a
    // legato change when it does not glide; the breath is not touched (a patch gives
    // its own breath or "Air In").
    void playPitch(double frequency, const NoteExpression& expression);
    // The next note a key starts plays with this expression (a patch's note played as a
    // key): its vibrato, its bend, and its glide from the pitch sounding before it.
    void expressNextNote(const NoteExpression& expression);
    // The next note-on comes `seconds` before its time (a repeat tongued ahead): if it is
    // tongued, its dip lasts that long, so its attack starts at its time.
    void tongueNextNote(double seconds) { nextTongueSeconds = std::max(seconds, 0.0); }

    // Continuous controls (a plug-in's ports), 0..1 each; CC2, CC11 and CC1 set them too.
    void setBreath(double level) { setControl(Control::Breath, level); }
    void setExpression(double level) { setControl(Control::Expression, level); }
    void setModWheel(double amount) { setControl(Control::ModWheel, amount); }
    void setVibratoRate(double hz) { setControl(Control::VibratoRate, hz); }
    // A vibrato depth in cents added to the wheel's (a plug-in's own vibrato control).
    void setExtraVibrato(double cents);
    // "LP Cutoff" stream value (cutoff / 10000 Hz); it also retunes the next pitch.
    void setLpCutoff(float value);
    // "LP Cutoff" played from elsewhere (a patch's stream): the tuning takes the value
    // setLpCutoff gives, never opened for a top note.
    void setCutoffGiven(bool given);
    // A setting: reported through settingChanges() at this frame and used for tuning.
    void setSetting(Setting setting, float value);

    // Writes the next `frames` frames of each stream given, then advances frame().
    void render(std::uint32_t frames, const StreamBuffers& out);

    std::uint64_t frame() const { return position; }
    std::span<const SettingChange> settingChanges() const { return {changes.data(), changeCount}; }
    void clearSettingChanges() { changeCount = 0; }
    // The pitches held at an end of the range since the last clear, the first of each
    // note (up to kMaxPitchClamps; later ones are dropped until a clear).
    std::span<const PitchClamp> pitchClamps() const { return {clamps.data(), clampCount}; }
    void clearPitchClamps() { clampCount = 0; }

private:
    struct Ramp {
        double value = 0.0;
        double step = 0.0;
        std::uint64_t framesLeft = 0;
        double target = 0.0;
        void to(double target, std::uint64_t frames);
        double next();
    };

    // What a channel holds: its selected parameter, wheel, tuning and pressure.
    struct ChannelState {
        int rpnCoarse = 127, rpnFine = 127;
        int wheel = 8192;
        int bendSemitones = 2, bendCents = 0;
        int fineTune = 8192;  // RPN 1
        int coarseTune = 64;  // RPN 2
        double pressure = -1.0;  // none yet
    };

    double value(Control c) const { return controls[static_cast<std::size_t>(c)]; }
    bool on(Control c) const { return value(c) >= 0.5; }
    // Whether a note joining the one before slurs: `repeat` when it is the same key.
    bool slurs(bool repeat) const;
    std::uint64_t framesOf(double seconds) const;
    double pitchCentsAt(std::uint64_t frame) const;
    double wheelVibratoShare(std::uint64_t frame) const;
    void retune(bool jump);
    void startRegisterDrop(double frequency);
    void openCutoff();
    void startPitch(double frequency, const NoteExpression& expression, bool slide, const double* fromCents = nullptr);
    void startNote(int key, bool legato, double tongueLead = 0.0);
    void startAttack(std::uint64_t frame);
    void startChange(double fromCents);
    DelayStreams changing(DelayStreams target, std::uint64_t frame) const;
    void followKeyTable();
    double breathNoise();
    void releaseNote();
    void fallBack();
    void removeHeld(int key);
    void notePressed(int key, int channel);
    double wobbledAir(double air, double factor) const;
    void measureLevel();
    void updateBreath(double seconds);
    void breathMoved();
    double breathInput() const;
    double breathCurve(double input) const;
    bool breathGateOpen() const;
    void updateWheel();
    void resetControllers();
    void resetBendRanges();
    ChannelState& valuesOf(int channel) { return channels[on(Control::Mpe) ? channel & 15 : 0]; }
    void dataEntry(ChannelState& selected, int channel, bool fine, int value);

    PerformerConfig config;
    std::uint64_t position = 0;
    std::uint64_t nextControlFrame = 0;

    // Keys physically down, most recent last, and the note that sounds.
    std::array<std::uint8_t, 128> held{};
    std::uint32_t heldCount = 0;
    bool noteSounding = false;
    int currentKey = -1;
    int noteChannel = 0;
    std::array<std::uint8_t, 128> keyChannel{};
    std::uint64_t attackFrame = 0;  // where the wheel's vibrato delay counts from
    int glideSourceKey = -1;        // CC84: the next note glides from this key
    int noteVelocity = 0;
    std::uint64_t lastReleaseFrame = 0;
    int restruckKey = -1;            // a key struck again while down, at restruckFrame
    std::uint64_t restruckFrame = 0;
    bool released = false;

    // Pitch, in cents from A4.
    double noteCents = 0.0;
    double glideFromCents = 0.0;
    std::uint64_t noteStartFrame = 0;
    std::uint64_t glideFrames = 0;
    NoteExpression noteExpression{};
    double wheelCents = 0.0;  // pitch wheels and master tuning
    std::array<ChannelState, 16> channels{};
    double extraVibratoCents = 0.0;
    double wheelPhase = 0.0;  // mod-wheel and breath vibrato, cycles
    double breathWobbleFrom = 1.0, breathWobbleTo = 1.0;  // the breath vibrato's factor at the control points

    std::array<double, static_cast<std::size_t>(Control::Count)> controls{};
    KeyTable keys = KeyTable::equalTemperament();
    std::array<CurvePoint, kMaxCurvePoints> curve{};
    std::uint32_t curvePoints = 0;

    // The pitches played: the tuned range at the rate (keys outside it are ignored, a
    // bent or vibrating pitch stops at its ends).
    TunedRange pitchRange;

    // Tuning inputs and the delay streams: streamsFrom at the last control point, streamsTo at the next.
    VoiceTuning tuning{};
    double tunedFrequency = 0.0;
    VoiceTuning tunedWith{};
    DelayStreams tunedStreams{};
    double tunedRegister = 1.0;
    BoreFrame bore{};  // held while the pitch moves
    DelayStreams streamsFrom{}, streamsTo{};
    std::uint64_t periodStart = 0;

    // Breath: the sources' levels (1 until one arrives) and whether a triggered note may sound.
    double autoLevel = 1.0, volumeLevel = 1.0, lastChannelPressure = -1.0, carriedPolyPressure = -1.0;
    int breathMsb = 127;
    bool legatoPedal = false;  // CC68 held
    std::array<double, 128> keyPressure{};
    bool gateOpen = true;
    NoteExpression nextExpression{};  // for the next key's note, when nextExpressed
    bool nextExpressed = false;
    double nextTongueSeconds = 0.0;  // for the next note-on, when above 0
    double noteLevel = 0.0;    // the note's breath level, 0..1
    double noteGain = 0.0;     // its gain: the loudness of its velocity times that of its breath
    double heldAir = 0.0;      // "Air In" for the level
    Ramp airRamp;
    bool onsetPending = false;  // the attack's onset runs, then "Air In" settles on heldAir
    std::uint64_t burstStart = 0, burstFrames = 0;
    double burstHz = 0.0;
    std::uint64_t noiseFrames = 0;
    std::uint32_t noiseState = 0;  // restarted at each attack: the same notes give the same bits
    Ramp gainRamp;
    bool attackPending = false;  // the gain dips for the tongue, then the attack starts
    std::uint64_t tongueEnd = 0;

    // A note change: each line's read delay sweeps from where it read at its start.
    std::uint64_t changeStart = 0, changeFrames = 0;
    double boreReadFrom = 0.0, jetReadFrom = 0.0;
    DelayStreams lastStreams{};  // the last frame's
    float lpCutoff = 0.3f;       // "LP Cutoff" as given
    double noteCutoff = 0.3;     // the note's, opened for a top note (openCutoff)
    bool cutoffGiven = false;
    Ramp cutoffRamp;
    std::uint64_t dipEnd = 0;    // "LP Cutoff" returns to lpCutoff here
    bool dipping = false;

    std::array<SettingChange, kMaxSettingChanges> changes{};
    std::uint32_t changeCount = 0;
    std::array<PitchClamp, kMaxPitchClamps> clamps{};
    std::uint32_t clampCount = 0;
    bool clampNoted = false;  // the note's pitch has been held at an end
};

}  // namespace performer
