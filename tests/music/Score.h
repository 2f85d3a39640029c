// Music written here for the player, and written out as a notation program exports
// it: a conductor track with the tempo map, meter and key, then a track a part, each
// note ending on the tick where the next begins. The score also answers where every
// note falls in seconds, through its own tempo map, and what it should sound: the
// equal-tempered frequency of its key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MidiBytes.h"

namespace music {

using windbore_host::midibytes::Bytes;

inline constexpr int kTicksPerBeat = 480;

struct Note {
    std::uint32_t tick, length;
    int key;  // 0..127, 60 = C4; -1 for a rest
    int velocity;
};

struct TempoChange {
    std::uint32_t tick;
    double beatsPerMinute;  // quarter notes
};

struct Controller {
    std::uint32_t tick;
    int number, value;
};

// How a notation program writes the file: these vary between programs.
struct Writing {
    int format = 1;                 // 1: a conductor track, then one track a part; 0: all in one track
    bool onBeforeOff = false;       // at a tick where one note ends and the next begins
    bool zeroVelocityOff = false;   // a note ends with a note-on at velocity 0
    bool runningStatus = false;     // a status byte written only when it changes
};

struct Part {
    std::string name;
    int channel = 0;
    int program = 73;  // a flute, from 0
    std::vector<Note> notes;              // in time order, rests left out
    std::vector<Controller> controllers;  // besides those at the start (volume, pan, expression)
    // Ticks where the program wrote a marker and a system exclusive message between the notes.
    std::vector<std::uint32_t> asides;
};

struct Piece {
    std::string name;
    Writing writing;
    std::vector<TempoChange> tempo;  // the first at tick 0
    int beatsPerBar = 4, beatUnit = 4;
    std::uint32_t pickup = 0;  // ticks of a short first bar, 0 for none
    int sharps = 0;            // the key signature, flats below 0
    int ticksPerBeat = kTicksPerBeat;  // the file's division: programs write 96 to 1024 and more
    std::vector<Part> parts;
};

// Notes from a line of text, one token a note or rest: a name with its octave (C4,
// F#5, Bb3) or r, a slash and the value's denominator (4 a quarter, 16 a sixteenth)
// or t and a length in ticks (what is left of a note after a grace note took its
// start), a dot adding half, and optionally an exclamation mark and a velocity (D5/8!96);
// a note without one takes the velocity before it. `start` is the first note's tick.
std::vector<Note> notesOf(const std::string& line, std::uint32_t start = 0, int velocity = 80,
                          std::uint32_t ticksPerBeat = kTicksPerBeat);

// The key of a note name (C4 = 60), derived here from the letter, accidental and octave.
int keyOf(const std::string& name);
double frequencyOfKey(int key);

// The file's bytes as the writing says.
Bytes midiFile(const Piece& piece);

// A tick's time in seconds through the piece's tempo map.
double secondsAt(const Piece& piece, std::uint32_t tick);

// The piece's channel messages in time order, each at its second (as the file's
// events, in its order at equal ticks): for a host that is handed MIDI live.
struct TimedMessage {
    double seconds;
    std::uint8_t size, status, data1, data2;
};
std::vector<TimedMessage> liveMessages(const Piece& piece, std::size_t part);

}  // namespace music
