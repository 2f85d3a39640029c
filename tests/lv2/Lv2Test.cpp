// The LV2 instrument as hosts see it: lilv finds it with its ports and presets, a
// lilv host plays MIDI phrases through it block by block, and the result is
// checked against the command-line host's render of the same phrase as a MIDI
// file, against itself at other block sizes, and by an independent pitch tracker.
#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "AudioFile.h"
#include "CountingAllocator.h"
#include "JackPlayer.h"
#include "LilvHost.h"
#include "MidiBytes.h"
#include "PitchMeter.h"
#include "ChildProcess.h"
#include "NineteenTones.h"
#include "Controls.h"
#include "Decimator.h"
#include "x87.h"

namespace fs = std::filesystem;
using namespace lv2test;

namespace {

constexpr char kUri[] = "urn:windbore:voice";
constexpr double kRate = 48000.0;
// The frames the instrument's sound leaves after its events at kRate: the decimator's
// delay (instrument_decimator_test measures it), which windbore-host's render takes out.
const std::uint32_t kLatency = instrument::oversamplingFor(kRate).delayFrames;
// At 120 beats a minute and 480 ticks a beat, one tick lasts 1/960 s: 50 frames at 48 kHz.
constexpr std::uint32_t kDivision = 480;
constexpr std::uint32_t kFramesPerTick = 50;

// Allocations made inside the plug-in's run() calls, summed.
struct AllocationCounter : RunWrapper {
    void run(const std::function<void()>& call) override
    {
        testsupport::AllocationCounting counting;
        call();
        allocations += counting.tally().allocations;
    }
    std::int64_t allocations = 0;
};

struct TimedMessage {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};

std::vector<MidiEvent> atFrames(const std::vector<TimedMessage>& messages)
{
    std::vector<MidiEvent> events;
    for (const auto& m : messages) {
        events.push_back({m.tick * kFramesPerTick, m.bytes});
    }
    return events;
}

// A type-0 Standard MIDI File, assembled byte by byte: header, one track with the
// tempo (500000 microseconds a beat) and the messages at their delta times.
std::vector<std::uint8_t> midiFile(const std::vector<TimedMessage>& messages)
{
    using namespace windbore_host::midibytes;
    Bytes track = tempo(0, 500000);
    std::uint32_t last = 0;
    for (const auto& m : messages) {
        track = track + ticks(m.tick - last) + m.bytes;
        last = m.tick;
    }
    return header(0, 1, kDivision) + chunk("MTrk", track + kEndOfTrack);
}

// Three notes: two overlapping (legato), a rest, a third with the modulation wheel,
// a pitch bend and a change of "Feedback Level" through its controller.
const std::vector<TimedMessage> kPhrase = {
    {10, {0x90, 69, 100}},  {400, {0x90, 72, 90}},    {410, {0x80, 69, 0}},   {900, {0x80, 72, 0}},
    {1000, {0xB0, 71, 70}}, {1300, {0xB0, 1, 64}},    {1300, {0x90, 76, 110}}, {1800, {0xE0, 0x00, 0x50}},
    {2200, {0x80, 76, 64}},
};

// Three notes, each after a rest long enough for the voice to fall idle: every one
// starts a fresh voice, the last two from spares the worker makes.
const std::vector<TimedMessage> kRestingPhrase = {
    {10, {0x90, 69, 100}},   {300, {0x80, 69, 0}},    {2600, {0x90, 72, 90}}, {2700, {0xB0, 75, 40}},
    {2900, {0x80, 72, 0}},   {5200, {0x90, 64, 110}}, {5500, {0x80, 64, 0}},
};

fs::path scratch(const std::string& name)
{
    return fs::temp_directory_path() / ("windbore-lv2-" + std::to_string(::getpid()) + "-" + name);
}

class Lv2Host : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_host = std::make_unique<LilvHost>(LV2_PATH_FOR_TESTS); }
    static void TearDownTestSuite() { s_host.reset(); }

    static std::vector<float> play(const std::vector<MidiEvent>& events, std::uint32_t frames,
                                   std::uint32_t blockSize = 256)
    {
        Performance p;
        p.sampleRate = kRate;
        p.blockSize = blockSize;
        p.frames = frames;
        p.events = events;
        return s_host->render(kUri, p);
    }

    static std::unique_ptr<LilvHost> s_host;
};

