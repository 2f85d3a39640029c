// The music the player is tried on, written here for it, each piece written out the
// way some notation program exports it (Score.h's Writing).
#pragma once

#include "Score.h"

namespace music {

// A chorale's soprano (track 2) and bass (track 3) under a conductor track: a pickup
// beat, fermatas as the tempo halving for the held note, a slowing last line.
Piece chorale();
// A jig in 6/8 from an eighth's pickup, one track: running status, note-ons at
// velocity 0 for note-offs, each note-on before the note-off it follows; same-key
// repeats with no gap, expression (CC11) falling and rising.
Piece jig();
// A reel in sixteenths at 116 beats a minute, high (G5 to C#7), note-ons before note-offs.
Piece reel();
// A slow air with leaps of more than an octave up and down, a ritardando, the last
// note held under the pedal (CC64) after its key is let go.
Piece air();
// A hornpipe-like line with grace notes of a sixty-fourth and a thirty-second that take
// the start of the note they ornament.
Piece graces();
// C6 to C7 by semitones, each a detached quarter note.
Piece topOctave();
// Same-key repeats with no gap, quarter notes at 120 beats a minute, at A2, D3, A3,
// D4, A4, D5 and A5: each pair of velocities (even, softer, louder, a subito piano)
// struck twice and followed by a quarter's rest (the first after one too).
Piece repeats();

// Pieces as other programs write them, each file in its own division.
// A minuet in 3/4 at 96 ticks a quarter on the second channel: trills of alternating
// thirty-seconds, mordents, the tempo changing in the middle of a held note.
Piece minuet();
// A hymn at 1024 ticks a quarter after a long rest: the tune on channel 6, the bass
// from A1 to C3 on channel 16, tied notes written as one, fermatas as the tempo
// falling in the middle of the held note, running status and note-ons at velocity 0.
Piece hymn();
// A march at 960 ticks a quarter in one track on channel 7: dotted rhythms, staccato
// notes sounding half their value, velocities 1 and 127, a note one tick long,
// markers and system exclusive messages between the notes.
Piece march();
// A baroque line at 480 ticks a quarter on channel 13, each note held a few ticks into
// the next as a sequencer's legato writes it: leaps of up to two octaves, turns, and a
// run to D7.
Piece baroque();

}  // namespace music
