#include "MidiFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>  // before allegro.h, which uses it without including it
#include <filesystem>
#include <fstream>
#include <memory>
#include <portSMF/allegro.h>
#include <sstream>

#include "MidiTuning.h"

// portSMF's table of attribute names, released at exit, frees with delete what it
// made with new[]: a fault inside the library that AddressSanitizer would report at
// the end of every program that read a MIDI file.
#if defined(__SANITIZE_ADDRESS__)
#define WINDBORE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINDBORE_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef WINDBORE_ADDRESS_SANITIZER
// The AddressSanitizer runtime looks this function up by name at startup; nothing in the program
// calls it, so the attributes keep the symbol emitted and visible.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "alloc_dealloc_mismatch=0";
}
#endif

namespace windbore_host {

namespace {

std::string hexByte(unsigned value)
{
    // The prefix, two digits and the terminator take five characters; the mask below holds the
    // number to two digits.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Does no bounds check: the caller must have made sure that at + count lies within the bytes, and
// count may be at most 4. The bytes 00 00 01 E0 give 480.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

// Walks one track chunk event by event; a fault names the track and the byte offset in the file.
constexpr std::uint64_t kMaxQuantity = 0x0FFFFFFF;  // the largest 4-byte variable-length quantity

// A message the library is not given, at its tick from the track's start.
struct TickedMessage {
    std::uint64_t tick;
    std::vector<std::uint8_t> bytes;
};

struct ScannedTrack {
    std::vector<std::uint8_t> plain;     // for the library
    std::vector<TickedMessage> others;   // pressure, program change, system exclusive
    MidiTrackInfo info;
    std::vector<std::string> warnings;   // what plays otherwise than the file may mean, by byte
};

class TrackScanner {
public:
    TrackScanner(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end, int track)
        : bytes(file), offset(begin), trackEnd(end), trackNumber(track)
    {
    }

    // Checks the track and answers it in the plain form the library is given: notes,
    // controllers, pitch bend and tempo changes, each with its own status, then the
    // end of the track. Every other event is left out, its time carried to the next;
    // pressure, program change and system exclusive are answered beside, at their ticks.
    ScannedTrack scan()
    {
        ScannedTrack track;
        std::vector<std::uint8_t>& plain = track.plain;
        if (trackNumber == 1) {
            // Until a file's first tempo change a beat lasts 500000 us, as MIDI files
            // define it; the library would otherwise take 100 beats a minute. A tempo
            // of the file's own at tick 0 follows this one and replaces it.
            plain = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
        }
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        std::uint8_t lastChannelStatus = 0;  // the last channel message's status, running or not
        const auto keep = [&](std::size_t eventAt, std::initializer_list<std::uint8_t> event) {
            if (!tickEvents.empty() && tick != tickEventsAt) {
                writeTickEvents(plain);
            }
            tickEventsAt = tick;
            tickEvents.push_back({eventAt, event});
        };
        while (offset < trackEnd) {
            tick += quantity("a delta time");
            const std::size_t eventAt = offset;
            std::uint8_t status = byte();
            if (status < 0x80) {
                if (running == 0 && lastChannelStatus != 0) {
                    // A meta or system-exclusive event ends running status, but some
                    // writers carry it on past one: read as they meant it, and say so.
                    running = lastChannelStatus;
                    track.warnings.push_back("track " + std::to_string(trackNumber) + ", byte " +
                                             std::to_string(eventAt) + ": running status " + hexByte(running) +
                                             " carried on past a meta or system-exclusive event");
                }
                if (running == 0) {
                    fail(eventAt, "data byte " + hexByte(status) + " with no status before it");
                }
                status = running;
                --offset;
            }
            if (status < 0xF0) {
                running = lastChannelStatus = status;
                const int count = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                std::uint8_t data[2] = {};
                for (int i = 0; i < count; ++i) {
                    data[i] = byte();
                    if (data[i] > 0x7F) {
                        fail(offset - 1, "data byte " + hexByte(data[i]) + " above 127 in the message with status " +
                                           hexByte(status));
                    }
                }
                const int kind = status & 0xF0;
                if (kind == 0xB0) {
                    noteParameterSelection(status & 0x0F, data[0], data[1], eventAt, track);
                }
                track.info.channels = static_cast<std::uint16_t>(track.info.channels | 1u << (status & 0x0F));
                if (kind == 0x90 && data[1] > 0) {
                    ++track.info.notes;
                }
                if (kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0) {
                    keep(eventAt, {status, data[0], data[1]});
                } else if (kind == 0xA0) {
                    track.others.push_back({tick, {status, data[0], data[1]}});
                } else {
                    track.others.push_back({tick, {status, data[0]}});
                }
            } else if (status == 0xF0) {
                running = 0;
                const std::uint32_t length = quantity("a system-exclusive length");
                const std::size_t dataAt = offset;
                skip(length, "a system-exclusive message");
                std::vector<std::uint8_t> message(std::size_t{length} + 1, 0xF0);
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(dataAt), length, message.begin() + 1);
                checkTuning(message, dataAt);
                track.others.push_back({tick, std::move(message)});
            } else if (status == 0xF7) {
                running = 0;
                skip(quantity("a system-exclusive length"), "a system-exclusive message");
            } else if (status == 0xFF) {
                running = 0;
                const std::uint8_t type = byte();
                const std::uint32_t length = quantity("a meta event's length");
                if (type == 0x03 && track.info.name.empty() && trackEnd - offset >= length) {
                    track.info.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
                }
                if (type == 0x51) {
                    if (length != 3) {
                        fail(eventAt, "a tempo change of " + std::to_string(length) + " bytes (3 expected)");
                    }
                    if (trackEnd - offset >= 3) {
                        const std::uint8_t* t = bytes.data() + offset;
                        if (bigEndian(bytes, offset, 3) == 0) {
                            fail(eventAt, "a tempo of 0 microseconds per beat");
                        }
                        keep(eventAt, {0xFF, 0x51, 0x03, t[0], t[1], t[2]});
                    }
                }
                skip(length, "a meta event");
                if (type == 0x2F) {
                    keep(eventAt, {0xFF, 0x2F, 0x00});
                    writeTickEvents(plain);
                    return track;
                }
            } else {
                fail(eventAt, "status byte " + hexByte(status) + " does not belong in a MIDI file");
            }
        }
        fail(trackEnd, "the track has no end-of-track event");
    }

private:
    struct KeptEvent {
        std::size_t at;  // in the file
        std::vector<std::uint8_t> bytes;
    };

    static bool endsNote(const std::vector<std::uint8_t>& e)
    {
        return (e[0] & 0xF0) == 0x80 || ((e[0] & 0xF0) == 0x90 && e[2] == 0);
    }
    static bool startsNote(const std::vector<std::uint8_t>& e)
    {
        return (e[0] & 0xF0) == 0x90 && e[2] > 0;
    }

    // Writes the events kept at one tick, each with its own status. A note's end that
    // belongs to a note begun at an earlier tick goes first: a notation program may put
    // a repeated key's new note-on before the old note's note-off at the same tick, and
    // the library would pair that note-off with the new note, leaving it no length.
    void writeTickEvents(std::vector<std::uint8_t>& plain)
    {
        if (tickEvents.empty()) {
            return;
        }
        std::vector<KeptEvent> ordered;
        std::array<std::array<int, 128>, 16> endsOfEarlier{};
        for (KeptEvent& e : tickEvents) {
            if (endsNote(e.bytes)) {
                int& ended = endsOfEarlier[e.bytes[0] & 0x0F][e.bytes[1]];
                if (ended < sounding[e.bytes[0] & 0x0F][e.bytes[1]]) {
                    ++ended;
                    ordered.push_back(std::move(e));
                    e.bytes.clear();
                }
            }
        }
        for (KeptEvent& e : tickEvents) {
            if (!e.bytes.empty()) {
                ordered.push_back(std::move(e));
            }
        }
        tickEvents.clear();
        std::uint64_t delta = tickEventsAt - writtenTick;
        if (delta > kMaxQuantity) {
            fail(ordered.front().at, "the time of this event is beyond what a MIDI file can hold");
        }
        for (const KeptEvent& e : ordered) {
            for (int shift = 21; shift > 0; shift -= 7) {
                if (delta >> shift) {
                    plain.push_back(static_cast<std::uint8_t>(0x80 | ((delta >> shift) & 0x7F)));
                }
            }
            plain.push_back(static_cast<std::uint8_t>(delta & 0x7F));
            plain.insert(plain.end(), e.bytes.begin(), e.bytes.end());
            delta = 0;
            if (startsNote(e.bytes) || endsNote(e.bytes)) {
                int& count = sounding[e.bytes[0] & 0x0F][e.bytes[1]];
                count = startsNote(e.bytes) ? count + 1 : std::max(count - 1, 0);
            }
        }
        writtenTick = tickEventsAt;
    }

    std::vector<KeptEvent> tickEvents;  // kept at tickEventsAt, not yet written
    std::uint64_t tickEventsAt = 0, writtenTick = 0;
    std::array<std::array<int, 128>, 16> sounding{};  // notes begun and not yet ended, by channel and key

    // Data entry (CC6, CC38) sets the registered parameter its channel selected last
    // (CC101, CC100); with none selected, or the null one (127, 127), the performer ignores it.
    void noteParameterSelection(int channel, std::uint8_t controller, std::uint8_t value, std::size_t eventAt,
                                ScannedTrack& track)
    {
        Selection& s = selection[static_cast<std::size_t>(channel)];
        if (controller == 101 || controller == 100) {
            (controller == 101 ? s.coarse : s.fine) = value;
        } else if (controller == 99 || controller == 98) {
            s.coarse = s.fine = 0;  // a parameter of another instrument: its data entry is meant for it
        } else if ((controller == 6 || controller == 38) && (s.coarse < 0 || s.fine < 0 || (s.coarse == 127 && s.fine == 127))) {
            track.warnings.push_back("track " + std::to_string(trackNumber) + ", byte " + std::to_string(eventAt) +
                                     ": data entry (CC" + std::to_string(controller) + ") on channel " +
                                     std::to_string(channel + 1) +
                                     " with no registered parameter selected (CC101 and CC100) is ignored");
        }
    }

    struct Selection {
        int coarse = -1, fine = -1;  // the last CC101 and CC100 (an NRPN: 0), -1 before any
    };
    std::array<Selection, 16> selection{};

    // A tuning message cut short or with a wrong checksum refuses the file; its data starts at `dataAt`.
    void checkTuning(const std::vector<std::uint8_t>& message, std::size_t dataAt) const
    {
        performer::KeyTable scratch;
        const performer::TuningSysex result =
            performer::applyTuningSysex(message.data(), static_cast<std::uint32_t>(message.size()), scratch);
        if (result.tuning && result.fault != performer::SysexFault::None) {
            fail(dataAt + result.byte - 1, performer::sysexFaultText(result.fault));
        }
    }

    [[noreturn]] void fail(std::size_t at, const std::string& what) const
    {
        throw MidiError("track " + std::to_string(trackNumber) + ", byte " + std::to_string(at) + ": " + what);
    }

    std::uint8_t byte()
    {
        if (offset >= trackEnd) {
            fail(offset, "the track ends inside an event");
        }
        return bytes[offset++];
    }

    // Reads a variable-length quantity: seven bits per byte, highest first, with the high bit set
    // on all but the last. Four bytes give 28 bits at most, so the value cannot overflow; 83 60
    // gives 3 * 128 + 96 = 480.
    std::uint32_t quantity(const char* what)
    {
        const std::size_t start = offset;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte();
            value = value << 7 | (b & 0x7Fu);
            if (b < 0x80) {
                return value;
            }
        }
        fail(start, std::string(what) + " longer than 4 bytes");
    }