std::unique_ptr<LilvHost> Lv2Host::s_host;

std::vector<guide::PitchFrame> trackPitch(const std::vector<float>& samples, double rate = kRate)
{
    return guide::pitchTrack(samples, rate, AUBIOPITCH);
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

std::size_t frameAt(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

}  // namespace

TEST_F(Lv2Host, FindsThePluginItsPortsAndPresets)
{
    const auto uris = s_host->pluginUris();
    EXPECT_NE(std::find(uris.begin(), uris.end(), kUri), uris.end());
    // The description's control ports are the instrument's controls, in order.
    const auto ports = s_host->controlPorts(kUri);
    ASSERT_EQ(ports.size(), instrument::kControlCount);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const instrument::ControlInfo& control = instrument::kControls[i];
        EXPECT_EQ(ports[i].symbol, control.symbol);
        EXPECT_EQ(ports[i].minimum, static_cast<float>(control.minimum)) << control.symbol;
        EXPECT_EQ(ports[i].maximum, static_cast<float>(control.maximum)) << control.symbol;
        EXPECT_EQ(ports[i].defaultValue, static_cast<float>(control.defaultValue)) << control.symbol;
        EXPECT_EQ(ports[i].name, control.name);
        // A performer's control: the note windbore-host controls prints, as a sentence.
        if (control.performerControl >= 0) {
            std::string about = control.about;
            about[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(about[0])));
            EXPECT_EQ(ports[i].comment.substr(0, about.size() + 1), about + ".") << control.symbol;
        }
    }
    EXPECT_EQ(ports.front().symbol, "breath");
    EXPECT_EQ(ports[6].symbol, "feedback_level");  // sessions of earlier versions name these seven
    EXPECT_EQ(s_host->presetUris(kUri).size(), 3u);
}

TEST_F(Lv2Host, AControlOutsideItsRangePlaysAsTheNearerEnd)
{
    const auto events = atFrames(kPhrase);
    const std::uint32_t frames = 1200 * kFramesPerTick;
    for (const auto& port : s_host->controlPorts(kUri)) {
        const struct {
            float given, played;
        } cases[] = {{port.maximum * 2.0f + 1.0f, port.maximum},
                     {port.minimum - 1.0f, port.minimum},
                     {std::numeric_limits<float>::quiet_NaN(), port.minimum}};
        for (const auto& c : cases) {
            Performance given;
            given.sampleRate = kRate;
            given.frames = frames;
            given.events = events;
            Performance played = given;
            given.controls[port.symbol] = c.given;
            played.controls[port.symbol] = c.played;
            EXPECT_TRUE(s_host->render(kUri, given) == s_host->render(kUri, played)) << port.symbol << " " << c.given;
        }
    }
}

TEST_F(Lv2Host, TheSamePhraseGivesTheSameBitsAtEveryBlockSize)
{
    // Events fall inside blocks at these sizes, so each run is cut at their frames.
    const auto events = atFrames(kPhrase);
    const std::uint32_t frames = 2400 * kFramesPerTick;
    const auto reference = play(events, frames, 4096);
    ASSERT_GT(rms(reference, 0, frames), 1e-3);
    for (const std::uint32_t block : {1u, 64u, 300u, 1000u, frames}) {
        EXPECT_TRUE(play(events, frames, block) == reference) << "block size " << block;
    }
    // Runs of no frames between the blocks write nothing and move nothing.
    Performance p;
    p.sampleRate = kRate;
    p.frames = frames;
    p.events = events;
    p.emptyRunsBeforeEachBlock = 2;
    EXPECT_TRUE(s_host->render(kUri, p) == reference) << "with runs of no frames";
}

// A rate from 8 to 384 kHz plays (a key outside the rate's tuned range is
// silence); any other rate refuses to instantiate, which a host reports.
TEST_F(Lv2Host, RatesFrom8To384KilohertzPlayAndOthersAreRefused)
{
    for (const double rate : {8000.0, 22050.0, 96000.0, 192000.0, 384000.0}) {
        Performance p;
        p.sampleRate = rate;
        p.frames = static_cast<std::uint32_t>(rate * 0.5);
        p.events = {{10, {0x90, 69, 100}}};
        const auto out = s_host->render(kUri, p);
        ASSERT_EQ(out.size(), p.frames) << rate;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); })) << rate;
    }
    for (const double rate : {7999.0, 384001.0, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
        Performance p;
        p.sampleRate = rate;
        p.frames = 256;
        EXPECT_THROW(s_host->render(kUri, p), LilvHostError) << rate;
    }
}

