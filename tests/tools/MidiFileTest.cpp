// MIDI files assembled byte by byte here: times through the tempo map, tracks merged
// or chosen, controllers and bend as played, and every corrupt form refused with
// the place and the fault.
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Codec.h"
#include "MidiBytes.h"
#include "MidiFile.h"
#include "SongPlan.h"

namespace windbore_host {
namespace {

using namespace midibytes;
// Its leading 0x00 is a delta time, so appending it makes a whole event. Tracks below need it
// last, because a track without an end-of-track event is itself one of the refused cases.
const Bytes& kEnd = kEndOfTrack;

// Type 1, 480 ticks per beat. Track 1: 120 beats per minute, 240 from beat 2 (1.0 s).
// Track 2: A4 for a beat, C5 for a beat, then at 1.0 s CC1 64, bend 12288 and E5 for a
// beat at the new tempo (0.25 s). Track 3: hold at 0, CC2 50 on channel 2 at tick 100.
Bytes typeOneFile()
{
    // Events build up a running tick count: 0x87 0x40 is 7 x 128 + 64 = 960 ticks, two beats of
    // 480, so the second tempo takes effect at 2 x 0.5 s = 1.0 s.
    const Bytes conductor = Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20} +       // 500000 us per beat
                            Bytes{0x87, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90} + kEnd;  // 960 ticks: 250000
    // 0x83 0x60 is 3 x 128 + 96 = 480 ticks, one beat. Bend bytes come low half first: 0x00, 0x60
    // is 96 x 128 + 0 = 12288. The last note-off carries velocity 64 on purpose: the parsed
    // message is expected with 0 there. Changing the length of this track or the conductor's
    // shifts the numbers in the truncation faults further down.
    const Bytes melody = Bytes{0x00, 0x90, 69, 100, 0x83, 0x60, 0x80, 69, 0, 0x00, 0x90, 72, 80, 0x83, 0x60, 0x80, 72, 0,
                               0x00, 0xB0, 1, 64, 0x00, 0xE0, 0x00, 0x60, 0x00, 0x90, 76, 90, 0x83, 0x60, 0x80, 76, 64} +
                         kEnd;
    const Bytes controls = Bytes{0x00, 0xB0, 64, 127, 0x64, 0xB1, 2, 50} + kEnd;
    return header(1, 3, 480) + chunk("MTrk", conductor) + chunk("MTrk", melody) + chunk("MTrk", controls);
}

// One message as it should come out of the parser: its time from the start of the song, and its
// status byte followed by its data bytes.
struct Expected {
    double seconds;
    Bytes bytes;
};

void expectMessages(const MidiSong& song, const std::vector<Expected>& expected)
{
    ASSERT_EQ(song.messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(song.messages[i].seconds, expected[i].seconds, 1e-9);
        EXPECT_EQ(song.messages[i].bytes, expected[i].bytes);
    }
}

TEST(MidiFile, TypeOneTracksMergeThroughTheTempoMap)
{
    const MidiSong song = parseMidi(typeOneFile());
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.tracks, 3);
    // Tick 100 at 120 beats per minute: 100 / 480 x 0.5 s. At equal times note-offs first.
    expectMessages(song, {{0.0, {0x90, 69, 100}},
                          {0.0, {0xB0, 64, 127}},
                          {100.0 / 480.0 * 0.5, {0xB1, 2, 50}},
                          {0.5, {0x80, 69, 0}},
                          {0.5, {0x90, 72, 80}},
                          {1.0, {0x80, 72, 0}},
                          {1.0, {0xB0, 1, 64}},
                          {1.0, {0xE0, 0x00, 0x60}},
                          {1.0, {0x90, 76, 90}},
                          {1.25, {0x80, 76, 0}},
                          // The hold pedal is never let go: the three keys are released at the end.
                          {1.25, {0xB0, 64, 0}},
                          {1.25, {0xB0, 123, 0}}});
    EXPECT_NEAR(song.lastRelease, 1.25, 1e-9);
    EXPECT_EQ(song.keysDownAtEnd, (std::vector<int>{69, 72, 76}));
}

