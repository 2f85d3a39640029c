/*
 * Turns the text of a tune into timed notes, and a Piece into either the bytes of a MIDI file or a
 * list of timed messages for live playing. Both outputs take a part's events from partEvents and
 * sort them with order, so they agree on what is sent and in which sequence. Events carry absolute
 * ticks until the end: trackChunk turns them into delta times, while liveMessages turns them into
 * seconds through secondsAt and the piece's tempo list.
 */
#include "Score.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace music {

using namespace windbore_host::midibytes;

// Counts semitones with C4 as 60: A4 is 9 + 12 * 5 = 69 and Bb4 is 11 - 1 + 60 = 70. Accidentals
// add up and never change the octave number, so Cb4 is 59. A name with no octave makes stoi throw
// invalid_argument.
int keyOf(const std::string& name)
{
    static constexpr int kSteps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G above C
    if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') {
        throw std::invalid_argument("not a note name: " + name);
    }
    int key = kSteps[name[0] - 'A'];
    std::size_t at = 1;
    for (; at < name.size() && (name[at] == '#' || name[at] == 'b'); ++at) {
        key += name[at] == '#' ? 1 : -1;
    }
    const int octave = std::stoi(name.substr(at));
    return key + 12 * (octave + 1);
}

// Equal temperament from A4, key 69, at 440 Hz; twelve keys up doubles the result.
double frequencyOfKey(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// Reads tokens of the form name/value!velocity, parted by spaces. The velocity parameter holds the
// current velocity: a token with ! changes it for itself and all that follow. Bar lines are
// skipped without checking that a bar adds up.
std::vector<Note> notesOf(const std::string& line, std::uint32_t start, int velocity, std::uint32_t ticksPerBeat)
{
    std::vector<Note> notes;
    std::istringstream tokens(line);
    std::uint32_t tick = start;
    for (std::string token; tokens >> token;) {
        if (token == "|") {
            continue;  // a bar line, for the reader
        }
        const auto slash = token.find('/');
        if (slash == std::string::npos) {
            throw std::invalid_argument("a note without its value: " + token);
        }
        const auto accent = token.find('!');
        if (accent != std::string::npos) {
            velocity = std::stoi(token.substr(accent + 1));
        }
        const std::string value = token.substr(slash + 1, accent == std::string::npos ? std::string::npos : accent - slash - 1);
        const bool dotted = !value.empty() && value.back() == '.';
        // A t gives the length in ticks outright; otherwise the number divides a whole note, so 8
        // at 480 ticks a beat is 1920 / 8 = 240. stoi stops at a trailing dot, which the next line
        // handles: 2. is 960 + 480 = 1440.
        std::uint32_t length = value[0] == 't' ? static_cast<std::uint32_t>(std::stoi(value.substr(1)))
                                               : 4 * ticksPerBeat / static_cast<std::uint32_t>(std::stoi(value));
        length += dotted ? length / 2 : 0;
        const std::string name = token.substr(0, slash);
        if (name != "r") {
            notes.push_back({tick, length, keyOf(name), velocity});
        }
        // Rests move the clock too, which is all they do: a rest at the end of a line leaves no
        // trace in the result.
        tick += length;
    }
    return notes;
}

// Adds up the stretches between tempo changes, cutting the last one off at tick. The list must
// ascend and start at tick 0, since time before its first entry counts as nothing. In the chorale
// bar 3 starts at 10 quarters at 72, 8.33 s, plus 2 at 36, 3.33 s: 11.67 s.
double secondsAt(const Piece& piece, std::uint32_t tick)
{
    double seconds = 0.0;
    for (std::size_t i = 0; i < piece.tempo.size() && piece.tempo[i].tick < tick; ++i) {
        const std::uint32_t end = i + 1 < piece.tempo.size() ? std::min(tick, piece.tempo[i + 1].tick) : tick;
        seconds += (end - piece.tempo[i].tick) * 60.0 / (piece.tempo[i].beatsPerMinute * piece.ticksPerBeat);
    }
    return seconds;
}

namespace {

// An event of a track before it is written: its tick, its place among the events of
// that tick, and its bytes without the delta time.
struct Event {
    std::uint32_t tick;
    int rank;
    // Starts with its status byte in every case; trackChunk leaves that byte out where running
    // status allows.
    Bytes bytes;
};

// At one tick: meta events, then program and controllers, then the notes' ends and
// starts in the order the writing gives.
constexpr int kMetaRank = 0, kControlRank = 1;

// The length goes through ticks because the file format writes lengths and delta times in the same
// variable-length form.
Bytes meta(int type, const Bytes& data)
{
    return Bytes{0xFF, static_cast<std::uint8_t>(type)} + ticks(static_cast<std::uint32_t>(data.size())) + data;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Keeps the low eight bits, so a key signature of one flat, -1, becomes 0xFF, the signed byte the
// format wants.
std::uint8_t byte(int value)
{
    return static_cast<std::uint8_t>(value);
}

// Events are gathered by kind, not by time; trackChunk sorts them before writing.
std::vector<Event> conductorEvents(const Piece& piece)
{
    std::vector<Event> events;
    events.push_back({0, kMetaRank, meta(0x03, text(piece.name))});
    const auto meter = [&](std::uint32_t tick, int beats, int unit) {
        // The format stores the beat unit as a power of two: 4 gives 2 and 8 gives 3.
        int power = 0;
        while ((1 << power) < unit) {
            ++power;
        }
        events.push_back({tick, kMetaRank, meta(0x58, {byte(beats), byte(power), 24, 8})});
    };
    if (piece.pickup > 0) {
        meter(0, static_cast<int>(piece.pickup * piece.beatUnit / (4 * piece.ticksPerBeat)), piece.beatUnit);
    }
    meter(piece.pickup, piece.beatsPerBar, piece.beatUnit);
    events.push_back({0, kMetaRank, meta(0x59, {byte(piece.sharps), 0})});
    for (const TempoChange& t : piece.tempo) {
        // Tempo is stored as whole microseconds a quarter in three bytes: 120 gives 500000, 126
        // gives 476190. secondsAt uses the unrounded tempo, so the two differ by at most half a
        // microsecond a beat.
        events.push_back({t.tick, kMetaRank, meta(0x51, be(static_cast<std::uint32_t>(std::lround(60e6 / t.beatsPerMinute)), 3))});
    }
    return events;
}

std::vector<Event> partEvents(const Piece& piece, const Part& part)
{
    const Writing& w = piece.writing;
    const std::uint8_t ch = byte(part.channel);
    std::vector<Event> events;
    events.push_back({0, kMetaRank, meta(0x03, text(part.name))});
    events.push_back({0, kControlRank, {byte(0xC0 | ch), byte(part.program)}});
    // These defaults go in before the part's own controllers. The sort is stable, so a part's own
    // value at tick 0 comes later and wins.
    events.push_back({0, kControlRank, {byte(0xB0 | ch), 7, 100}});
    events.push_back({0, kControlRank, {byte(0xB0 | ch), 10, 64}});
    events.push_back({0, kControlRank, {byte(0xB0 | ch), 11, 127}});
    for (const Controller& c : part.controllers) {
        events.push_back({c.tick, kControlRank, {byte(0xB0 | ch), byte(c.number), byte(c.value)}});
    }
    for (const std::uint32_t tick : part.asides) {
        events.push_back({tick, kMetaRank, meta(0x06, text("aside"))});
        // Both events of an aside have a status of 0xF0 or above, so they interrupt running status
        // in a file and are left out of live messages.
        events.push_back({tick, kControlRank, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}});  // length-prefixed
    }
    // Matters when one note ends on the tick another starts. For a key struck again without a gap
    // it decides whether the new strike comes before or after the old one's end.
    const int onRank = w.onBeforeOff ? 2 : 3, offRank = w.onBeforeOff ? 3 : 2;
    for (const Note& n : part.notes) {
        events.push_back({n.tick, onRank, {byte(0x90 | ch), byte(n.key), byte(n.velocity)}});
        // A note-on at velocity 0 has the same status byte as a start, so with running status a
        // run of notes needs that byte just once.
        events.push_back({n.tick + n.length, offRank,
                          w.zeroVelocityOff ? Bytes{byte(0x90 | ch), byte(n.key), 0} : Bytes{byte(0x80 | ch), byte(n.key), 64}});
    }
    return events;
}

// Stability matters: events of equal tick and rank keep the order they were added in, such as the
// program before the controllers.
void order(std::vector<Event>& events)
{
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick < b.tick || (a.tick == b.tick && a.rank < b.rank);
    });
}