// Hosts pass MIDI on as it came: data bytes under an earlier event's status,
// real-time bytes inside a message, data bytes before any status. The notes they
// carry play as if each had been sent whole.
TEST_F(Lv2Host, RunningStatusAndStrayBytesPlayTheMessagesTheyCarry)
{
    const std::vector<MidiEvent> whole = {
        {1000, {0x90, 69, 100}}, {9000, {0x90, 72, 90}}, {9500, {0x80, 69, 0}}, {20000, {0x80, 72, 0}}};
    const std::vector<MidiEvent> asSent = {
        {500, {69}},                     // no status yet: dropped
        {1000, {0x90, 0xF8, 69, 100}},   // a clock byte inside the note-on
        {9000, {72, 90}},                // running status: a second note-on
        {9500, {0x80, 69, 0, 0xFE}},     // active sensing after the note-off
        {20000, {72}}, {20000, {0}},     // running note-off, cut across two events
    };
    const std::uint32_t frames = 30000;
    const auto reference = play(whole, frames);
    ASSERT_GT(rms(reference, 2000, 9000), 1e-3);
    EXPECT_TRUE(play(asSent, frames) == reference);
}

TEST_F(Lv2Host, ActivatingAgainStartsAFreshVoice)
{
    Performance p;
    p.sampleRate = kRate;
    p.frames = 1200 * kFramesPerTick;
    p.events = atFrames(kPhrase);
    // A control moved in the first playing is back at its value for the second.
    p.controlChanges = {{20000, {"feedback_level", 0.45f}}};
    p.times = 2;
    const auto both = s_host->render(kUri, p);
    ASSERT_EQ(both.size(), 2u * p.frames);
    EXPECT_TRUE(std::equal(both.begin(), both.begin() + p.frames, both.begin() + p.frames));
}

// Runs every block under a given x87 control word and notes any run that returns
// with another word, pending exception flags or a changed SSE control register.
struct FloatingPointHost : RunWrapper {
    explicit FloatingPointHost(x87::ControlWord w) : word(w) {}
    void run(const std::function<void()>& call) override
    {
        const x87::ControlWord saved = x87::controlWord();
        const unsigned csr = _mm_getcsr();
        x87::clearExceptionFlags();
        x87::setControlWord(word);
        call();
        changed = changed || x87::controlWord() != word || x87::exceptionFlags() != 0 || _mm_getcsr() != csr;
        x87::setControlWord(saved);
    }
    x87::ControlWord word;
    bool changed = false;
};

TEST_F(Lv2Host, TheHostsFloatingPointStateNeitherChangesTheSoundNorIsChanged)
{
    Performance p;
    p.sampleRate = kRate;
    p.frames = 1200 * kFramesPerTick;
    p.events = atFrames(kPhrase);
    p.controlChanges = {{20000, {"hp_cutoff", 5.0f}}};
    const auto reference = s_host->render(kUri, p);
    using x87::Precision, x87::Rounding;
    for (const x87::ControlWord word : {x87::makeControlWord(x87::kExceptionMasks, Precision::Extended, Rounding::Nearest),
                                        x87::makeControlWord(x87::kExceptionMasks, Precision::Single, Rounding::Up),
                                        x87::makeControlWord(0, Precision::Double, Rounding::TowardZero)}) {
        FloatingPointHost host(word);
        p.wrapper = &host;
        EXPECT_TRUE(s_host->render(kUri, p) == reference) << std::hex << word;
        EXPECT_FALSE(host.changed) << std::hex << word;
    }
}

