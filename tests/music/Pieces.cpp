/*
 * Builds each test piece in memory as a Piece: meter, tempo changes and parts of notes timed in
 * ticks from the start. A tune is typed as a line of text that notesOf turns into notes, and part
 * wraps them with a channel and program. Tempo changes, controllers and asides are placed by
 * separate tick arithmetic, so they stay on their notes only while the text, the pickup and the
 * ticks per beat agree with it. The functions share no state; each call returns a fresh Piece.
 */
#include "Pieces.h"

#include <string>
#include <utility>

namespace music {

namespace {

constexpr std::uint32_t kQuarter = kTicksPerBeat;
constexpr std::uint32_t kBar = 4 * kQuarter;

// The channel counts from 0, so 15 here is the channel musicians call 16. Controllers and asides
// are left as a new Part has them; callers that need them set them on the returned part.
Part part(const char* name, int channel, int program, std::vector<Note> notes)
{
    Part p;
    p.name = name;
    p.channel = channel;
    p.program = program;
    p.notes = std::move(notes);
    return p;
}

}  // namespace

Piece chorale()
{
    Piece p;
    p.name = "Chorale";
    p.sharps = 1;
    // The pickup written as a whole bar, its rests first; bar n starts at n kBar; a fermata on the half note of bars 2, 4
    // and 6 and on the last, the last two bars slowing.
    const auto bar = [](std::uint32_t n) { return n * kBar; };
    // Each fermata is a pair of entries, the halved tempo on beat 3 and 72 again at the next bar
    // line. Bar 2 is A4, two eighths and then the half note, so its fermata falls at bar(2) plus
    // two quarters. The entries must stay in ascending ticks, since secondsAt walks them in order.
    p.tempo = {{0, 72.0},          {bar(2) + 2 * kQuarter, 36.0}, {bar(3), 72.0},
               {bar(4) + 2 * kQuarter, 36.0}, {bar(5), 72.0},          {bar(6) + 2 * kQuarter, 36.0},
               {bar(7), 63.0},     {bar(8), 54.0},                {bar(8) + 2 * kQuarter, 30.0}};
    // The opening r/2. lasts three quarters and stores no note, which puts the D4 on beat 4 of bar
    // 0 and G4 at bar(1). Changing a value here moves all the notes after it but none of the tempo
    // entries.
    p.parts.push_back(part("Soprano", 0, 73,
                           notesOf("r/2. D4/4!70 | G4/4!88 G4/4!72 A4/4!80 B4/4!76 | A4/4!84 G4/8!70 F#4/8!68 G4/2!80 | "
                                   "B4/4!90 B4/4!74 C5/4!82 D5/4!86 | C5/4!84 B4/4!76 A4/2!78 | "
                                   "D5/4!96 D5/4!80 E5/4!90 D5/4!84 | C5/8!80 B4/8!74 A4/4!76 B4/2!82 | "
                                   "G4/4!78 A4/4!72 B4/4!76 G4/4!70 | E4/4!68 F#4/4!64 G4/2!66")));
    // The bass needs the same rest and the same bar lengths as the soprano, because both parts
    // share one tempo list and nothing checks that they line up.
    p.parts.push_back(part("Bass", 1, 70,
                           notesOf("r/2. D3/4!64 | G2/4!80 B2/4!66 F#2/4!70 G2/4!68 | D3/4!76 E3/8!64 D3/8!62 G2/2!72 | "
                                   "G3/4!82 E3/4!70 A3/4!74 F#3/4!72 | A3/4!78 G3/4!70 D3/2!74 | "
                                   "B2/4!88 B2/4!72 C3/4!80 B2/4!76 | A2/8!74 G2/8!70 D3/4!72 G2/2!76 | "
                                   "E3/4!72 D3/4!68 G3/4!70 E3/4!66 | C3/4!64 D3/4!60 G2/2!62")));
    return p;
}

Piece jig()
{
    Piece p;
    p.name = "Jig";
    p.writing = {0, true, true, true};
    p.beatsPerBar = 6;
    p.beatUnit = 8;
    p.sharps = 2;
    p.pickup = kQuarter / 2;
    // The tempo counts quarters a minute even in 6/8: 108 dotted quarters times 1.5 is 162.
    p.tempo = {{0, 162.0}};  // a dotted quarter at 108
    // The D5 and E5 repeats start on the very tick the note before ends. With this writing the new
    // strike comes first, so the end that follows it belongs to the earlier strike.
    Part tune = part("Jig", 0, 72,
                     notesOf("A4/8!70 | D5/8!84 D5/8!76 D5/8!78 F#5/8!84 E5/8!76 D5/8!78 | "
                             "E5/8!84 E5/8!76 E5/8!78 A5/4!86 F#5/8!78 | G5/8!86 G5/8!78 G5/8!80 F#5/8!84 E5/8!76 D5/8!76 | "
                             "E5/4.!82 E5/4!76 A4/8!64 | D5/8!104 D5/8!96 D5/8!98 F#5/8!104 A5/8!96 A5/8!98 | "
                             "B5/8!110 A5/8!100 F#5/8!98 G5/8!100 E5/8!92 C#5/8!90 | "
                             "D5/8!56 F#5/8!50 E5/8!52 D5/8!56 C#5/8!48 B4/8!50 | A4/8!46 D5/8!42 D5/8!44 D5/4.!40"));
    // The start of the fifth full bar, where the velocities jump to 104: the eighth of pickup,
    // then four 6/8 bars of three quarters each.
    const std::uint32_t bar5 = kQuarter / 2 + 4 * 3 * kQuarter;
    // Offsets of 3 and 6 quarters are the starts of bars 6 and 7. Bar 7 drops to velocities near
    // 50 just as expression reaches 127, so loudness there has to come from both numbers together.
    tune.controllers = {{bar5, 11, 112}, {bar5 + kQuarter, 11, 100}, {bar5 + 3 * kQuarter, 11, 116},
                        {bar5 + 6 * kQuarter, 11, 127}};
    p.parts.push_back(tune);
    return p;
}

Piece reel()
{
    Piece p;
    p.name = "Reel";
    p.writing = {1, true, false, true};
    p.beatsPerBar = 2;
    p.sharps = 1;
    p.tempo = {{0, 116.0}};
    // Eight sixteenths fill each two-beat bar; the last has six and an eighth. The G6 struck three
    // times at the end has no gaps, and each strike is written ahead of the end of the one before.
    p.parts.push_back(part(
        "Reel", 2, 72,
        notesOf("G5/16!96 B5/16!70 D6/16!76 G6/16!90 B6/16!72 A6/16!70 G6/16!86 F#6/16!70 | "
                "E6/16!94 C7/16!76 B6/16!72 A6/16!70 G6/16!88 E6/16!70 D6/16!74 B5/16!70 | "
                "C6/16!94 E6/16!72 G6/16!74 C7/16!90 B6/16!72 C7/16!74 A6/16!86 C7/16!70 | "
                "G6/16!92 G6/16!64 B6/16!70 G6/16!72 D6/16!86 G6/16!70 B5/16!72 D6/16!70 | "
                "A6/16!94 A6/16!64 G#6/16!70 A6/16!74 B6/16!88 C#7/16!70 C7/16!72 B6/16!70 | "
                "A6/16!92 F#6/16!70 D6/16!72 F#6/16!70 A6/16!86 C7/16!74 B6/16!72 A6/16!70 | "
                "G6/16!96 D6/16!70 B5/16!72 D6/16!70 G6/16!90 G6/16!64 G6/8!80")));
    return p;
}

Piece air()
{
    Piece p;
    p.name = "Air";
    p.writing = {1, false, true, false};
    p.beatsPerBar = 3;
    p.sharps = -1;
    const auto bar = [](std::uint32_t n) { return n * 3 * kQuarter; };  // a whole bar for the pickup, rests first
    // Bars 10 and 11 are the last two. The second slowing falls on the final D4 itself, so it
    // stretches that note and the pedal after it.
    p.tempo = {{0, 56.0}, {bar(10), 50.0}, {bar(11), 44.0}};
    // The last two notes are both D4, meeting at bar(11). Controllers sort ahead of notes at the
    // same tick, so the pedal is already down when the first D4 ends and the second is struck.
    Part tune = part("Air", 3, 73,
                     notesOf("r/2 A3/4!60 | D4/4!70 F5/2!84 | E5/4!72 D5/4!70 C5/4!68 | A4/2.!76 | E5/2!80 C4/4!58 | "
                             "G4/4!66 A5/4!84 G5/4!74 | F5/2.!78 | D5/4!72 A3/4!56 Bb4/4!68 | G4/4!66 Bb5/2!86 | "
                             "A5/4!80 G5/4!74 E5/4!70 | A5/2!82 D4/4!60 | D4/2.!58"));
    // The pedal goes down with the last note and up two beats after its key.
    tune.controllers = {{bar(11), 64, 127}, {bar(12) + 2 * kQuarter, 64, 0}};
    p.parts.push_back(tune);
    return p;
}

Piece graces()
{
    Piece p;
    p.name = "Graces";
    p.pickup = kQuarter;
    p.sharps = 2;
    p.tempo = {{0, 96.0}};
    // At 480 ticks a quarter a /64 lasts 30 ticks and the t210 after it fills the eighth of 240;
    // the /32 lasts 60 and pairs with t180. The grace note thus takes its time from the note it
    // leads to, and the beat after stays in place.
    Part line = part("Hornpipe", 4, 73,
                     notesOf("D5/8!72 E5/8!66 | A5/64!48 F#5/t210!88 D5/8!64 A4/8!70 D5/8!62 F#5/8!84 A5/8!64 G5/8!70 "
                             "F#5/8!62 | B5/64!46 E5/t210!86 E5/8!60 G5/8!66 B5/8!62 A5/64!48 G5/t210!84 E5/8!60 "
                             "C#5/8!64 E5/8!60 | F#5/32!50 D5/t180!88 D5/8!40 F#5/8!60 A5/8!64 B5/8!80 A5/8!62 "
                             "F#5/8!66 D5/8!60 | G5/64!46 E5/t210!84 F#5/8!62 E5/8!64 C#5/8!60 D5/4!90"));
    // The first entry is the start of the second full bar and the other two the start of the
    // third: a quarter of pickup plus one or two bars. The two at the same tick keep the order
    // given here, expression before volume.
    line.controllers = {{kQuarter + kBar, 11, 108}, {kQuarter + 2 * kBar, 11, 127}, {kQuarter + 2 * kBar, 7, 110}};
    p.parts.push_back(line);
    return p;
}

Piece topOctave()
{
    Piece p;
    p.name = "Top octave";
    p.tempo = {{0, 90.0}};
    // Only the first note gives a velocity; notesOf carries the 80 on to the rest. The eighth
    // rests keep each end clear of the next start.
    p.parts.push_back(part("Scale", 0, 73,
                           notesOf("C6/4!80 r/8 C#6/4 r/8 D6/4 r/8 D#6/4 r/8 E6/4 r/8 F6/4 r/8 F#6/4 r/8 G6/4 r/8 "
                                   "G#6/4 r/8 A6/4 r/8 A#6/4 r/8 B6/4 r/8 C7/4 r/8")));
    return p;
}

Piece repeats()
{
    Piece p;
    p.name = "Repeats";
    p.tempo = {{0, 120.0}};
    std::string line = "r/4 ";  // aubioonset hears nothing in a file's first frames
    for (const char* key : {"A2", "D3", "A3", "D4", "A4", "D5", "A5"}) {
        // The first element names its type so that the bare braces after it can be read as pairs
        // too.
        for (const auto& [first, second] : {std::pair{80, 80}, {100, 60}, {60, 100}, {100, 96}, {110, 40}, {40, 40}}) {
            // Both strikes fill their quarter, so the second starts on the tick the first ends. A
            // pair and its rest last three beats, 1.5 seconds, so pair k, counted from 0, starts
            // at 0.5 + 1.5k seconds: the first on A3, k = 12, comes at 18.5.
            line += std::string(key) + "/4!" + std::to_string(first) + " " + key + "/4!" + std::to_string(second) +
                    " r/4 ";
        }
    }
    p.parts.push_back(part("Repeats", 0, 73, notesOf(line)));
    return p;
}

namespace {

// Staccato as a notation program plays it: each note sounds for half its value (a
// note one tick long and the grace note it leads to stay whole). A gap shorter than the
// performer's legato gap (20 ms) would slur.
std::vector<Note> staccato(std::vector<Note> notes)
{
    for (Note& n : notes) {
        // Only the length changes, so starts stay put and the freed half is silence. Odd lengths
        // round up: 239 loses 119 and keeps 120, while a length of 1 is left alone.
        n.length -= n.length > 1 ? n.length / 2 : 0;
    }
    return notes;
}

// A sequencer's legato: each note but the last held `overlap` ticks into the next.
std::vector<Note> overlapping(std::vector<Note> notes, std::uint32_t overlap)
{
    // Writing the test as i + 1 keeps an empty list from wrapping the unsigned size, and leaves
    // the last note at its written length.
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
        notes[i].length += overlap;
    }
    return notes;
}

}  // namespace