Bytes trackChunk(std::vector<Event> events, bool runningStatus)
{
    order(events);
    Bytes data;
    std::uint32_t tick = 0;
    std::uint8_t running = 0;
    for (const Event& e : events) {
        // The subtraction is unsigned, so it relies on the sort above to keep ticks from going
        // backwards.
        data = data + ticks(e.tick - tick);
        tick = e.tick;
        const bool channelMessage = e.bytes[0] < 0xF0;
        if (channelMessage && runningStatus && e.bytes[0] == running) {
            data.insert(data.end(), e.bytes.begin() + 1, e.bytes.end());
        } else {
            data = data + e.bytes;
        }
        running = channelMessage ? e.bytes[0] : 0;  // a meta event ends running status
    }
    return chunk("MTrk", data + kEndOfTrack);
}

}  // namespace

Bytes midiFile(const Piece& piece)
{
    std::vector<std::vector<Event>> tracks;
    if (piece.writing.format == 0) {
        if (piece.parts.size() != 1) {
            throw std::invalid_argument("a type 0 file here holds one part");
        }
        std::vector<Event> all = conductorEvents(piece);
        const std::vector<Event> notes = partEvents(piece, piece.parts[0]);
        // The conductor's events go in first, so at tick 0 the piece's name stays ahead of the
        // part's after the stable sort.
        all.insert(all.end(), notes.begin(), notes.end());
        tracks.push_back(all);
    } else {
        tracks.push_back(conductorEvents(piece));
        for (const Part& part : piece.parts) {
            tracks.push_back(partEvents(piece, part));
        }
    }
    // With the conductor's track counted, the two-part chorale has three tracks.
    Bytes file = header(piece.writing.format, static_cast<int>(tracks.size()), piece.ticksPerBeat);
    for (const auto& t : tracks) {
        file = file + trackChunk(t, piece.writing.runningStatus);
    }
    return file;
}

// Gives one part's channel messages, each with its status byte, in the order a file would have
// them. A part index out of range throws from at. Ticks are absolute, so leaving out the meta and
// system exclusive events shifts nothing.
std::vector<TimedMessage> liveMessages(const Piece& piece, std::size_t part)
{
    std::vector<Event> events = partEvents(piece, piece.parts.at(part));
    order(events);
    std::vector<TimedMessage> messages;
    for (const Event& e : events) {
        if (e.bytes[0] < 0xF0) {
            // The size tells a two-byte program change from the three-byte messages; its unused
            // third byte is set to 0.
            messages.push_back({secondsAt(piece, e.tick), byte(e.bytes.size()), e.bytes[0], e.bytes[1],
                                e.bytes.size() > 2 ? e.bytes[2] : std::uint8_t{0}});
        }
    }
    return messages;
}

}  // namespace music
