// The CLAP and VST3 builds as a DAW plays them: a MIDI file rendered through each
// gives the command-line host's render of the same file bit for bit, and what only
// one format says (CLAP's note events without a key, its version and latency, VST3's
// program list) does what a musician expects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "AudioFile.h"
#include "ChildProcess.h"
#include "ClapHost.h"
#include "CountingAllocator.h"
#include "Decimator.h"
#include "JackPlayer.h"
#include "MidiBytes.h"
#include "MidiFile.h"
#include "NineteenTones.h"
#include "PluginHost.h"
#include "Wine.h"

namespace fs = std::filesystem;
using namespace plugintest;

namespace {

constexpr double kRate = 48000.0;

fs::path scratch(const std::string& name)
{
    return fs::temp_directory_path() / ("windbore-plugins-" + std::to_string(::getpid()) + "-" + name);
}

struct Timed {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};

// Two legato notes, a rest, a third with the modulation wheel, a pitch bend and
// "Feedback Level" through its controller (CC 71).
const std::vector<Timed> kPhrase = {
    {10, {0x90, 69, 100}},  {400, {0x90, 72, 90}},     {410, {0x80, 69, 0}},   {900, {0x80, 72, 0}},
    {1000, {0xB0, 71, 70}}, {1300, {0xB0, 1, 64}},     {1300, {0x90, 76, 110}}, {1800, {0xE0, 0x00, 0x50}},
    {2200, {0x80, 76, 64}},
};

// Short notes, each after a rest long enough for the voice to fall silent (4 s).
const std::vector<Timed> kNotesAfterSilence = {
    {10, {0x90, 69, 100}},   {200, {0x80, 69, 0}},   {4000, {0x90, 74, 80}},  {4100, {0x80, 74, 0}},
    {8000, {0x90, 62, 120}}, {8600, {0x80, 62, 0}},  {12000, {0x90, 81, 90}}, {12050, {0x80, 81, 0}},
    {16000, {0x90, 67, 100}}, {16400, {0x80, 67, 0}},
};
constexpr std::uint32_t kTicksPerSecond = 960;

// A type-0 file at 120 beats a minute, 480 ticks a beat (one tick is 50 frames at 48 kHz).
std::vector<std::uint8_t> midiBytes(const std::vector<Timed>& phrase)
{
    using namespace windbore_host::midibytes;
    Bytes track = tempo(0, 500000);
    std::uint32_t last = 0;
    for (const auto& m : phrase) {
        track = track + ticks(m.tick - last) + m.bytes;
        last = m.tick;
    }
    return header(0, 1, 480) + chunk("MTrk", track + kEndOfTrack);
}

fs::path writeMidi(const std::vector<Timed>& phrase, const std::string& name)
{
    const fs::path mid = scratch(name);
    const auto bytes = midiBytes(phrase);
    std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return mid;
}

// The MIDI file played: WINDBORE_PLUGIN_MIDI names another one.
fs::path midiFile()
{
    if (const char* given = std::getenv("WINDBORE_PLUGIN_MIDI")) {
        return given;
    }
    return writeMidi(kPhrase, "phrase.mid");
}

// The file's messages at their frames, as the command-line host places them.
std::vector<TimedMidi> midiAtFrames(const fs::path& mid, double rate)
{
    std::vector<TimedMidi> events;
    for (const auto& m : windbore_host::readMidiFile(mid.string()).messages) {
        if (m.bytes.size() > 3) {
            continue;  // the test hosts send channel messages only
        }
        TimedMidi timed{static_cast<std::uint32_t>(windbore_host::midiFrame(m.seconds, rate)), {},
                        static_cast<std::uint8_t>(m.bytes.size())};
        std::copy(m.bytes.begin(), m.bytes.end(), timed.bytes.begin());
        events.push_back(timed);
    }
    return events;
}

// The frames the plug-ins' sound leaves after its events: the decimator's delay at the
// rate (instrument_decimator_test measures it), which they report to their hosts.
std::uint32_t latencyAt(double rate)
{
    return instrument::oversamplingFor(rate).delayFrames;
}

// The command-line host's render of the file, with "HP Cutoff (Hz)" at the plug-ins'
// default, as a plug-in plays it: the command line lines its render up (a note sounds
// at its time), a plug-in's sound is latencyAt(rate) frames later (silence before the
// first note), so the render is shifted by that much.
std::vector<float> cliRender(const fs::path& mid, double rate, const std::vector<std::string>& options = {})
{
    const fs::path patch = scratch("patch.json");
    const fs::path wav = scratch("cli.wav");
    std::ofstream(patch) << "{\"sampleRate\": " << rate
                         << ", \"settings\": [{\"frame\": 0, \"name\": \"HP Cutoff (Hz)\", \"value\": 3.5}]}";
    std::vector<std::string> command = {WINDBORE_HOST, "render", VOICE_LIBRARY, patch.string(), "--midi",
                                        mid.string(),  "-o",     wav.string(),  "-q"};
    command.insert(command.end(), options.begin(), options.end());
    const auto run = harness::runProgram(command);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    auto samples = windbore_host::readAudioChannel(wav.string(), 0).samples;
    fs::remove(patch);
    fs::remove(wav);
    const std::size_t late = std::min<std::size_t>(latencyAt(rate), samples.size());
    samples.insert(samples.begin(), late, 0.0f);
    samples.resize(samples.size() - late);
    return samples;
}

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) {
            return i;
        }
    }
    return a.size() == b.size() ? SIZE_MAX : std::min(a.size(), b.size());
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(s[i]) * s[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

struct Format {
    const char* name;
    const char* path;
};
const Format kFormats[] = {{"clap", CLAP_BUNDLE}, {"vst3", VST3_BUNDLE}};

class EveryFormat : public ::testing::TestWithParam<Format> {};

}  // namespace