Piece minuet()
{
    Piece p;
    p.name = "Minuet";
    p.ticksPerBeat = 96;
    p.beatsPerBar = 3;
    p.sharps = 1;
    // The same division must reach both p.ticksPerBeat and notesOf, or the notes' ticks would be
    // read at the wrong scale.
    constexpr std::uint32_t kBeat = 96, kMinuetBar = 3 * kBeat;
    // Slower from halfway through bar 2's first note, slower still in the last note.
    p.tempo = {{0, 126.0}, {kMinuetBar + kBeat / 2, 116.0}, {7 * kMinuetBar + kBeat, 100.0}};
    // At 96 ticks a quarter a /32 is 12 ticks, so two of them and a t72 make one beat. The trill's
    // eight thirty-seconds also come to 96.
    p.parts.push_back(part("Minuet", 1, 73,
                           notesOf("D5/4!84 G4/8!70 A4/8!72 B4/8!74 C5/8!76 | D5/4!84 G4/4!64 G4/4!66 | "
                                   "E5/4!86 C5/8!72 D5/8!74 E5/8!76 F#5/8!78 | G5/4!88 G4/4!66 G4/4!64 | "
                                   "C5/32!80 D5/32!70 C5/t72!76 B4/8!72 A4/8!70 G4/8!68 F#4/8!66 | "
                                   "B4/32!82 C5/32!72 B4/t72!78 C5/8!72 B4/8!70 A4/8!68 G4/8!66 | "
                                   "B4/32!76 C5/32!70 B4/32!74 C5/32!70 B4/32!74 C5/32!70 B4/32!74 A4/32!70 B4/4!80 "
                                   "A4/4!70 | G4/2.!74",
                                   0, 80, kBeat)));
    return p;
}