    void skip(std::uint32_t count, const char* what)
    {
        // The count is compared with what is left instead of being added to the offset, so a huge
        // declared length cannot wrap around.
        if (count > trackEnd - offset) {
            fail(offset, std::string(what) + " of " + std::to_string(count) + " bytes runs past the track's end");
        }
        offset += count;
    }

    std::span<const std::uint8_t> bytes;
    std::size_t offset, trackEnd;
    int trackNumber;
};

struct Header {
    int format;
    int tracks;
    std::uint32_t division;
    std::vector<std::uint8_t> standard;  // the header and the tracks in their plain form, for the library
    std::vector<ScannedTrack> scanned;   // what the library is not given, by track
};

// The file's structure: a header chunk, then as many track chunks as it announces
// (other chunks are skipped), each a well-formed list of events.
Header checkStructure(std::span<const std::uint8_t> file)
{
    if (!isMidi(file)) {
        throw MidiError("not a MIDI file: it does not start with \"MThd\"");
    }
    if (file.size() < 14) {
        throw MidiError("truncated: the file ends inside its header");
    }
    const std::uint32_t headerLength = bigEndian(file, 4, 4);
    if (headerLength < 6) {
        throw MidiError("the header chunk is " + std::to_string(headerLength) + " bytes long; a MIDI header has 6");
    }
    if (headerLength > file.size() - 8) {
        throw MidiError("truncated: the header chunk declares " + std::to_string(headerLength) + " bytes");
    }
    const std::uint32_t division = bigEndian(file, 12, 2);
    Header header{static_cast<int>(bigEndian(file, 8, 2)), static_cast<int>(bigEndian(file, 10, 2)), division, {}, {}};
    if (header.format > 1) {
        throw MidiError("type " + std::to_string(header.format) + " MIDI files are not supported; type 0 and 1 are");
    }
    if (header.format == 0 && header.tracks != 1) {
        throw MidiError("a type 0 file has one track; this one announces " + std::to_string(header.tracks));
    }
    if (header.tracks == 0) {
        throw MidiError("the file announces no track");
    }
    if (division & 0x8000u) {
        throw MidiError("times in SMPTE frames are not supported; ticks per beat are");
    }
    if (division == 0) {
        throw MidiError("0 ticks per beat");
    }
    // The library is given a 6-byte header and the track chunks only, in their plain form.
    header.standard.assign(file.begin(), file.begin() + 14);
    header.standard[4] = header.standard[5] = header.standard[6] = 0;
    header.standard[7] = 6;
    std::size_t at = 8 + headerLength;
    for (int found = 0; found < header.tracks;) {
        if (file.size() - at < 8) {
            throw MidiError("truncated: the header announces " + std::to_string(header.tracks) +
                            " tracks, the file ends after " + std::to_string(found));
        }
        const bool isTrack = std::memcmp(file.data() + at, "MTrk", 4) == 0;
        const std::uint32_t length = bigEndian(file, at + 4, 4);
        if (length > file.size() - at - 8) {
            throw MidiError("truncated: " +
                            (isTrack ? "track " + std::to_string(found + 1) : std::string("a chunk")) +
                            " at byte " + std::to_string(at) + " declares " + std::to_string(length) + " bytes, " +
                            std::to_string(file.size() - at - 8) + " remain");
        }
        if (isTrack) {
            ++found;
            ScannedTrack track = TrackScanner(file, at + 8, at + 8 + length, found).scan();
            const std::vector<std::uint8_t> plain = std::move(track.plain);
            track.plain.clear();
            header.scanned.push_back(std::move(track));
            const std::uint32_t size = static_cast<std::uint32_t>(plain.size());
            header.standard.insert(header.standard.end(),
                                   {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(size >> 24),
                                    static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size)});
            header.standard.insert(header.standard.end(), plain.begin(), plain.end());
        }
        at += 8 + length;
    }
    return header;
}