TEST_F(Lv2Host, ArbitraryMidiAndControlsKeepTheOutputFinite)
{
    // Seeded: any status byte, data bytes above 127, messages of 0 to 4 bytes, and
    // control ports moved across their ranges.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    Performance p;
    p.sampleRate = kRate;
    p.blockSize = 512;
    p.frames = static_cast<std::uint32_t>(frameAt(5.0));
    for (std::uint32_t frame = 0; frame < p.frames; frame += next(200)) {
        std::vector<std::uint8_t> bytes(next(5));
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(next(256));
        }
        if (!bytes.empty() && next(2) == 0) {
            bytes[0] = static_cast<std::uint8_t>(0x80 | (next(8) << 4));  // mostly channel messages
        }
        p.events.push_back({frame, bytes});
    }
    const auto ports = s_host->controlPorts(kUri);
    for (std::uint32_t frame = 0; frame < p.frames; frame += 4000) {
        const auto& port = ports[next(static_cast<std::uint32_t>(ports.size()))];
        const float along = static_cast<float>(next(1001)) / 1000.0f;
        p.controlChanges.push_back({frame, {port.symbol, port.minimum + along * (port.maximum - port.minimum)}});
    }
    const auto out = s_host->render(kUri, p);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_GT(rms(out, 0, out.size()), 1e-3);  // notes did sound
}

TEST_F(Lv2Host, AnEventMovedByOneFrameChangesTheSound)
{
    auto events = atFrames(kPhrase);
    const std::uint32_t frames = 800 * kFramesPerTick;
    const auto reference = play(events, frames);
    events[1].frame += 1;  // the legato note
    EXPECT_FALSE(play(events, frames) == reference);
}

TEST_F(Lv2Host, NotesSoundAtTheirPitchAndRestsAreSilent)
{
    // Key, then a pitch-bend message or none, and the pitch they make.
    const struct {
        int key;
        std::vector<std::vector<std::uint8_t>> before;
        double hz;
    } cases[] = {
        {69, {}, 440.0},
        {64, {}, 329.6275569128699},
        {69, {{0xE0, 0x7F, 0x7F}}, 493.8833012561241},  // full bend up: 2 semitones
        // RPN 0 set to 12 semitones, then full bend down: an octave below.
        {69, {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 38, 0}, {0xE0, 0x00, 0x00}}, 220.0},
    };
    for (const auto& c : cases) {
        std::vector<MidiEvent> events;
        for (const auto& bytes : c.before) {
            events.push_back({0, bytes});
        }
        events.push_back({100, {0x90, static_cast<std::uint8_t>(c.key), 100}});
        events.push_back({static_cast<std::uint32_t>(frameAt(1.5)), {0x80, static_cast<std::uint8_t>(c.key), 0}});
        const auto out = play(events, static_cast<std::uint32_t>(frameAt(2.2)));
        const double measured = guide::medianHz(trackPitch(out), 0.7, 1.4);
        EXPECT_NEAR(1200.0 * std::log2(measured / c.hz), 0.0, 10.0) << "key " << c.key << ": " << measured << " Hz";
        const double note = rms(out, frameAt(0.5), frameAt(1.5));
        EXPECT_GT(note, 0.01) << "key " << c.key;
        // 0.5 s after the note-off: 60 dB below the note.
        EXPECT_LT(rms(out, frameAt(2.0), frameAt(2.2)), note * 1e-3) << "key " << c.key;
    }
}