Piece hymn()
{
    Piece p;
    p.name = "Hymn";
    p.writing = {1, true, true, true};
    p.ticksPerBeat = 1024;
    p.sharps = 1;
    constexpr std::uint32_t kBeat = 1024;
    // The opening r/1 is 4096 ticks of silence. A t3072 is three beats, a tied note entered as one
    // so that it is struck once.
    Part tune = part("Tune", 5, 73,
                     notesOf("r/1 | G4/4!72 G4/4!70 A4/4!76 B4/4!78 | C5/4!84 B4/4!78 A4/2!74 | "
                             "G4/4!72 E4/4!66 F#4/4!70 G4/t3072!76 | A4/4!74 A4/4!72 B4/4!78 C5/4!82 | "
                             "D5/t3072!88 C5/4!80 B4/4!76 | A4/2!74 G4/2!70",
                             0, 80, kBeat));
    Part bass = part("Bass", 15, 70,
                     notesOf("r/1 | G2/4!70 E2/4!66 D2/4!68 B1/4!64 | A1/4!72 B1/4!66 C2/2!70 | "
                             "E2/4!66 C3/4!70 A2/4!68 D2/t3072!72 | D2/4!70 F#2/4!66 G2/4!70 A2/4!72 | "
                             "B2/t3072!76 C3/4!74 G2/4!70 | D2/2!72 G2/2!66",
                             0, 80, kBeat));
    // Fermatas on the tied G4 and the last note: the tempo halves partway through each.
    const Note& tied = tune.notes[10];
    // Rests take no place in the list, so index 10 is the eleventh sounding note, the G4 of t3072.
    // Adding or removing a note before it would move the fermata to another one.
    const Note& last = tune.notes.back();
    // The tied G4 starts at tick 15360, so the tempo drops at 16896 and returns to 84 at its end,
    // 18432. The last note slows half a beat after it is struck.
    p.tempo = {{0, 84.0}, {tied.tick + tied.length / 2, 42.0}, {tied.tick + tied.length, 84.0},
               {last.tick + kBeat / 2, 40.0}};
    p.parts.push_back(tune);
    p.parts.push_back(bass);
    return p;
}