// Undoes the library's scaling. Rounding instead of truncating brings 64/127 back to 64 even when
// the product lands just below it.
int controllerValue(double level)
{
    return static_cast<int>(std::clamp(std::lround(level * 127.0), 0L, 127L));
}

// Maps -1..1 to the 14-bit bend range with 0 at the centre, 8192. A bend of 1 gives 16384, one too
// many for 14 bits, and is clamped to 16383.
int bendValue(double bend)
{
    return static_cast<int>(std::clamp(std::lround(8192.0 + bend * 8192.0), 0L, 16383L));
}

// portSMF names a controller's update "control<number>r", its value scaled to 0..1.
std::optional<int> controllerNumber(const char* attribute)
{
    // Reads at most three digits and then requires exactly "r": "control7r" gives 7, while
    // "controlr" has no digits and "control200r" is above 127, so both give nothing.
    static constexpr char kPrefix[] = "control";
    const std::size_t prefix = sizeof kPrefix - 1;
    if (std::strncmp(attribute, kPrefix, prefix) != 0) {
        return std::nullopt;
    }
    int number = 0;
    std::size_t i = prefix;
    for (; attribute[i] >= '0' && attribute[i] <= '9' && i < prefix + 3; ++i) {
        number = number * 10 + (attribute[i] - '0');
    }
    if (i == prefix || std::strcmp(attribute + i, "r") != 0 || number > 127) {
        return std::nullopt;
    }
    return number;
}