// The state keeps the tuning's Scala files: a restored scale or mapping plays at
// once, is saved again as it came, and one that does not read leaves the tuning before.
TEST_F(Lv2Host, TheStateKeepsTheScalaTuning)
{
    const std::string scl = "urn:windbore:voice#scl";
    const std::string kbm = "urn:windbore:voice#kbm";
    const std::string nineteen = windbore_test::nineteenToneScale();
    const std::string zeroRatio = "broken\n1\n0/1\n";
    // Twelve tones with key 69 at 415 Hz.
    const std::string a415 = "0\n0\n127\n60\n69\n415.0\n0\n";
    const double c4 = 440.0 * std::exp2(-9.0 / 12.0);
    const struct {
        const char* what;
        std::vector<std::map<std::string, std::string>> restores;
        int key;
        double hz;
        std::map<std::string, std::string> saved;
    } cases[] = {
        // 19 tones from C4: key 63 is three nineteenths of an octave up, not three semitones.
        {"19 tones", {{{scl, nineteen}}}, 63, c4 * std::exp2(3.0 / 19.0), {{scl, nineteen}}},
        {"a scale that does not read", {{{scl, nineteen}}, {{scl, zeroRatio}}}, 63, c4 * std::exp2(3.0 / 19.0),
         {{scl, nineteen}}},
        {"a state without the scale", {{{scl, nineteen}}, {}}, 63, c4 * std::exp2(3.0 / 12.0), {}},
        {"a mapping of A4 to 415 Hz", {{{kbm, a415}}}, 67, 415.0 * std::exp2(-2.0 / 12.0), {{kbm, a415}}},
    };
    for (const auto& c : cases) {
        Performance p;
        p.sampleRate = kRate;
        p.frames = static_cast<std::uint32_t>(frameAt(1.6));
        p.events = {{100, {0x90, static_cast<std::uint8_t>(c.key), 100}},
                    {static_cast<std::uint32_t>(frameAt(1.5)), {0x80, static_cast<std::uint8_t>(c.key), 0}}};
        p.restores = c.restores;
        std::map<std::string, std::string> saved;
        p.saved = &saved;
        const auto out = s_host->render(kUri, p);
        const double measured = guide::medianHz(trackPitch(out), 0.7, 1.4);
        EXPECT_NEAR(1200.0 * std::log2(measured / c.hz), 0.0, 10.0) << c.what << ": " << measured << " Hz";
        EXPECT_EQ(saved, c.saved) << c.what;
    }
}

TEST_F(Lv2Host, EveryPresetSoundsInTune)
{
    for (const auto& preset : s_host->presetUris(kUri)) {
        for (const double rate : {44100.0, 48000.0}) {
            for (const int key : {57, 69, 81}) {
                Performance p;
                p.sampleRate = rate;
                p.frames = static_cast<std::uint32_t>(1.5 * rate);
                p.preset = preset;
                p.events = {{100, {0x90, static_cast<std::uint8_t>(key), 100}}};
                const auto out = s_host->render(kUri, p);
                const auto at = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
                EXPECT_GT(rms(out, at(0.5), at(1.5)), 0.01) << preset << " at " << rate << " Hz, key " << key;
                const double measured = guide::medianHz(trackPitch(out, rate), 0.7, 1.4);
                const double hz = 440.0 * std::exp2((key - 69) / 12.0);
                EXPECT_NEAR(1200.0 * std::log2(measured / hz), 0.0, 10.0)
                    << preset << " at " << rate << " Hz, key " << key << ": " << measured << " Hz";
            }
        }
    }
}

// Makes the first call as usual (the dynamic linker may bind the plug-in's symbols
// then) and every later one on a new thread in seccomp's strict mode, where the
// kernel allows no system call but read, write and exit and ends the thread at
// any other: a call that does not finish made a system call.
struct NoSystemCalls : RunWrapper {
    struct Job {
        const std::function<void()>* call;
        std::atomic<bool> finished{false};
    };
    static void* strictly(void* argument)
    {
        auto* job = static_cast<Job*>(argument);
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) == 0) {
            (*job->call)();
            job->finished = true;
        }
        // The thread's library exit would make calls of its own; this is plain exit.
        syscall(SYS_exit, 0);
        return nullptr;
    }
    void run(const std::function<void()>& call) override
    {
        if (calls++ == 0) {
            call();
            return;
        }
        Job job{&call};
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &strictly, &job) != 0) {
            ++unfinished;
            return;
        }
        pthread_join(thread, nullptr);
        unfinished += job.finished ? 0 : 1;
    }
    int calls = 0;
    int unfinished = 0;
};

TEST_F(Lv2Host, RunMakesNoSystemCall)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own on every thread";
#endif
    Performance p;
    p.sampleRate = kRate;
    p.frames = 2400 * kFramesPerTick;
    // No setting changes after the first run, so nothing is allocated either.
    for (const auto& e : atFrames(kPhrase)) {
        if (e.bytes[0] != 0xB0 || e.bytes[1] != 71) {
            p.events.push_back(e);
        }
    }
    const auto reference = s_host->render(kUri, p);
    NoSystemCalls strict;
    p.wrapper = &strict;
    const auto out = s_host->render(kUri, p);
    EXPECT_GT(strict.calls, 400);
    EXPECT_EQ(strict.unfinished, 0);
    EXPECT_TRUE(out == reference);
}