// When the last note stops sounding, by hand from each file's events (480 ticks per
// beat at 120 beats per minute: a beat is 0.5 s, 0x83 0x60 a beat's delta).
TEST(MidiFile, TheLastNoteEndsWhenItsKeyAndThePedalHoldingItAreLetGo)
{
    const Bytes beat = {0x83, 0x60};
    const struct {
        const char* what;
        Bytes events;
        double lastRelease;
        std::vector<int> keysDownAtEnd;
    } cases[] = {
        {"a note-off", Bytes{0x00, 0x90, 60, 100} + beat + Bytes{0x80, 60, 0}, 0.5, {}},
        {"a note-off under the pedal, the pedal up two beats later",
         Bytes{0x00, 0xB0, 64, 127, 0x00, 0x90, 60, 100} + beat + Bytes{0x80, 60, 0, 0x87, 0x40, 0xB0, 64, 0},
         1.5, {}},
        {"the pedal up before the note-off",
         Bytes{0x00, 0xB0, 64, 127, 0x00, 0x90, 60, 100} + beat + Bytes{0xB0, 64, 0} + beat + Bytes{0x80, 60, 0}, 1.0, {}},
        {"all notes off under the pedal waits for the pedal",
         Bytes{0x00, 0xB0, 64, 127, 0x00, 0x90, 60, 100} + beat + Bytes{0xB0, 123, 0} + beat + Bytes{0xB0, 64, 0} +
             beat + Bytes{0x80, 60, 0},
         1.0, {}},
        {"all sound off ends it at once",
         Bytes{0x00, 0xB0, 64, 127, 0x00, 0x90, 60, 100} + beat + Bytes{0xB0, 120, 0} + beat + Bytes{0xB0, 64, 0}, 0.5,
         {}},
        {"the pedal never let go, a later controller last",
         Bytes{0x00, 0xB0, 64, 127, 0x00, 0x90, 60, 100} + beat + Bytes{0x80, 60, 0} + beat + Bytes{0xB0, 1, 10}, 1.0,
         {60}},
    };
    for (const auto& c : cases) {
        const MidiSong song = parseMidi(header(0, 1, 480) + chunk("MTrk", c.events + kEnd));
        EXPECT_NEAR(song.lastRelease, c.lastRelease, 1e-9) << c.what;
        EXPECT_EQ(song.keysDownAtEnd, c.keysDownAtEnd) << c.what;
        if (!c.keysDownAtEnd.empty()) {
            ASSERT_GE(song.messages.size(), 2u);
            EXPECT_EQ(song.messages.back().bytes, (Bytes{0xB0, 123, 0})) << c.what;
            EXPECT_NEAR(song.messages.back().seconds, c.lastRelease, 1e-9) << c.what;
        }
    }
}