MidiMessage message(double seconds, std::uint8_t status, long channel, int data1, int data2)
{
    return {seconds,
            {static_cast<std::uint8_t>(status | (channel & 0x0F)), static_cast<std::uint8_t>(data1),
             static_cast<std::uint8_t>(data2)}};
}

// Order at equal times: note-offs, then tuning and program changes, then the rest as read.
int rankAtEqualTimes(const MidiMessage& m)
{
    const int kind = m.bytes[0] & 0xF0;
    return kind == 0x80 ? 0 : (m.bytes[0] == 0xF0 || kind == 0xC0) ? 1 : 2;
}

std::string channelList(std::uint16_t channels)
{
    std::string list;
    for (int c = 0; c < 16; ++c) {
        if (channels & 1u << c) {
            list += (list.empty() ? "" : ", ") + std::to_string(c + 1);
        }
    }
    return list;
}

std::string trackName(const MidiTrackInfo& info, int number)
{
    return "track " + std::to_string(number) + (info.name.empty() ? "" : " (\"" + info.name + "\")");
}

void collect(Alg_track& track, MidiSong& song)
{
    for (long i = 0; i < track.length(); ++i) {
        Alg_event_ptr event = track[i];
        const long channel = event->chan;
        if (event->is_note()) {
            const int key = static_cast<int>(std::clamp(event->get_identifier(), 0L, 127L));
            const int velocity = static_cast<int>(std::clamp(std::lround(event->get_loud()), 1L, 127L));
            const double off = event->time + std::max(event->get_duration(), 0.0);
            song.messages.push_back(message(event->time, 0x90, channel, key, velocity));
            song.messages.push_back(message(off, 0x80, channel, key, 0));
        } else if (event->is_update() && event->get_update_type() == 'r') {
            const char* attribute = event->get_attribute();
            const double value = event->get_real_value();
            if (std::strcmp(attribute, "bendr") == 0) {
                const int bend = bendValue(value);
                song.messages.push_back(message(event->time, 0xE0, channel, bend & 0x7F, bend >> 7));
            } else if (const auto number = controllerNumber(attribute)) {
                song.messages.push_back(message(event->time, 0xB0, channel, *number, controllerValue(value)));
            }
        }
    }
}