TEST_P(EveryFormat, PlaysAMidiFileBitForBitAsTheCommandLineHostRendersIt)
{
    const fs::path mid = midiFile();
    const auto cli = cliRender(mid, kRate);
    ASSERT_GT(cli.size(), 48000u);
    auto plugin = openPlugin(GetParam().name, GetParam().path);
    for (const auto& blocks : std::vector<std::vector<std::uint32_t>>{{256}, {1}, {37, 4096, 5, 300}}) {
        Performance p;
        p.sampleRate = kRate;
        p.frames = static_cast<std::uint32_t>(cli.size());
        p.blocks = blocks;
        p.midi = midiAtFrames(mid, kRate);
        const auto out = render(*plugin, p);
        EXPECT_EQ(firstDifference(out, cli), SIZE_MAX) << GetParam().name << " in blocks of " << blocks[0] << "...";
    }
}

// Hosts may send blocks of no frames, and blocks longer than the largest they
// declared. (Not to the VST3: DPF's clears a scratch buffer of the declared size
// for the block's length, past its end.)
TEST_P(EveryFormat, BlocksOfNoFramesOrBeyondTheDeclaredMaximumPlayAsAnyOther)
{
    const fs::path mid = midiFile();
    const auto cli = cliRender(mid, kRate);
    auto plugin = openPlugin(GetParam().name, GetParam().path);
    Performance p;
    p.sampleRate = kRate;
    p.frames = static_cast<std::uint32_t>(cli.size());
    p.blocks = {0, 5000, 0, 37, 700};
    p.declaredMaxBlock = std::string(GetParam().name) == "clap" ? 64 : 0;
    p.midi = midiAtFrames(mid, kRate);
    EXPECT_EQ(firstDifference(render(*plugin, p), cli), SIZE_MAX);
}

// Each note after a rest starts from a fresh voice, as in the command-line host's
// render, and the end of each rest is silence to the bit.
TEST_P(EveryFormat, NotesAfterSilenceGiveTheCommandLineHostsBits)
{
    const fs::path mid = writeMidi(kNotesAfterSilence, "silences.mid");
    const auto cli = cliRender(mid, kRate);
    auto plugin = openPlugin(GetParam().name, GetParam().path);
    Performance p;
    p.sampleRate = kRate;
    p.frames = static_cast<std::uint32_t>(cli.size());
    p.blocks = {128, 1000};
    p.midi = midiAtFrames(mid, kRate);
    const auto out = render(*plugin, p);
    EXPECT_EQ(firstDifference(out, cli), SIZE_MAX);
    for (const std::uint32_t nextNote : {4000u, 8000u, 12000u, 16000u}) {
        const auto end = static_cast<std::size_t>(nextNote / double(kTicksPerSecond) * kRate);
        for (std::size_t i = end - 4800; i < end; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), 0u) << "frame " << i << " before tick " << nextNote;
        }
    }
    fs::remove(mid);
}