TEST_F(Lv2Host, RunAllocatesNothingAlsoWhenSettingsChange)
{
    Performance p;
    p.sampleRate = kRate;
    p.blockSize = 128;
    p.frames = 2400 * kFramesPerTick;
    // The phrase without its "Feedback Level" controller: the settings change only where the test says.
    for (const auto& e : atFrames(kPhrase)) {
        if (e.bytes[0] != 0xB0 || e.bytes[1] != 71) {
            p.events.push_back(e);
        }
    }
    // The ports' defaults are the voice's settings from its first frame: nothing to send.
    AllocationCounter steady;
    p.wrapper = &steady;
    s_host->render(kUri, p);
    EXPECT_EQ(steady.allocations, 0);
    // Two changes of a control port: one queued value event each.
    AllocationCounter changing;
    p.wrapper = &changing;
    p.controlChanges = {{30000, {"feedback_level", 0.45f}}, {60000, {"feedback_level", 0.5f}}};
    s_host->render(kUri, p);
    EXPECT_EQ(changing.allocations, 0);
}

// Each note after a rest starts from a fresh voice: the rest before it is written as
// exact zeros. The worker offered, run() allocates nothing for it; without the
// worker the spare made at instantiation serves the first note after silence, and
// the voice that played last rings on through later rests (below what the output
// stage passes) and plays the next note itself, as it would with no idle rule.
TEST_F(Lv2Host, NotesAfterSilenceAllocateNothingWithOrWithoutTheWorker)
{
    Performance p;
    p.sampleRate = kRate;
    p.frames = 6000 * kFramesPerTick;
    p.events = atFrames(kRestingPhrase);
    AllocationCounter withCount;
    p.wrapper = &withCount;
    const auto with = s_host->render(kUri, p);
    AllocationCounter withoutCount;
    p.wrapper = &withoutCount;
    p.worker = false;
    const auto without = s_host->render(kUri, p);
    EXPECT_EQ(withCount.allocations, 0);
    EXPECT_EQ(withoutCount.allocations, 0);

    const auto silent = [](const std::vector<float>& out, std::size_t from, std::size_t to) {
        return std::all_of(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(to),
                           [](float x) { return std::bit_cast<std::uint32_t>(x) == 0; });
    };
    const std::size_t second = 2600 * kFramesPerTick, third = 5200 * kFramesPerTick;
    const std::size_t restFrames = frameAt(0.1);
    EXPECT_TRUE(silent(with, second - restFrames, second));
    EXPECT_TRUE(silent(with, third - restFrames, third));
    // The same up to the second note's end, where only the worker's spare lets the voice fall idle.
    const std::size_t secondOff = 2900 * kFramesPerTick;
    EXPECT_TRUE(std::equal(with.begin(), with.begin() + static_cast<std::ptrdiff_t>(secondOff), without.begin()));
    // Without it the voice that rang on plays the third note: not the fresh voice's bits
    // (its ring through the rest lies below the output stage's resolution: zeros there too).
    EXPECT_FALSE(std::equal(with.begin() + static_cast<std::ptrdiff_t>(third), with.end(),
                            without.begin() + static_cast<std::ptrdiff_t>(third)));
    // The third note, on a voice that rang on, is the same note to a listener.
    std::vector<float> difference(with.size());
    std::transform(with.begin(), with.end(), without.begin(), difference.begin(), std::minus<>());
    const double note = rms(with, third, third + frameAt(0.3));
    EXPECT_GT(note, 0.01);
    EXPECT_LT(rms(difference, third, third + frameAt(0.3)), note * 1e-3);
}

// The command-line host renders the phrase's MIDI file in blocks of `block`.
std::vector<float> commandLineRender(const std::vector<TimedMessage>& phrase, std::uint32_t block,
                                     const std::vector<std::string>& options = {})
{
    const fs::path mid = scratch("phrase.mid");
    const fs::path wav = scratch("phrase.wav");
    const auto bytes = midiFile(phrase);
    std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    std::vector<std::string> command = {WINDBORE_HOST, "render", VOICE_LIBRARY, mid.string(), "-r",
                                        std::to_string(static_cast<int>(kRate)), "-o", wav.string(), "-b",
                                        std::to_string(block), "-q"};
    command.insert(command.end(), options.begin(), options.end());
    const auto run = harness::runProgram(command);
    fs::remove(mid);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    auto samples = run.exitStatus == 0 ? windbore_host::readAudioChannel(wav.string(), 0).samples : std::vector<float>{};
    fs::remove(wav);
    return samples;
}