Piece march()
{
    Piece p;
    p.name = "March";
    p.writing = {0, false, false, false};
    p.ticksPerBeat = 960;
    p.beatsPerBar = 2;
    p.pickup = 480;
    p.tempo = {{0, 112.0}};
    // Halving leaves a sixteenth of 240 ticks sounding for 120, and the other 120 are about 67 ms
    // of silence at 112 beats a minute, well clear of the 20 ms gap. E5/t1 and D5/t239 together
    // fill one sixteenth.
    constexpr std::uint32_t kBeat = 960;
    // The velocity-1 G4 after a rest, a one-tick E5 before its D5.
    Part tune = part("March", 6, 73,
                     staccato(notesOf("G4/8!96 | C5/8.!110 C5/16!90 E5/8.!104 G5/16!96 | C6/4!127 G5/8!100 E5/8!96 | "
                                      "F5/8.!100 E5/16!90 D5/8.!96 C5/16!88 | D5/4!110 r/8 G4/8!1 | "
                                      "C5/8.!100 E5/t1!90 D5/t239!100 E5/8.!104 C5/16!92 | G5/4!127 G4/4!64 | "
                                      "C5/8.!1 C5/16!127 E5/8.!100 D5/16!90 | C5/4!110 r/4",
                                      0, 80, kBeat)));
    // These fall on notes' starts: the pickup, the C6 that opens bar 2 at tick 2400, and the
    // sixteenth C5 that closes bar 3 at tick 6000. The pickup of 480 is counted in the last two.
    tune.asides = {0, 480 + 2 * kBeat, 480 + 5 * kBeat + 720};
    p.parts.push_back(tune);
    return p;
}

Piece baroque()
{
    Piece p;
    p.name = "Baroque";
    p.writing = {1, true, false, false};
    p.sharps = 2;
    p.tempo = {{0, 92.0}};
    // The 6 ticks are far less than the shortest note, a sixteenth of 120, so at most two notes
    // sound together. No key follows itself, so none is struck while still held.
    p.parts.push_back(part("Line", 12, 73,
                           overlapping(notesOf("D5/8!80 D4/8!70 F5/8!78 A3/8!66 D6/8!84 D4/8!68 C#6/8!80 E4/8!70 | "
                                               "D6/16!84 E6/16!76 D6/16!74 C#6/16!72 D6/8!80 A4/8!70 F6/8!86 D5/8!72 "
                                               "A6/8!88 F4/8!70 | G6/16!86 A6/16!80 B6/16!82 C#7/16!86 D7/4!92 "
                                               "A5/8!74 F5/8!72 D5/8!70 A3/8!64 | D4/2!70"),
                                       6)));
    return p;
}

}  // namespace music