TEST_P(EveryFormat, ShowsTheControlsOfTheLv2InstrumentWithItsRangesAndDefaults)
{
    auto plugin = openPlugin(GetParam().name, GetParam().path);
    // lv2/windbore.ttl's control ports, in port order.
    const std::vector<ParameterInfo> expected = {
        {"Breath", 0.0, 1.0, 1.0},          {"Vibrato", 0.0, 50.0, 0.0},         {"Vibrato Rate", 1.0, 10.0, 5.0},
        {"LP Cutoff", 500.0, 6000.0, 3000.0}, {"HP Cutoff", 0.5, 200.0, 3.5},     {"Pitch Correction", 0.0, 0.0005, 0.000125},
        {"Feedback Level", 0.0, 1.0, 0.5},
        // The performer's controls (windbore-host controls), after the seven.
        {"Vibrato delay", 0.0, 2.0, 0.0},   {"Breath vibrato", 0.0, 1.0, 0.0},    {"Breath source", 0.0, 6.0, 0.0},
        {"Breath curve", -1.0, 1.0, 0.0},   {"Breath trigger", 0.0, 1.0, 0.0},    {"Breath threshold", 0.0, 0.5, 0.05},
        {"Portamento time", 0.0, 2.0, 0.1}, {"Portamento", 0.0, 1.0, 0.0},        {"Fingered portamento", 0.0, 1.0, 0.0},
        {"Legato", 0.0, 2.0, 1.0},          {"Legato gap", 0.0, 0.2, 0.02},       {"Register", 0.25, 4.0, 1.0},
        {"A4 reference", 415.0, 466.0, 440.0}, {"MPE", 0.0, 1.0, 0.0},        {"Output gain", -40.0, 12.0, 0.0},
    };
    const auto infos = plugin->parameters();
    ASSERT_EQ(infos.size(), expected.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i].name, expected[i].name);
        // Hosts get floats: within a float's rounding of the value.
        EXPECT_NEAR(infos[i].minimum, expected[i].minimum, 1e-7 * (1.0 + std::abs(expected[i].minimum))) << infos[i].name;
        EXPECT_NEAR(infos[i].maximum, expected[i].maximum, 1e-7 * (1.0 + std::abs(expected[i].maximum))) << infos[i].name;
        EXPECT_NEAR(infos[i].defaultValue, expected[i].defaultValue, 1e-6 * expected[i].maximum) << infos[i].name;
    }
}

// Every control away from its default, none on a round figure but the switches and
// the breath source (channel pressure, which the phrase never sends: full breath).
const std::vector<double> kStateValues = {0.8125, 12.5,   6.25, 2222.5,  7.75, 0.0003, 0.3125,
                                          0.3125, 0.1875, 4.0,  0.375,   1.0,  0.0625, 0.15625,
                                          1.0,    1.0,    2.0,  0.03125, 1.0625, 415.5, 1.0,    -4.5};

std::vector<ParameterChange> setEveryControl(const std::vector<double>& values)
{
    std::vector<ParameterChange> changes;
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        changes.push_back({0, i, values[i]});
    }
    return changes;
}

std::vector<double> controlValues(Plugin& plugin)
{
    std::vector<double> values;
    for (std::uint32_t i = 0; i < plugin.parameters().size(); ++i) {
        values.push_back(plugin.parameter(i));
    }
    return values;
}

Performance phrase(std::vector<ParameterChange> changes = {})
{
    const fs::path mid = writeMidi(kPhrase, "state-phrase.mid");
    Performance p;
    p.sampleRate = kRate;
    p.frames = 3 * 48000;
    p.midi = midiAtFrames(mid, kRate);
    p.changes = std::move(changes);
    fs::remove(mid);
    return p;
}

// The "Output gain" parameter scales the sound by its decibels: sample for sample, a
// moment after the change, 10^(dB / 20) times the sound at 0 dB.
TEST_P(EveryFormat, TheOutputGainParameterScalesTheSoundByItsDecibels)
{
    auto plugin = openPlugin(GetParam().name, GetParam().path);
    const auto infos = plugin->parameters();
    const auto gain = static_cast<std::uint32_t>(
        std::find_if(infos.begin(), infos.end(), [](const ParameterInfo& i) { return i.name == "Output gain"; }) -
        infos.begin());
    ASSERT_LT(gain, infos.size());
    const auto reference = render(*plugin, phrase());
    for (const double decibels : {-15.0, 3.0}) {
        const auto played = render(*plugin, phrase({{24000, gain, decibels}}));
        double worst = 0.0;
        for (std::size_t i = 30000; i < reference.size(); ++i) {
            if (std::fabs(reference[i]) > 1e-3f) {
                worst = std::max(worst, std::fabs(played[i] / reference[i] / std::pow(10.0, decibels / 20.0) - 1.0));
            }
        }
        EXPECT_LT(worst, 1e-5) << decibels << " dB";
    }
}

// A session saved and opened again: the controls come back to the bit and play the same sound.
TEST_P(EveryFormat, StateRestoresEveryControlAndTheSound)
{
    auto saved = openPlugin(GetParam().name, GetParam().path);
    saved->parameters();
    const auto before = render(*saved, phrase(setEveryControl(kStateValues)));
    const auto values = controlValues(*saved);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(values[i], kStateValues[i], 1e-5 * (1.0 + std::abs(kStateValues[i]))) << i;
    }
    const auto state = saved->saveState();

    auto opened = openPlugin(GetParam().name, GetParam().path);
    ASSERT_TRUE(opened->loadState(state));
    EXPECT_EQ(controlValues(*opened), values);
    const auto reopened = render(*opened, phrase());
    EXPECT_EQ(firstDifference(reopened, render(*saved, phrase())), SIZE_MAX);
    auto fresh = openPlugin(GetParam().name, GetParam().path);
    EXPECT_NE(firstDifference(reopened, render(*fresh, phrase())), SIZE_MAX) << "the state changed nothing heard";
}