// When the last note stops sounding: at its note-off, or when the hold pedal (CC64)
// that held it is let go, or at an all-notes-off (CC123; held notes wait for the
// pedal) or all-sound-off (CC120). Keys still sounding at the file's last event are
// named in keysDownAtEnd and released there: a pedal up and an all-notes-off on their channel.
void releaseNotes(MidiSong& song)
{
    struct Channel {
        std::array<bool, 128> down{}, held{};
        bool pedal = false;
    };
    std::array<Channel, 16> channels{};
    double end = 0.0;
    for (const MidiMessage& m : song.messages) {
        if (m.bytes.size() < 3) {
            continue;
        }
        Channel& c = channels[m.bytes[0] & 0x0F];
        const int kind = m.bytes[0] & 0xF0, data1 = m.bytes[1], data2 = m.bytes[2];
        const auto release = [&](int key) {
            if (c.down[key] || c.held[key]) {
                end = std::max(end, m.seconds);
            }
            c.down[key] = c.held[key] = false;
        };
        if (kind == 0x90 && data2 > 0) {
            c.down[data1] = true;
            c.held[data1] = false;
        } else if (kind == 0x80 || kind == 0x90) {
            if (c.pedal && c.down[data1]) {
                c.down[data1] = false;
                c.held[data1] = true;
            } else {
                release(data1);
            }
        } else if (kind == 0xB0 && (data1 == 64 || data1 == 121 || data1 == 120 || data1 == 123)) {
            const bool pedalUp = (data1 == 64 && data2 < 64) || data1 == 121 || data1 == 120;
            for (int key = 0; key < 128; ++key) {
                if (data1 == 123 && c.pedal && c.down[key]) {
                    c.down[key] = false;
                    c.held[key] = true;
                } else if (data1 == 123 || data1 == 120 || (pedalUp && c.held[key])) {
                    release(key);
                }
            }
            c.pedal = data1 == 64 ? data2 >= 64 : data1 == 123 ? c.pedal : false;
        }
    }
    const double last = song.messages.empty() ? 0.0 : song.messages.back().seconds;
    for (std::size_t ch = 0; ch < channels.size(); ++ch) {
        bool sounding = false;
        for (int key = 0; key < 128; ++key) {
            if (channels[ch].down[key] || channels[ch].held[key]) {
                song.keysDownAtEnd.push_back(key);
                sounding = true;
            }
        }
        if (sounding) {
            const auto status = static_cast<std::uint8_t>(0xB0 | ch);
            song.messages.push_back({last, {status, 64, 0}});
            song.messages.push_back({last, {status, 123, 0}});
            end = last;
        }
    }
    song.lastRelease = end;
}

}  // namespace

