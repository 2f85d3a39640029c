// A Standard MIDI File (type 0 or 1) read as the timed messages a performer
// plays: notes, controllers, pitch bend, pressure, program change and system
// exclusive (F0 and its data, as a live port gives it), every time in seconds
// through the file's tempo map. A tuning message of the MIDI Tuning Standard
// that is cut short or fails its checksum refuses the file, naming its byte.
//
// The file's structure is checked first, chunk by chunk and event by event, so a
// corrupt or truncated file is refused with the place and the fault; the events
// are then read by the portSMF library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace windbore_host {

struct MidiError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MidiMessage {
    double seconds;
    std::vector<std::uint8_t> bytes;  // status with its channel, then data; or F0 ... F7
    friend bool operator==(const MidiMessage&, const MidiMessage&) = default;
};

// What a track holds, for choosing one.
struct MidiTrackInfo {
    std::string name;   // its first track-name event, or empty
    int notes = 0;
    std::uint16_t channels = 0;  // bit c: a channel message on channel c (0..15)
};

struct MidiSong {
    int format = 0;  // 0 or 1
    int tracks = 0;  // track chunks in the file
    std::vector<MidiTrackInfo> trackInfo;  // one per track, in file order
    std::vector<MidiMessage> messages;  // in time order; at equal times note-offs first
    // Seconds: when the last note stops sounding (its note-off, or the pedal let go
    // after it); 0 when no note plays.
    double lastRelease = 0.0;
    // Keys still down or held by the pedal at the file's last event: the messages
    // release them there (a pedal up and an all-notes-off on their channel).
    std::vector<int> keysDownAtEnd;
    std::string origin;                 // the file read, for messages
    std::vector<std::string> warnings;  // "track N, byte B: ...", each a message played otherwise than meant
};

inline constexpr std::size_t kMaxMidiFileBytes = 16u << 20;

// True when the bytes start like a MIDI file ("MThd").
bool isMidi(std::span<const std::uint8_t> bytes);
bool isMidiFile(const std::string& path);

// Reads every track merged, or only `track` (counted from 1 in file order); a
// track of no channel message (tempo, names), in a file with notes, is refused
// naming the tracks that hold them.
// parseMidi's messages give the fault; readMidiFile's start with the file's name.
MidiSong parseMidi(std::span<const std::uint8_t> bytes, std::optional<int> track = std::nullopt);
MidiSong readMidiFile(const std::string& path, std::optional<int> track = std::nullopt);

// The tracks, one line each: number, name, notes and channels (from 1).
std::string trackListing(const MidiSong& song);

// The frame of a moment at `sampleRate`: the nearest one (UINT64_MAX beyond the range).
std::uint64_t midiFrame(double seconds, double sampleRate);

}  // namespace windbore_host