// A state cut short, one out of the layout DPF writes, or one giving a control as
// NaN, infinity or no number at all is refused whole by both formats: every control
// keeps the value it had (none is shown as NaN), and the sound is that of the last
// good state.
TEST_P(EveryFormat, AStateCutShortMalformedOrNotFiniteIsRefusedWhole)
{
    using namespace std::string_literals;
    const auto blob = [](const std::string& parameters, const std::string& before = "__dpf_program__\0" "0\0"s) {
        const std::string text =
            before + "__dpf_parameters_begin__\0"s + parameters + "__dpf_parameters_end__\0" "\xfe\0"s;
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    const auto good = blob("breath\0" "0.25\0" "lp_cutoff\0" "1800\0" "outputGain\0" "-6\0"s);
    auto plugin = openPlugin(GetParam().name, GetParam().path);
    ASSERT_TRUE(plugin->loadState(good));
    const auto kept = controlValues(*plugin);
    ASSERT_NEAR(kept[0], 0.25, 1e-6);
    const auto sound = render(*plugin, phrase());

    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> refused = {
        {"breath NaN", blob("breath\0" "0.5\0" "lp_cutoff\0" "nan\0"s)},
        {"breath infinite", blob("breath\0" "inf\0" "vibrato\0" "3\0"s)},
        {"breath -infinite", blob("vibrato\0" "3\0" "breath\0" "-inf\0"s)},
        {"beyond a double", blob("vibrato\0" "3\0" "lp_cutoff\0" "1e999\0"s)},
        {"no number", blob("vibrato\0" "3\0" "breath\0" "loud\0"s)},
        {"an empty value", blob("vibrato\0" "3\0" "breath\0" "\0"s)},
        {"trailing text", blob("vibrato\0" "3\0" "breath\0" "0.5x\0"s)},
        {"a symbol without a value", blob("vibrato\0" "3\0" "breath\0"s)},
        {"a marker inside the parameters", blob("vibrato\0" "3\0" "__dpf_state_begin__\0" "breath\0"s)},
        {"parameters before the state", blob("vibrato\0" "3\0"s, "") },
        {"a program that is no number", blob("vibrato\0" "3\0"s, "__dpf_program__\0" "one\0"s)},
        {"no terminator", {good.begin(), good.end() - 2}},
    };
    // The parameters before the state section: the state section follows the terminator's place.
    {
        std::string text = "__dpf_parameters_begin__\0" "vibrato\0" "3\0" "__dpf_parameters_end__\0"
                           "__dpf_state_begin__\0" "scl\0" "\0" "__dpf_state_end__\0" "\xfe\0"s;
        refused[9].second.assign(text.begin(), text.end());
    }
    for (std::size_t cut = 0; cut + 2 < good.size(); cut += 7) {
        refused.push_back({"cut to " + std::to_string(cut) + " bytes", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)}});
    }
    for (const auto& [name, state] : refused) {
        EXPECT_FALSE(plugin->loadState(state)) << name;
        EXPECT_EQ(controlValues(*plugin), kept) << name;
    }
    EXPECT_EQ(firstDifference(render(*plugin, phrase()), sound), SIZE_MAX);
}

// A state from a later version: more presets, a setting and a control this one
// lacks, values beyond the ranges. What it names is set (to the nearer end of its
// range), the rest is ignored.
TEST_P(EveryFormat, StateFromALaterVersionSetsTheControlsItKnows)
{
    // The array's own last zero byte is the one after the terminator.
    static constexpr char kLater[] = "__dpf_program__\0" "7\0"
                                     "__dpf_state_begin__\0" "tuning\0" "just\0" "__dpf_state_end__\0"
                                     "__dpf_parameters_begin__\0"
                                     "breath\0" "0.25\0" "vibrato\0" "80\0" "lp_cutoff\0" "-1e9\0"
                                     "breath_curve\0" "2\0"
                                     "__dpf_parameters_end__\0"
                                     "\xfe";
    const std::string blob(kLater, sizeof kLater);
    auto plugin = openPlugin(GetParam().name, GetParam().path);
    ASSERT_TRUE(plugin->loadState({reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()}));
    std::vector<double> expected = {0.25, 50.0, 5.0, 500.0, 3.5, 0.000125, 0.5};
    // The output gain, which states before it lack, at its default: 0 dB.
    for (const double performerDefault : {0.0, 0.0, 0.0, 0.0, 0.0, 0.05, 0.1, 0.0, 0.0, 1.0, 0.02, 1.0, 440.0, 0.0, 0.0}) {
        expected.push_back(performerDefault);
    }
    const auto values = controlValues(*plugin);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(values[i], expected[i], 1e-5 * (1.0 + expected[i])) << i;
    }
    // The sound is that of the controls set to the values played.
    auto set = openPlugin(GetParam().name, GetParam().path);
    set->parameters();
    EXPECT_EQ(firstDifference(render(*plugin, phrase()), render(*set, phrase(setEveryControl(expected)))), SIZE_MAX);
}