bool isMidi(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0;
}

// Answers false, without throwing, for a file that cannot be opened or has fewer than four bytes.
bool isMidiFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::memcmp(magic, "MThd", 4) == 0;
}

MidiSong parseMidi(std::span<const std::uint8_t> bytes, std::optional<int> track)
{
    if (bytes.size() > kMaxMidiFileBytes) {
        throw MidiError("the file is " + std::to_string(bytes.size()) + " bytes, more than the " +
                        std::to_string(kMaxMidiFileBytes) + " a MIDI file may have here");
    }
    const Header header = checkStructure(bytes);
    if (track && (*track < 1 || *track > header.tracks)) {
        throw MidiError("there is no track " + std::to_string(*track) + "; the file has " +
                        std::to_string(header.tracks) + (header.tracks == 1 ? " track" : " tracks, 1 to " +
                                                                                  std::to_string(header.tracks)));
    }
    std::istringstream in(std::string(header.standard.begin(), header.standard.end()));
    Alg_seq seq(in, true);
    if (seq.get_read_error() != alg_no_error || seq.tracks() != header.tracks) {
        throw MidiError("the MIDI reader could not read the file");
    }
    MidiSong song;
    song.format = header.format;
    song.tracks = header.tracks;
    for (std::size_t t = 0; t < header.scanned.size(); ++t) {
        song.trackInfo.push_back(header.scanned[t].info);
        if (!track || *track == static_cast<int>(t + 1)) {
            song.warnings.insert(song.warnings.end(), header.scanned[t].warnings.begin(),
                                 header.scanned[t].warnings.end());
        }
    }
    // A track of tempo and names only plays nothing: the tracks with notes are the ones meant.
    if (track && song.trackInfo[static_cast<std::size_t>(*track - 1)].channels == 0) {
        std::string withNotes;
        for (std::size_t t = 0; t < song.trackInfo.size(); ++t) {
            if (song.trackInfo[t].notes > 0) {
                withNotes += (withNotes.empty() ? "" : ", ") + trackName(song.trackInfo[t], static_cast<int>(t + 1));
            }
        }
        if (!withNotes.empty()) {
            throw MidiError(trackName(song.trackInfo[static_cast<std::size_t>(*track - 1)], *track) +
                            " holds no notes; the notes are in " + withNotes);
        }
    }
    Alg_time_map* tempo = seq.get_time_map();
    for (std::size_t t = 0; t < header.scanned.size(); ++t) {
        if (!track || *track == static_cast<int>(t + 1)) {
            for (const TickedMessage& m : header.scanned[t].others) {
                song.messages.push_back(
                    {tempo->beat_to_time(static_cast<double>(m.tick) / header.division), m.bytes});
            }
        }
    }
    seq.convert_to_seconds();
    for (int t = 0; t < seq.tracks(); ++t) {
        if (!track || *track == t + 1) {
            collect(*seq.track(t), song);
        }
    }
    for (const MidiMessage& m : song.messages) {
        if (!std::isfinite(m.seconds) || m.seconds < 0.0) {
            throw MidiError("an event falls at an impossible time");
        }
    }
    // At equal times a note-off comes first, so a key struck again sounds again, and a
    // tuning before the notes it tunes.
    std::stable_sort(song.messages.begin(), song.messages.end(), [](const MidiMessage& a, const MidiMessage& b) {
        return a.seconds < b.seconds || (a.seconds == b.seconds && rankAtEqualTimes(a) < rankAtEqualTimes(b));
    });
    releaseNotes(song);
    return song;
}

