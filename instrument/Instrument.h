// The instrument: where a note goes. Events in (MIDI bytes, controls, settings) at
// the frame the instrument has reached; the performer turns them into the voice's
// four streams and its settings; a VoiceHost plays them through the voice's binary
// interface; "Output" comes back through the output stage (OutputStage.h) and,
// where the voice runs at a multiple of the host's rate, the decimator (Decimator.h),
// which delays the sound by latency() frames. Every host of the player (the command line's MIDI
// render, the LV2 instrument, the other plug-in formats) is a thin wrapper over it,
// so the same events at the same frames give the same bits in every host, however
// the host cuts its blocks.
//
// How to drive it (one thread at a time):
//   instrument::Instrument core(entry, sampleRate);   // allocates: two voices
//   for each host block, through an EventCursor (EventCursor.h):
//     for each event: cursor.advanceTo(event.frame);  // core.render(out + from, count) up to it
//       core.playMidi(bytes, size) / setControl(...) / setSetting(...);
//     cursor.finish();
//     if (core.needsSpare()) ... hand the making of a voice to a thread that may allocate
//
// Idle: when "Air In" has been 0 and "Output" below kIdleLevel over a whole window of
// kIdleWindowFrames at the voice's rate (windows counted from the voice's first frame), the voice stops running and the
// output is silence; the next breath starts a voice that has never run, from the
// frame of its first sample that is not 0. So a note after silence gives the same
// bits as in a fresh render. A voice is only left idle while a fresh one is ready:
// the instrument holds one spare, made while constructing, and says when it needs
// another (needsSpare); a host that may allocate then calls refreshSpare, and a
// real-time host makes one with makeVoice on another thread and hands it over with
// installSpare. Without a spare the voice keeps running through the silence.
//
// render() takes any number of frames and cuts them into chunks the voice takes;
// nothing in render, playMidi, setControl, setSetting or installSpare allocates,
// locks or makes a system call. The output is never a NaN or an infinity: a voice
// that gives one is silenced from that sample and replaced by a fresh one at the
// next breath.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "Controls.h"
#include "Decimator.h"
#include "MidiInput.h"
#include "OutputStage.h"
#include "Performer.h"
#include "SeRecords.h"
#include "VoiceHost.h"
#include "VoiceVocabulary.h"

namespace instrument {

struct InstrumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Instrument {
public:
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 384000.0;
    static constexpr std::uint32_t kIdleWindowFrames = 64;
    static constexpr float kIdleLevel = 3.16227766e-8f;  // -150 dBFS

    // [main thread, allocates] Throws InstrumentError for a rate outside
    // kMinSampleRate..kMaxSampleRate (or not a number) and VoiceHostError when the
    // module is not the voice.
    Instrument(SeMainEntry entry, double sampleRate);

    // [main thread, allocates] Back to the state after construction: frame 0, the
    // performer and the controls at their defaults, a voice that has never run.
    void reset();

    // [process] One or more MIDI messages at the current frame, any channel;
    // running status, stray and real-time bytes as MidiInput takes them.
    void playMidi(const std::uint8_t* bytes, std::uint32_t size);
    // [process] The next note a key starts plays with this expression
    // (performer::Performer::expressNextNote).
    void expressNextNote(const performer::NoteExpression& expression);
    // [process] The next note-on comes `seconds` early, its repeat tongued ahead
    // (performer::Performer::tongueNextNote).
    void tongueNextNote(double seconds);
    // [process] A control's new value from the current frame; see Controls.h.
    void setControl(Control control, float value);
    // [process] A setting's value from the current frame, as a patch gives it;
    // a value that is not finite is ignored.
    void setSetting(voice::Setting setting, float value);
    // [process] A control of the performer's table (performer/Controls.h, held to its
    // range), a breath curve's points, or the keys' pitches, from the current frame.
    // Unlike what MIDI sets, these are kept through reset: a host's parameters and
    // saved state set them.
    void setPlayingControl(performer::Control control, double value);
    void setBreathCurve(std::span<const performer::CurvePoint> points);
    void setKeyTable(const performer::KeyTable& table);
    double playingControl(performer::Control which) const { return playing[static_cast<std::size_t>(which)]; }

    // [process] Writes the next `frames` frames of "Output" to `out` (0 writes
    // nothing). `lpCutoff`, when given, holds `frames` "LP Cutoff" samples played
    // instead of the performer's.
    void render(float* out, std::uint32_t frames, const float* lpCutoff = nullptr);

    // The frames the sound leaves later than the events that make it (the
    // decimator's delay): a host compensates by this much.
    std::uint32_t latency() const { return oversampling.delayFrames; }
    // The rate the voice runs at: a whole multiple of the host's.
    double voiceSampleRate() const { return voiceRate; }

    // Pitches held at an end of the range (performer::Performer::pitchClamps), their
    // frames at the voice's rate; a host that reports them clears them.
    std::span<const performer::PitchClamp> pitchClamps() const { return performer->pitchClamps(); }
    void clearPitchClamps() { performer->clearPitchClamps(); }

    // The frames rendered since construction or reset.
    std::uint64_t frame() const { return position; }
    // No voice runs: silence until the next breath.
    bool idle() const { return sleeping; }
    // A control's value as it plays.
    float control(Control which) const { return controls[static_cast<std::size_t>(which)]; }

    // [process] The spare has been used (or not yet handed over).
    bool needsSpare() const { return spare == nullptr; }
    // [any thread, allocates] A fresh voice for this instrument.
    std::unique_ptr<VoiceHost> makeVoice() const;
    // [process] Takes `fresh` as the spare; answers the voice it replaced, or the
    // last one retired, for release where releasing is allowed (null when none).
    std::unique_ptr<VoiceHost> installSpare(std::unique_ptr<VoiceHost> fresh);
    // [main thread, allocates] Makes and installs a spare when one is needed, and
    // releases the retired voice.
    void refreshSpare();

private:
    void startPerformer();
    void sendSettingChanges();
    void wake();
    void runVoice(float* out, std::uint32_t from, std::uint32_t to);
    std::uint32_t settle(float* out, std::uint32_t from, std::uint32_t to);

    SeMainEntry entry;
    Oversampling oversampling;
    double voiceRate;
    Decimator decimator;
    OutputStage outputStage;
    std::unique_ptr<VoiceHost> active, spare, retired;
    bool activeUsed = false;  // the active voice has run since it was made
    bool sleeping = true;
    bool broken = false;      // the active voice gave a sample that is not finite
    bool windowQuiet = true;  // the window in progress has been silent so far
    std::uint64_t awakeFrames = 0;  // frames the voice has run since it woke
    std::uint64_t position = 0;

    std::optional<performer::Performer> performer;
    MidiInput midi;
    std::array<float, kControlCount> controls{};
    std::array<double, static_cast<std::size_t>(performer::Control::Count)> playing{};
    std::array<performer::CurvePoint, performer::kMaxCurvePoints> curve{};
    std::uint32_t curvePoints = 0;
    performer::KeyTable keys = performer::KeyTable::equalTemperament();
    std::array<float, voice::kSettingCount> settings{};  // what the performer last asked the voice to hold
    std::array<std::array<float, VoiceHost::kChunkFrames>, voice::kStreamCount> streams{};
    std::array<float, VoiceHost::kChunkFrames> gain{};  // the performer's loudness for the voice's sound
    std::array<float, VoiceHost::kChunkFrames> voiceSound{};  // the voice's sound at its rate
};

}  // namespace instrument