// The state keeps a Scala scale: the phrase plays as the command-line host renders
// it with the same file, a scale that does not read leaves the tuning before, and
// the state saved holds the text.
TEST_P(EveryFormat, StateKeepsTheScalaScale)
{
    const std::string nineteen = windbore_test::nineteenToneScale();
    const fs::path scl = scratch("nineteen.scl");
    std::ofstream(scl) << nineteen;
    const fs::path mid = midiFile();
    const auto cli = cliRender(mid, kRate, {"--scl", scl.string()});
    const auto stateWith = [](const std::string& scale) {
        // No program of this version (a program would set the controls).
        std::string blob("__dpf_program__\0" "7\0" "__dpf_state_begin__\0" "scl\0", 42);
        blob += scale;
        blob += std::string("\0" "__dpf_state_end__\0" "__dpf_parameters_begin__\0" "__dpf_parameters_end__\0" "\xfe\0",
                            69);
        return std::vector<std::uint8_t>(blob.begin(), blob.end());
    };
    auto plugin = openPlugin(GetParam().name, GetParam().path);
    ASSERT_TRUE(plugin->loadState(stateWith(nineteen)));
    ASSERT_TRUE(plugin->loadState(stateWith("broken\n1\n0/1\n")));
    Performance p;
    p.sampleRate = kRate;
    p.frames = static_cast<std::uint32_t>(cli.size());
    p.midi = midiAtFrames(mid, kRate);
    EXPECT_EQ(firstDifference(render(*plugin, p), cli), SIZE_MAX);
    const auto saved = plugin->saveState();
    EXPECT_NE(std::search(saved.begin(), saved.end(), nineteen.begin(), nineteen.end()), saved.end());
    auto plain = openPlugin(GetParam().name, GetParam().path);
    EXPECT_NE(firstDifference(render(*plain, p), cli), SIZE_MAX) << "the scale changed nothing heard";
    fs::remove(scl);
}

// A battery of what hosts do, as the module validator's is for the module: random
// automation of every parameter (values beyond the ranges, NaN, infinities, negative
// zero and denormals among them), random blocks of 1 to 4096 frames, rates from 8 to
// 384 kHz, the phrase's MIDI. Each run plays finite sound, allocates nothing inside
// process, gives the same bits again from a fresh instance, and its state restores
// every value in another.
TEST_P(EveryFormat, BatteryOfRandomAutomationBlocksAndRates)
{
    std::mt19937 random(20270101);
    const fs::path mid = writeMidi(kPhrase, "battery.mid");
    threadAllocations = &testsupport::allocationsOnThisThread;
    const auto forget = std::unique_ptr<decltype(threadAllocations), void (*)(decltype(threadAllocations)*)>(
        &threadAllocations, [](decltype(threadAllocations)* hook) { *hook = nullptr; });
    for (const double rate : {8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0}) {
        SCOPED_TRACE(testing::Message() << GetParam().name << " at " << rate << " Hz");
        Performance p;
        p.sampleRate = rate;
        p.frames = static_cast<std::uint32_t>(1.5 * rate);
        p.blocks = {1, 4096};
        std::uniform_int_distribution<std::uint32_t> blockSize(1, 4096);
        for (int i = 0; i < 62; ++i) {
            p.blocks.push_back(blockSize(random));
        }
        p.midi = midiAtFrames(mid, rate);
        auto first = openPlugin(GetParam().name, GetParam().path);
        const auto infos = first->parameters();
        const auto value = [&](const ParameterInfo& info) {
            const double span = info.maximum - info.minimum;
            const std::array<double, 6> odd = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e-40, -1e-40, -0.0};
            return std::uniform_int_distribution<int>(0, 3)(random) == 0
                       ? odd[std::uniform_int_distribution<std::size_t>(0, odd.size() - 1)(random)]
                       : std::uniform_real_distribution<double>(info.minimum - span / 2, info.maximum + span / 2)(random);
        };
        std::uniform_int_distribution<std::uint32_t> frame(0, p.frames - 2);
        std::uniform_int_distribution<std::uint32_t> index(0, static_cast<std::uint32_t>(infos.size() - 1));
        for (int i = 0; i < 300; ++i) {
            const std::uint32_t which = index(random);
            p.changes.push_back({frame(random), which, value(infos[which])});
        }
        std::sort(p.changes.begin(), p.changes.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
        // Each ends at a value in its range, for the state to hold.
        for (std::uint32_t i = 0; i < infos.size(); ++i) {
            p.changes.push_back(
                {p.frames - 1, i, std::uniform_real_distribution<double>(infos[i].minimum, infos[i].maximum)(random)});
        }

        const auto out = render(*first, p);
        EXPECT_EQ(first->processAllocations, 0);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 1e-3f) << "nothing played";
        auto second = openPlugin(GetParam().name, GetParam().path);
        second->parameters();
        EXPECT_EQ(firstDifference(render(*second, p), out), SIZE_MAX);

        auto restored = openPlugin(GetParam().name, GetParam().path);
        ASSERT_TRUE(restored->loadState(first->saveState()));
        EXPECT_EQ(controlValues(*restored), controlValues(*first));
    }
    fs::remove(mid);
}