// A key struck again where its note ends (as notation programs write repeats) is two
// notes a beat each, whichever of the note-off and the new note-on the file puts first
// at that tick, and in whichever form it ends a note (0x80, or 0x90 at velocity 0 under
// running status).
TEST(MidiFile, ARepeatedKeyIsTwoNotesInEitherOrderAtTheTick)
{
    const Bytes beat = {0x83, 0x60};
    const std::vector<Expected> twoBeats = {
        {0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}, {0.5, {0x90, 60, 90}}, {1.0, {0x80, 60, 0}}};
    const struct {
        const char* what;
        Bytes events;
        std::vector<Expected> expected;
    } cases[] = {
        {"note-off first", Bytes{0x00, 0x90, 60, 100} + beat + Bytes{0x80, 60, 64, 0x00, 0x90, 60, 90} + beat +
                               Bytes{0x80, 60, 64},
         twoBeats},
        {"note-on first", Bytes{0x00, 0x90, 60, 100} + beat + Bytes{0x90, 60, 90, 0x00, 0x80, 60, 64} + beat +
                              Bytes{0x80, 60, 64},
         twoBeats},
        {"note-on first, velocity 0 under running status",
         Bytes{0x00, 0x90, 60, 100} + beat + Bytes{60, 90, 0x00, 60, 0} + beat + Bytes{60, 0}, twoBeats},
        {"on another channel the note-off ends its own channel's key",
         Bytes{0x00, 0x90, 60, 100} + beat + Bytes{0x91, 60, 90, 0x00, 0x80, 60, 64} + beat + Bytes{0x81, 60, 64},
         {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}, {0.5, {0x91, 60, 90}}, {1.0, {0x81, 60, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectMessages(parseMidi(header(0, 1, 480) + chunk("MTrk", c.events + kEnd)), c.expected);
    }
}

// Running status carried on past a tempo change (a meta event, which ends it) is read
// as the writer meant it, with a warning naming the place.
TEST(MidiFile, RunningStatusCarriedPastAMetaEventPlaysWithAWarning)
{
    const Bytes beat = {0x83, 0x60};
    const MidiSong song = parseMidi(header(0, 1, 480) +
                                    chunk("MTrk", Bytes{0x00, 0x90, 60, 100} + beat + Bytes{60, 0} + tempo(0, 250000) +
                                                      Bytes{0x00, 62, 90} + beat + Bytes{62, 0} + kEnd));
    expectMessages(song, {{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}, {0.5, {0x90, 62, 90}}, {0.75, {0x80, 62, 0}}});
    // The track's events start at byte 22 (a 14-byte header, 8 of the chunk's); 16 bytes on, after
    // the first note, its end and the tempo change's 7 bytes, the delta 0 and the data byte 62.
    ASSERT_EQ(song.warnings.size(), 1u);
    EXPECT_EQ(song.warnings[0], "track 1, byte 38: running status 0x90 carried on past a meta or system-exclusive event");
}

TEST(MidiFile, OneTrackChosen)
{
    const MidiSong song = parseMidi(typeOneFile(), 3);
    expectMessages(song, {{0.0, {0xB0, 64, 127}}, {100.0 / 480.0 * 0.5, {0xB1, 2, 50}}});
    EXPECT_EQ(song.lastRelease, 0.0);
    // The tempo map of track 1 holds for track 2 alone too.
    EXPECT_NEAR(parseMidi(typeOneFile(), 2).lastRelease, 1.25, 1e-9);
    for (const int track : {0, 4}) {
        try {
            parseMidi(typeOneFile(), track);
            ADD_FAILURE() << "track " << track << " accepted";
        } catch (const MidiError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "there is no track " + std::to_string(track) + "; the file has 3 tracks, 1 to 3");
        }
    }
}

TEST(MidiFile, TypeZeroAndForeignChunks)
{
    // 96 ticks per beat at 100 beats per minute (600000 us, its own tempo at tick 0): a beat is 0.6 s. A chunk
    // of an unknown kind before the track is skipped.
    const Bytes track = Bytes{0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x00, 0x91, 57, 127, 0x60, 0x91, 57, 0} + kEnd;
    // The foreign chunk holds 3 bytes, an odd length, and the next chunk follows with no padding.
    // A note-on with velocity 0 is expected back as a note-off: 0x91, 57, 0 becomes 0x81, 57, 0,
    // with the channel kept.
    const MidiSong song = parseMidi(header(0, 1, 96) + chunk("XFIH", {1, 2, 3}) + chunk("MTrk", track));
    EXPECT_EQ(song.format, 0);
    expectMessages(song, {{0.0, {0x91, 57, 127}}, {0.6, {0x81, 57, 0}}});
}

TEST(MidiFile, BeforeTheFirstTempoChangeABeatIsHalfASecond)
{
    // No tempo at all: 120 beats a minute, so 480 ticks of a 480-tick beat are 0.5 s.
    const Bytes plain = Bytes{0x00, 0x90, 69, 100, 0x83, 0x60, 0x80, 69, 0} + kEnd;
    expectMessages(parseMidi(header(0, 1, 480) + chunk("MTrk", plain)), {{0.0, {0x90, 69, 100}}, {0.5, {0x80, 69, 0}}});
    // The first tempo change at tick 960 (1.0 s), to 250000 us a beat: a beat after it is 0.25 s.
    const Bytes conductor = Bytes{0x87, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90} + kEnd;
    const Bytes melody =
        Bytes{0x00, 0x90, 69, 100, 0x87, 0x40, 0x80, 69, 0, 0x00, 0x90, 72, 100, 0x83, 0x60, 0x80, 72, 0} + kEnd;
    expectMessages(parseMidi(header(1, 2, 480) + chunk("MTrk", conductor) + chunk("MTrk", melody)),
                   {{0.0, {0x90, 69, 100}}, {1.0, {0x80, 69, 0}}, {1.0, {0x90, 72, 100}}, {1.25, {0x80, 72, 0}}});
}

TEST(MidiFile, AMomentFallsOnTheNearestFrame)
{
    EXPECT_EQ(midiFrame(0.5, 44100.0), 22050u);
    // 2.4 and 2.6 frames lie on either side of the half, so cutting off the fraction would give 2
    // for both and fail the next line.
    EXPECT_EQ(midiFrame(2.4 / 48000.0, 48000.0), 2u);
    EXPECT_EQ(midiFrame(2.6 / 48000.0, 48000.0), 3u);
    EXPECT_EQ(midiFrame(0.0, 96000.0), 0u);
    // Far beyond any render it stays beyond, rather than wrapping to an early frame.
    EXPECT_EQ(midiFrame(1e30, 44100.0), UINT64_MAX);
}

TEST(MidiFile, CorruptFilesAreRefusedWithThePlaceAndTheFault)
{
    // Track data starts at byte 22: 14 of header, 8 of the track chunk's own header.
    const auto one = [](const Bytes& data) { return header(1, 1, 480) + chunk("MTrk", data); };
    // Cut to 60 bytes in one case below. Track 1 takes bytes 14 to 40 (8 + 19), so track 2 starts
    // at 41; its 8-byte header ends at 48, leaving 60 - 49 = 11 of the 39 bytes declared.
    const Bytes good = typeOneFile();
    struct Case {
        const char* name;
        Bytes file;
        std::string fault;
    };
    // Positions count from 0 over the whole file. With one(), byte 22 is the first delta time and
    // 23 the status, so in the data byte case 0x80 sits at 25. An overlong meta or
    // system-exclusive event is placed at the start of its data, a wrong tempo at its 0xFF. The
    // texts are compared whole, so rewording a fault means changing it here too.
    const std::vector<Case> cases = {
        {"another kind of file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, "not a MIDI file: it does not start with \"MThd\""},
        {"cut inside the header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "truncated: the file ends inside its header"},
        {"short header chunk", Bytes{'M', 'T', 'h', 'd'} + be(4, 4) + be(1, 2) + be(1, 2) + be(480, 2) + chunk("MTrk", kEnd),
         "the header chunk is 4 bytes long; a MIDI header has 6"},
        {"type 2", header(2, 1, 480) + chunk("MTrk", kEnd), "type 2 MIDI files are not supported; type 0 and 1 are"},
        {"type 0 with two tracks", header(0, 2, 480) + chunk("MTrk", kEnd) + chunk("MTrk", kEnd),
         "a type 0 file has one track; this one announces 2"},
        {"no track", header(1, 0, 480), "the file announces no track"},
        {"SMPTE times", header(1, 1, 0xE728) + chunk("MTrk", kEnd), "times in SMPTE frames are not supported; ticks per beat are"},
        {"no ticks per beat", header(1, 1, 0) + chunk("MTrk", kEnd), "0 ticks per beat"},
        {"a track missing", header(1, 3, 480) + chunk("MTrk", kEnd) + chunk("MTrk", kEnd),
         "truncated: the header announces 3 tracks, the file ends after 2"},
        {"cut inside a track", Bytes(good.begin(), good.begin() + 60), "truncated: track 2 at byte 41 declares 39 bytes, 11 remain"},
        {"data byte above 127", one(Bytes{0x00, 0x90, 0x45, 0x80} + kEnd),
         "track 1, byte 25: data byte 0x80 above 127 in the message with status 0x90"},
        {"running status with no status", one(Bytes{0x00, 0x45, 0x64} + kEnd), "track 1, byte 23: data byte 0x45 with no status before it"},
        {"delta time of five bytes", one(Bytes{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x45, 0x64} + kEnd),
         "track 1, byte 22: a delta time longer than 4 bytes"},
        {"no end of track", one(Bytes{0x00, 0x90, 0x45, 0x64}), "track 1, byte 26: the track has no end-of-track event"},
        {"event cut by the track's end", one(Bytes{0x00, 0x90, 0x45}), "track 1, byte 25: the track ends inside an event"},
        {"meta event past the end", one(Bytes{0x00, 0xFF, 0x01, 0x10, 'a'}),
         "track 1, byte 26: a meta event of 16 bytes runs past the track's end"},
        {"tempo of two bytes", one(Bytes{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1} + kEnd),
         "track 1, byte 23: a tempo change of 2 bytes (3 expected)"},
        {"tempo of zero", one(Bytes{0x00, 0xFF, 0x51, 0x03, 0, 0, 0} + kEnd), "track 1, byte 23: a tempo of 0 microseconds per beat"},
        {"system-exclusive past the end", one(Bytes{0x00, 0xF0, 0x05, 0x01, 0xF7}),
         "track 1, byte 25: a system-exclusive message of 5 bytes runs past the track's end"},
        {"a real-time status", one(Bytes{0x00, 0xF8} + kEnd), "track 1, byte 23: status byte 0xF8 does not belong in a MIDI file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseMidi(c.file);
            // Reached only when parseMidi returns; without it an accepted file would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const MidiError& error) {
            EXPECT_EQ(std::string(error.what()), c.fault);
        }
    }
}

TEST(MidiFile, AFileIsKnownByItsContentAndNamedInItsFaults)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("windbore-midi-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto write = [&](const char* name, const Bytes& bytes) {
        const fs::path path = folder / name;
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before its path is handed back to be read.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path.string();
    };
    const Bytes file = typeOneFile();
    // The extensions mislead on purpose: MIDI data under .json must be recognised, braces under
    // .mid must not.
    const std::string song = write("song.json", file);
    const std::string cut = write("cut.mid", Bytes(file.begin(), file.begin() + 60));
    EXPECT_TRUE(isMidiFile(song));
    EXPECT_FALSE(isMidiFile(write("patch.mid", Bytes{'{', '}'})));
    EXPECT_EQ(readMidiFile(song).origin, song);
    try {
        readMidiFile(cut);
        ADD_FAILURE() << "accepted";
    } catch (const MidiError& error) {
        // The same fault parseMidi gives for these 60 bytes, with the path put in front.
        EXPECT_EQ(std::string(error.what()), cut + ": truncated: track 2 at byte 41 declares 39 bytes, 11 remain");
    }
    const std::string missing = (folder / "missing.mid").string();
    // The inner catch checks the text, then throws again so that EXPECT_THROW still sees the
    // exception and checks its type.
    EXPECT_THROW(
        {
            try {
                readMidiFile(missing);
            } catch (const MidiError& error) {
                EXPECT_EQ(std::string(error.what()), "cannot read MIDI file " + missing + ": No such file or directory");
                throw;
            }
        },
        MidiError);
    // EXPECT checks carry on after a failure, so the folder is removed even when one of them
    // fails.
    fs::remove_all(folder);
}

// A song crosses to the bridge's process with every value to the bit (a tuned key,
// a cutoff stream, a system-exclusive message, a setting), and the bridge knows it
// for a song; every cut of its form, and a byte after it, is refused.
TEST(SongForm, KeepsEveryValueAndRefusesEveryCut)
{
    song::SongPlan plan;
    plan.sampleRate = 44100.0;
    plan.frames = 3;
    plan.blockSize = 37;
    plan.controls = {{static_cast<std::uint8_t>(performer::Control::OutputGain), -7.25},
                     {static_cast<std::uint8_t>(performer::Control::Legato), 2.0}};
    plan.breathCurve = {{0.0, 0.1}, {1.0 / 3.0, 0.5}};
    performer::KeyTable keys = performer::KeyTable::equalTemperament();
    keys.hz[60] = 261.6255653005986 * 1.0000001;
    keys.mapped[61] = false;
    plan.keys = keys;
    plan.lpCutoff = {0.3f, 0.29999998f, -0.0f};
    plan.events = {{0, {0x90, 69, 100}}, {1, {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0xF7}}, {2, {}, 2, 0.45f}};
    const std::vector<std::uint8_t> form = song::encodeSong(plan);
    EXPECT_EQ(harness::bridgeRequestOf(form), harness::BridgeRequest::PlaySong);
    const song::SongPlan back = song::decodeSong(form);
    EXPECT_EQ(back.sampleRate, plan.sampleRate);
    EXPECT_EQ(back.frames, plan.frames);
    EXPECT_EQ(back.blockSize, plan.blockSize);
    EXPECT_EQ(back.controls, plan.controls);
    ASSERT_EQ(back.breathCurve.size(), 2u);
    EXPECT_EQ(back.breathCurve[1].in, plan.breathCurve[1].in);
    EXPECT_EQ(back.breathCurve[1].out, plan.breathCurve[1].out);
    EXPECT_TRUE(back.keys && *back.keys == keys);
    ASSERT_EQ(back.lpCutoff.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back.lpCutoff[i]), std::bit_cast<std::uint32_t>(plan.lpCutoff[i]));
    }
    ASSERT_EQ(back.events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.events[i].frame, plan.events[i].frame);
        EXPECT_EQ(back.events[i].midi, plan.events[i].midi);
        EXPECT_EQ(back.events[i].setting, plan.events[i].setting);
        EXPECT_EQ(back.events[i].value, plan.events[i].value);
    }
    for (std::size_t cut = 0; cut < form.size(); ++cut) {
        EXPECT_THROW(song::decodeSong({form.data(), cut}), harness::CodecError) << cut;
    }
    std::vector<std::uint8_t> longer = form;
    longer.push_back(0);
    EXPECT_THROW(song::decodeSong(longer), harness::CodecError);
}

}  // namespace
// A repeat struck while its key still sounds comes a tongue early (20 ms, or two periods
// of a low note, at most a quarter of the note before), the note before ending with
// it, and carries how early it comes, so the performer's dip lasts until its time; a
// repeat after the release, another key, and slurred repeats keep their frames.
// At 48 kHz: 20 ms is 960 frames; two periods of 40 Hz are 2400, of E1 (41.2034 Hz) 2329.9, 2330.
TEST(SongRepeats, TongueAheadOfTheirNoteOns)
{
    using Timed = std::pair<std::uint32_t, Bytes>;
    const Bytes on69{0x90, 69, 100}, off69{0x80, 69, 0}, on28{0x90, 28, 100}, off28{0x80, 28, 0};
    const Bytes on71{0x90, 71, 100}, pedal{0xB0, 68, 127}, zero69{0x90, 69, 0};
    performer::KeyTable low = performer::KeyTable::equalTemperament();
    low.hz[69] = 40.0;
    struct Case {
        const char* what;
        std::vector<Timed> given, expected;
        bool repeatsSlur = false;
        std::optional<performer::KeyTable> keys = std::nullopt;
    };
    const Case cases[] = {
        {"no gap", {{0, on69}, {24000, off69}, {24000, on69}, {48000, off69}},
         {{0, on69}, {23040, off69}, {23040, on69}, {48000, off69}}},
        {"struck before the note-off", {{0, on69}, {24000, on69}, {24000, zero69}, {48000, off69}},
         {{0, on69}, {23040, on69}, {23040, zero69}, {48000, off69}}},
        {"a low key's periods", {{0, on28}, {24000, off28}, {24000, on28}}, {{0, on28}, {21670, off28}, {21670, on28}}},
        {"a retuned key's periods", {{0, on69}, {24000, off69}, {24000, on69}}, {{0, on69}, {21600, off69}, {21600, on69}},
         false, low},
        {"a short note's quarter", {{0, on69}, {960, off69}, {960, on69}}, {{0, on69}, {720, off69}, {720, on69}}},
        {"a gap in the release", {{0, on69}, {22800, off69}, {24000, on69}}, {{0, on69}, {22800, off69}, {23040, on69}}},
        {"a gap past the release", {{0, on69}, {19200, off69}, {24000, on69}}, {{0, on69}, {19200, off69}, {24000, on69}}},
        {"another key", {{0, on69}, {24000, off69}, {24000, on71}}, {{0, on69}, {24000, off69}, {24000, on71}}},
        {"CC68 held", {{0, pedal}, {0, on69}, {24000, off69}, {24000, on69}},
         {{0, pedal}, {0, on69}, {24000, off69}, {24000, on69}}},
        {"legato on repeats", {{0, on69}, {24000, off69}, {24000, on69}}, {{0, on69}, {24000, off69}, {24000, on69}}, true},
    };
    for (const Case& c : cases) {
        song::SongPlan plan;
        plan.sampleRate = 48000.0;
        plan.keys = c.keys;
        if (c.repeatsSlur) {
            plan.controls = {{static_cast<std::uint8_t>(performer::Control::Legato), 2.0}};
        }
        for (const auto& [frame, bytes] : c.given) {
            plan.events.push_back({frame, bytes});
        }
        std::vector<Timed> played;
        std::vector<double> leads;  // of the note-ons, in frames
        for (const song::SongEvent& event : song::tonguedAhead(plan)) {
            played.emplace_back(event.frame, event.midi);
            if (event.midi[0] == 0x90 && event.midi[2] > 0) {
                leads.push_back(event.tongueLead * plan.sampleRate);
            }
        }
        EXPECT_EQ(played, c.expected) << c.what;
        std::vector<std::uint32_t> givenOns, playedOns;
        for (const auto& [frame, bytes] : c.given) {
            if (bytes[0] == 0x90 && bytes[2] > 0) {
                givenOns.push_back(frame);
            }
        }
        for (const auto& [frame, bytes] : c.expected) {
            if (bytes[0] == 0x90 && bytes[2] > 0) {
                playedOns.push_back(frame);
            }
        }
        ASSERT_EQ(leads.size(), givenOns.size()) << c.what;
        for (std::size_t i = 0; i < leads.size(); ++i) {
            EXPECT_NEAR(leads[i], static_cast<double>(givenOns[i] - playedOns[i]), 1e-6) << c.what << ", note-on " << i;
        }
    }
}

}  // namespace windbore_host