// Where two renders first differ, or their common length.
std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t offset = 0)
{
    for (std::size_t i = 0; i < b.size() && offset + i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[offset + i]) != std::bit_cast<std::uint32_t>(b[i])) {
            return i;
        }
    }
    return std::min(b.size(), a.size() - std::min(a.size(), offset));
}

TEST_F(Lv2Host, PlaysAPhraseBitForBitAsTheCommandLineHostRendersItsMidiFile)
{
    for (const auto* phrase : {&kPhrase, &kRestingPhrase}) {
        for (const std::uint32_t block : {256u, 300u}) {
            const auto cli = commandLineRender(*phrase, block);
            ASSERT_GT(cli.size(), phrase->back().tick * kFramesPerTick);
            const auto plugin = play(atFrames(*phrase), static_cast<std::uint32_t>(cli.size()), block);
            ASSERT_EQ(plugin.size(), cli.size());
            EXPECT_EQ(firstDifference(plugin, cli, kLatency), cli.size() - kLatency) << "block size " << block;
        }
    }
}

// The latency port tells the host the decimator's delay at every rate (0 where the
// voice runs at the host's rate); the phrase's comparison above shows the sound is
// that much later than windbore-host's lined-up render, bit for bit.
TEST_F(Lv2Host, ReportsTheDecimatorsDelayOnItsLatencyPort)
{
    for (const double rate : {32000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        Performance p;
        p.sampleRate = rate;
        p.frames = 512;
        float reported = -1.0f;
        p.output = {"latency", &reported};
        s_host->render(kUri, p);
        EXPECT_EQ(reported, static_cast<float>(instrument::oversamplingFor(rate).delayFrames)) << rate << " Hz";
    }
}

// The output gain port scales the sound by its decibels: sample for sample, once the
// gain has moved, 10^(dB / 20) times the sound at 0 dB.
TEST_F(Lv2Host, TheOutputGainPortScalesTheSoundByItsDecibels)
{
    Performance p;
    p.sampleRate = kRate;
    p.frames = static_cast<std::uint32_t>(frameAt(0.6));
    p.events = {{10, {0x90, 69, 100}}};
    const auto reference = s_host->render(kUri, p);
    for (const float decibels : {-20.0f, 6.0f}) {
        p.controls["outputGain"] = decibels;
        const auto played = s_host->render(kUri, p);
        double worst = 0.0;
        for (std::size_t i = frameAt(0.3); i < p.frames; ++i) {
            if (std::fabs(reference[i]) > 1e-3f) {
                worst = std::max(worst, std::fabs(played[i] / reference[i] / std::pow(10.0, decibels / 20.0) - 1.0));
            }
        }
        EXPECT_LT(worst, 1e-5) << decibels << " dB";
    }
}

// A wind controller's phrase: master tuning (RPN 1 and 2), portamento on CC65 with
// its time on CC5, breath on channel pressure and then on CC2 with CC34, a register
// change on CC20, and a 19-tone scale from the state, played as windbore-host renders
// the same file with the same scale.
TEST_F(Lv2Host, PlaysAWindControllersPhraseWithAScaleAsTheCommandLineHostRendersIt)
{
    const std::vector<TimedMessage> phrase = {
        {0, {0xB0, 65, 127}},  {0, {0xB0, 5, 40}},     {0, {0xB0, 101, 0}},  {0, {0xB0, 100, 1}},
        {0, {0xB0, 6, 72}},    {0, {0xB0, 38, 0}},     {0, {0xB0, 100, 2}},  {0, {0xB0, 6, 65}},
        {10, {0x90, 62, 100}}, {50, {0xD0, 100}},      {200, {0xD0, 60}},    {400, {0x90, 64, 90}},
        {410, {0x80, 62, 0}},  {600, {0xB0, 2, 80}},   {600, {0xB0, 34, 64}}, {700, {0xB0, 20, 16}},
        {900, {0xB0, 20, 64}}, {1100, {0x80, 64, 0}},
    };
    const std::string nineteen = windbore_test::nineteenToneScale();
    const fs::path scl = scratch("nineteen.scl");
    std::ofstream(scl) << nineteen;
    const auto cli = commandLineRender(phrase, 256, {"--scl", scl.string()});
    fs::remove(scl);
    ASSERT_GT(cli.size(), phrase.back().tick * kFramesPerTick);
    Performance p;
    p.sampleRate = kRate;
    p.frames = static_cast<std::uint32_t>(cli.size());
    p.events = atFrames(phrase);
    p.restores = {{{"urn:windbore:voice#scl", nineteen}}};
    const auto plugin = s_host->render(kUri, p);
    EXPECT_EQ(firstDifference(plugin, cli, kLatency), cli.size() - kLatency);
    EXPECT_GT(rms(plugin, frameAt(0.1), frameAt(1.0)), 0.01);
    p.restores.clear();
    EXPECT_LT(firstDifference(s_host->render(kUri, p), cli, kLatency), cli.size() - kLatency)
        << "the scale changed nothing heard";
}

// jalv, a host no one here wrote, plays the instrument on JACK's dummy driver after
// running it in silence for a while; a JACK client of the test sends it the phrase's
// MIDI and records its output. The recording is windbore-host's render of the same
// MIDI file bit for bit, the plug-in's latency later, from the client's first frame or
// one period later (the client may read the plug-in's output of the cycle before).
TEST_F(Lv2Host, UnderJalvOnJackItPlaysThePhraseAsTheCommandLineHostRendersIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "jalv cannot load a plug-in built with AddressSanitizer";
#endif
    constexpr int kPeriod = 256;
    const auto cli = commandLineRender(kPhrase, kPeriod);
    ASSERT_FALSE(cli.empty());
    const fs::path jalvLog = scratch("jalv.log");
    JackSession jack("windbore-lv2", LV2_PATH_FOR_TESTS, kRate, kPeriod, scratch("jackd.log"));
    const auto logs = [&] { return jack.logs({jalvLog}); };
    const std::uint32_t frames = static_cast<std::uint32_t>(cli.size()) + 2 * kPeriod;
    std::optional<JackPlayer> player;
    ASSERT_TRUE(jack.open(player, atFrames(kPhrase), frames)) << "no JACK server" << logs();
    EXPECT_EQ(player->sampleRate(), kRate);
    EXPECT_EQ(player->period(), static_cast<std::uint32_t>(kPeriod));
    harness::BackgroundProgram jalv({JALV, "-x", "-n", "jalv", kUri},
                                    jack.environment({std::string("LV2_PATH=") + LV2_PATH_FOR_TESTS}),
                                    jalvLog.string());
    ASSERT_TRUE(JackSession::waitFor(jalv, [&] { return player->connect("jalv:midi_in", "jalv:out"); }))
        << "cannot connect the test client to jalv" << logs();
    player->start();
    ASSERT_TRUE(player->waitUntilRecorded(JackSession::kWaitSeconds)) << logs();
    const std::vector<float>& recording = player->recording();
    const auto sounding = [](const std::vector<float>& x) {
        return static_cast<std::size_t>(std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; }) - x.begin());
    };
    ASSERT_LT(sounding(cli), cli.size());
    const std::size_t latency = sounding(recording) - sounding(cli);
    EXPECT_TRUE(latency == kLatency || latency == kLatency + kPeriod) << latency << " frames late";
    EXPECT_EQ(firstDifference(recording, cli, latency), cli.size()) << "at a latency of " << latency << " frames";
    // Each ends as asked, jalv first, while the server is still there for it.
    const harness::ProcessResult jalvEnd = jalv.stop();
    EXPECT_TRUE(jalvEnd.signal == 0) << "jalv: " << jalvEnd.howItEnded() << logs();
    player.reset();
    EXPECT_TRUE(jack.running()) << logs();
    const harness::ProcessResult jackdEnd = jack.stop();
    EXPECT_TRUE(jackdEnd.signal == 0) << "jackd: " << jackdEnd.howItEnded() << logs();
    for (const auto& log : {scratch("jackd.log"), jalvLog}) {
        fs::remove(log);
    }
}