// The Windows x86-64 builds, played by the same hosts built for Windows
// (windbore-plugin-render) under wine64.
class WindowsFormat : public ::testing::TestWithParam<Format> {};

TEST_P(WindowsFormat, PlaysMidiFilesBitForBitAsTheCommandLineHostRendersThem)
{
    const std::string build = WIN64_BUILD;
    if (build.empty()) {
        GTEST_SKIP() << "no win64 build given (configure with -DWINDBORE_WIN64_BUILD=build/win64)";
    }
    const fs::path events = scratch(std::string(GetParam().name) + "-events.txt");
    const fs::path raw = scratch(std::string(GetParam().name) + "-out.f32");
    harness::ProgramOptions options;
    options.environment = harness::environmentWith({"WINEPREFIX=" WINE64_PREFIX, "WINEARCH=win64", "WINEDEBUG=-all",
                                                    "WINEDLLOVERRIDES=mscoree,mshtml="});
    for (const fs::path& mid : {midiFile(), writeMidi(kNotesAfterSilence, "silences.mid")}) {
        const auto cli = cliRender(mid, kRate);
        {
            std::ofstream list(events);
            for (const TimedMidi& m : midiAtFrames(mid, kRate)) {
                list << m.frame << ' ' << int(m.size) << ' ' << int(m.bytes[0]) << ' ' << int(m.bytes[1]) << ' '
                     << int(m.bytes[2]) << '\n';
            }
        }
        for (const auto& blocks : std::vector<std::vector<std::string>>{{"256"}, {"37", "4096", "5", "300"}}) {
            std::vector<std::string> command = {"/usr/lib/wine/wine64",
                                                build + "/tests/windbore-plugin-render.exe",
                                                GetParam().name,
                                                harness::wineWindowsPath(build + GetParam().path),
                                                harness::wineWindowsPath(events.string()),
                                                harness::wineWindowsPath(raw.string()),
                                                "48000",
                                                std::to_string(cli.size())};
            command.insert(command.end(), blocks.begin(), blocks.end());
            const auto run = harness::runProgram(command, options);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            std::vector<float> out(cli.size());
            std::ifstream(raw, std::ios::binary)
                .read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
            EXPECT_EQ(firstDifference(out, cli), SIZE_MAX)
                << GetParam().name << " " << mid.filename() << " in blocks of " << blocks[0] << "...";
        }
    }
    fs::remove(events);
    fs::remove(raw);
}

const Format kWindowsFormats[] = {{"clap", "/lib/clap/Windbore.clap"}, {"vst3", "/lib/vst3/Windbore.vst3"}};
INSTANTIATE_TEST_SUITE_P(Win64, WindowsFormat, ::testing::ValuesIn(kWindowsFormats),
                         [](const auto& format) { return std::string(format.param.name); });

INSTANTIATE_TEST_SUITE_P(Plugins, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& format) { return std::string(format.param.name); });

