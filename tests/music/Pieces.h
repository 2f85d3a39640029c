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

}  // namespace music
