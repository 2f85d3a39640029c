// A song as the instrument core plays it: MIDI messages and setting changes at
// frames, the performer's controls, breath curve and keys, and "LP Cutoff" when a
// patch gives it. windbore-host makes one from a patch and a MIDI file and plays it
// over the voice in its own process, or hands it to windbore-bridge.exe, which plays
// it over a Windows DLL in the DLL's process: either library plays the same player.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "KeyTable.h"
#include "Performer.h"
#include "SeRecords.h"

namespace song {

inline constexpr std::uint8_t kNoControl = 0xFF;

struct SongEvent {
    std::uint32_t frame;
    std::vector<std::uint8_t> midi;  // a MIDI message, or empty for a control or setting change
    std::uint8_t setting = 0;        // voice::Setting's index
    float value = 0.0f;
    // A performer::Control at double resolution (a patch's breath), when not kNoControl.
    std::uint8_t control = kNoControl;
    double level = 0.0;
    // A note-on's expression (a patch's note), played before its message, so the two move together.
    std::optional<performer::NoteExpression> expression = std::nullopt;
    // A note-on tonguedAhead moved early: by how many seconds, so its dip lasts until its
    // time (performer::Performer::tongueNextNote). Only tonguedAhead sets it; never encoded.
    double tongueLead = 0.0;
};

struct SongPlan {
    double sampleRate = 48000.0;
    std::uint32_t frames = 0;
    std::uint32_t blockSize = 256;
    std::vector<std::pair<std::uint8_t, double>> controls;  // performer::Control, value
    std::vector<performer::CurvePoint> breathCurve;
    std::optional<performer::KeyTable> keys;
    std::vector<float> lpCutoff;  // frames samples, or empty: the instrument's own
    std::vector<SongEvent> events;  // in frame order; at equal frames as given
};

// Plays the plan through the instrument core over `entry` in blocks of blockSize,
// lined up: the instrument's latency() taken out, so a note sounds at its time (a
// plug-in's sound is that many frames later, which its host compensates). Answers
// `frames` samples of "Output". Throws instrument errors when the library is not the
// voice or the rate is not played. `clamps`, when given, gains each pitch the
// performer held at an end of the range, its frame the plan's.
std::vector<float> playSong(SeMainEntry entry, const SongPlan& plan,
                            const std::function<void(std::uint32_t framesDone)>& onBlock = {},
                            std::vector<performer::PitchClamp>* clamps = nullptr);

// The plan's events with its repeats tongued ahead, as a player tongues a repeat by
// ending the note before so the new one speaks at its time: where a key is struck
// again while it still sounds (held, or its release not yet over), the new strike
// comes a tongue (performer::tongueAheadSeconds) early, the note before ending with it,
// so the dip lies before the note-on and the attack starts at it (the event's tongueLead). The lead is taken
// from the note before, never more than kTongueShareOfNote of it. Repeats that slur
// (the legato control on "repeats", CC68 held) keep their frames. playSong plays these.
inline constexpr double kTongueShareOfNote = 0.25;
std::vector<SongEvent> tonguedAhead(const SongPlan& plan);

// The plan's binary form for the bridge (CodecWords.h); decode throws harness::CodecError.
std::vector<std::uint8_t> encodeSong(const SongPlan& plan);
SongPlan decodeSong(std::span<const std::uint8_t> bytes);

}  // namespace song