// CLAP hosts may end every note at once with a note-off of key -1; DPF alone
// would end key 0 and leave the note sounding.
TEST(Clap, ANoteOffOrChokeForEveryKeyEndsTheSoundingNote)
{
    ClapPlugin plugin(CLAP_BUNDLE);
    const std::uint32_t block = 4800;
    auto play = [&](std::int16_t type, std::int16_t key) {
        plugin.activate(kRate, block);
        std::vector<float> out(block * 20);
        clap_event_note_t on{};
        on.header = {sizeof on, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
        on.note_id = -1;
        on.channel = 0;
        on.key = 69;
        on.velocity = 1.0;
        plugin.processNotes({&on, 1}, out.data(), block);
        clap_event_note_t off = on;
        off.header.type = static_cast<std::uint16_t>(type);
        off.key = key;
        off.channel = -1;
        plugin.processNotes({&off, 1}, out.data() + block, block);
        for (std::uint32_t b = 2; b < 20; ++b) {
            plugin.processNotes({}, out.data() + b * block, block);
        }
        plugin.deactivate();
        return out;
    };
    const auto held = play(CLAP_EVENT_NOTE_OFF, 60);  // another key: the note goes on
    const auto ended = play(CLAP_EVENT_NOTE_OFF, 69);
    const auto allOff = play(CLAP_EVENT_NOTE_OFF, -1);
    const auto choked = play(CLAP_EVENT_NOTE_CHOKE, -1);
    const std::size_t tail = 15 * block;
    EXPECT_GT(rms(held, tail, held.size()), 1e-3);
    EXPECT_LT(rms(ended, tail, ended.size()), 1e-5);
    EXPECT_EQ(firstDifference(allOff, ended), SIZE_MAX);
    EXPECT_LT(rms(choked, tail, choked.size()), 1e-5);
}

// Each format tells its host the decimator's delay. The CLAP tells a host with the
// latency extension of it as CLAP asks (a restart request while active, `changed` once
// deactivated) and tells a host without the extension nothing (DPF's CLAP would call
// that host's missing extension, which crashed such a host); the bit-for-bit
// comparisons with the command line's lined-up render show the sound is that late.
TEST(Plugins, ReportTheirLatencyToAHostThatCanHearItAndCrashNoOtherHost)
{
    ClapPlugin described(CLAP_BUNDLE);
    EXPECT_STREQ(described.describe().version, "1.1.0");
    ASSERT_NE(described.pluginLatency(), nullptr);
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        for (const bool offersLatency : {false, true}) {
            ClapPlugin plugin(CLAP_BUNDLE, offersLatency);
            Performance p;
            p.sampleRate = rate;
            p.frames = static_cast<std::uint32_t>(rate * 0.2);
            p.midi = {{100, {0x90, 69, 100}}};
            for (int time = 0; time < 2; ++time) {  // activated and deactivated, as a host restarts it
                render(plugin, p);
            }
            EXPECT_EQ(plugin.latency(), offersLatency ? latencyAt(rate) : 0u) << offersLatency;
            EXPECT_EQ(plugin.hostHeard().latencyChanges, offersLatency && latencyAt(rate) > 0 ? 1 : 0);
        }
        auto vst3 = openVst3(VST3_BUNDLE);
        Performance p;
        p.sampleRate = rate;
        p.frames = 256;
        render(*vst3, p);
        EXPECT_EQ(vst3->latency(), latencyAt(rate)) << "VST3";
    }
}

TEST(Vst3, OffersTheLv2PresetsAsItsProgramList)
{
    auto plugin = openVst3(VST3_BUNDLE);
    // The controls' defaults, then lv2/presets.ttl's labels in file order; the
    // "Mellow" preset's values, and back to the defaults.
    EXPECT_EQ(plugin->presets(), (std::vector<std::string>{"Default", "Soft", "Bright", "Mellow"}));
    auto expectControls = [&](const std::vector<double>& expected) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(plugin->parameter(static_cast<std::uint32_t>(i)), expected[i], 1e-6 * (1.0 + expected[i]))
                << i;
        }
    };
    plugin->loadPreset(3);
    expectControls({0.9, 15.0, 5.5, 2500.0, 3.5, 0.000125, 0.4});
    plugin->loadPreset(0);
    expectControls({1.0, 0.0, 5.0, 3000.0, 3.5, 0.000125, 0.5});
}

// Hosts may move a state a few bytes a call, or hand back one cut short: the same
// blob is written and read in any chunks, and every blob short of its terminator
// is refused and leaves the controls as they were.
TEST(Clap, StateMovesInAnyChunksAndOneCutShortChangesNothing)
{
    ClapPlugin saved(CLAP_BUNDLE);
    saved.parameters();
    render(saved, phrase(setEveryControl(kStateValues)));
    const auto state = saved.saveState();
    ASSERT_GT(state.size(), 2u);
    EXPECT_EQ(saved.saveState(5), state);

    ClapPlugin opened(CLAP_BUNDLE);
    ASSERT_TRUE(opened.loadState(state, 7));
    EXPECT_EQ(controlValues(opened), controlValues(saved));

    ClapPlugin untouched(CLAP_BUNDLE);
    const auto defaults = controlValues(untouched);
    // The blob ends with its terminator and the terminator's zero byte.
    for (std::size_t cut = 0; cut + 1 < state.size(); ++cut) {
        EXPECT_FALSE(untouched.loadState(std::span(state).first(cut), 64)) << "cut to " << cut << " bytes";
    }
    EXPECT_EQ(controlValues(untouched), defaults);
}