MidiSong readMidiFile(const std::string& path, std::optional<int> track)
{
    // On some platforms a folder opens as a stream without an error, so it is caught by name
    // first.
    if (std::filesystem::is_directory(path)) {
        throw MidiError("cannot read MIDI file " + path + ": it is a folder");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw MidiError("cannot read MIDI file " + path + ": " + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    char chunk[65536];
    // The last read usually falls short and fails, yet gcount still tells how many bytes arrived;
    // the loop ends when a read brings none.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        // Stops as soon as the limit is passed, so a huge file is not held in memory; parseMidi
        // then refuses the bytes.
        if (bytes.size() > kMaxMidiFileBytes) {
            break;
        }
    }
    try {
        MidiSong song = parseMidi(bytes, track);
        song.origin = path;
        return song;
    } catch (const MidiError& error) {
        throw MidiError(path + ": " + error.what());
    }
}

std::string trackListing(const MidiSong& song)
{
    std::string out;
    for (std::size_t t = 0; t < song.trackInfo.size(); ++t) {
        const MidiTrackInfo& info = song.trackInfo[t];
        out += "track " + std::to_string(t + 1) + ": " + (info.name.empty() ? "(no name)" : "\"" + info.name + "\"") +
               ", " + std::to_string(info.notes) + (info.notes == 1 ? " note" : " notes");
        out += info.channels == 0 ? ", no channel messages\n" : ", channels " + channelList(info.channels) + "\n";
    }
    return out;
}

std::uint64_t midiFrame(double seconds, double sampleRate)
{
    // A file's times may lie far beyond any render: they stay beyond it, never wrap.
    const double frame = std::round(seconds * sampleRate);
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. Half a second at 44100 gives 22050; negative times and NaN give 0.
    return frame >= 0x1p64 ? UINT64_MAX : frame > 0.0 ? static_cast<std::uint64_t>(frame) : 0;
}

}  // namespace windbore_host