// The JACK standalone as a musician runs it, on a JACK server of the test's own
// (jackd1's dummy driver) after idling there a while: a JACK client sends it the
// phrase's MIDI and records its output, which is windbore-host's render of the
// same file bit for bit, from the client's first frame or one period later (the
// client may read the standalone's output of the cycle before). SIGTERM ends it
// cleanly. Every wait is for what JACK reports or counts; the times are upper bounds.
TEST(Standalone, PlaysMidiOnJackAsTheCommandLineHostRendersIt)
{
    constexpr int kPeriod = 256;
    const fs::path mid = midiFile();
    const auto cli = cliRender(mid, kRate);
    ASSERT_GT(cli.size(), 48000u);
    const fs::path standaloneLog = scratch("standalone.log");
    lv2test::JackSession jack("windbore-standalone", WINDBORE_STANDALONE, kRate, kPeriod, scratch("jackd.log"));
    const auto logs = [&] { return jack.logs({standaloneLog}); };
    std::vector<lv2test::MidiEvent> events;
    for (const TimedMidi& m : midiAtFrames(mid, kRate)) {
        events.push_back({m.frame, {m.bytes.begin(), m.bytes.begin() + m.size}});
    }
    std::optional<lv2test::JackPlayer> player;
    ASSERT_TRUE(jack.open(player, events, static_cast<std::uint32_t>(cli.size()) + 2 * kPeriod))
        << "no JACK server" << logs();
    harness::BackgroundProgram standalone({WINDBORE_STANDALONE}, jack.environment(), standaloneLog.string());
    ASSERT_TRUE(lv2test::JackSession::waitFor(standalone, [&] {
        return player->connect("Windbore:events-in", "Windbore:audio_out_1");
    })) << "cannot connect the test client to the standalone" << logs();
    player->start();
    ASSERT_TRUE(player->waitUntilRecorded(lv2test::JackSession::kWaitSeconds)) << logs();
    const std::vector<float>& recording = player->recording();
    const auto sounding = [](const std::vector<float>& x) {
        return static_cast<std::size_t>(std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; }) - x.begin());
    };
    ASSERT_LT(sounding(cli), cli.size());
    const std::size_t latency = sounding(recording) - sounding(cli);
    ASSERT_TRUE(latency == 0 || latency == kPeriod) << latency << " frames late";
    const std::vector<float> played(recording.begin() + static_cast<std::ptrdiff_t>(latency),
                                    recording.begin() + static_cast<std::ptrdiff_t>(latency + cli.size()));
    EXPECT_EQ(firstDifference(played, cli), SIZE_MAX) << "at a latency of " << latency << " frames";

    const harness::ProcessResult standaloneEnd = standalone.stop();
    EXPECT_EQ(standaloneEnd.exitStatus, 0) << "windbore: " << standaloneEnd.howItEnded() << logs();
    player.reset();
    const harness::ProcessResult jackdEnd = jack.stop();
    EXPECT_EQ(jackdEnd.signal, 0) << "jackd: " << jackdEnd.howItEnded() << logs();
    for (const auto& log : {scratch("jackd.log"), standaloneLog}) {
        fs::remove(log);
    }
}

TEST(Standalone, AnswersItsOptionsAndSaysWhenNoJackServerRuns)
{
    const auto help = harness::runProgram({WINDBORE_STANDALONE, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("usage: windbore"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Windbore:events-in"), std::string::npos) << help.out;

    const auto unknown = harness::runProgram({WINDBORE_STANDALONE, "--loud"});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_NE(unknown.err.find("unknown option '--loud'"), std::string::npos) << unknown.err;

    harness::ProgramOptions options;
    options.environment =
        harness::environmentWith({"JACK_DEFAULT_SERVER=windbore-nobody-" + std::to_string(::getpid())});
    const auto alone = harness::runProgram({WINDBORE_STANDALONE}, options);
    EXPECT_EQ(alone.exitStatus, 1);
    EXPECT_NE(alone.err.find("windbore: no JACK server to play on"), std::string::npos) << alone.err;
}

// A server that stops under the standalone ends it with its reason, where it had
// gone on waiting with nothing to play on.
TEST(Standalone, PlaysOnJackUntilItsServerStopsAndSaysSo)
{
    const fs::path standaloneLog = scratch("orphan.log");
    lv2test::JackSession jack("windbore-orphan", WINDBORE_STANDALONE, kRate, 256, scratch("orphan-jackd.log"));
    const auto logs = [&] { return jack.logs({standaloneLog}); };
    std::optional<lv2test::JackPlayer> player;
    ASSERT_TRUE(jack.open(player, {}, 1)) << "no JACK server" << logs();
    harness::BackgroundProgram standalone({WINDBORE_STANDALONE}, jack.environment(), standaloneLog.string());
    ASSERT_TRUE(lv2test::JackSession::waitFor(standalone, [&] {
        return player->connect("Windbore:events-in", "Windbore:audio_out_1");
    })) << "the standalone never joined the server" << logs();
    player.reset();
    jack.stop();
    lv2test::JackSession::waitFor(standalone, [] { return false; });  // until it ends, or the bound
    const harness::ProcessResult end = standalone.stop();
    EXPECT_EQ(end.exitStatus, 1) << end.howItEnded() << logs();
    std::ostringstream said;
    said << std::ifstream(standaloneLog).rdbuf();
    EXPECT_NE(said.str().find("windbore: the JACK server stopped."), std::string::npos) << logs();
    for (const auto& log : {scratch("orphan-jackd.log"), standaloneLog}) {
        fs::remove(log);
    }
}
