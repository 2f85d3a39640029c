// The voice through the binary interface, as a host drives the built library:
// identity, pins, open, and whole frames against the exact model's derivation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ControlWord.h"
#include "ExpectedFrames.h"
#include "HostInstance.h"
#include "VoiceFixture.h"

namespace {

using harness::HostInstance;

// Four copies of the byte 0xA5 that memset writes into the records below, so a word left alone
// still compares equal to it.
constexpr std::uint32_t kSentinel = 0xA5A5A5A5;

TEST(VoiceIdentity, DescribesItselfWithThreeTexts)
{
    HostInstance host(windboreLibrary());
    struct {
        SeModuleProperties props;
        std::uint32_t beyond[4];  // a host's record may be larger
    } record;
    std::memset(&record, 0xA5, sizeof record);
    EXPECT_EQ(host.dispatch(se::kDescribeModule, 0, 0, &record), 1);
    EXPECT_STREQ(record.props.name, "Windbore");
    EXPECT_STREQ(record.props.unique_id, "korvane Windbore module!");
    const std::string about = record.props.about;
    EXPECT_EQ(about.rfind("Windbore v1.1\n", 0), 0u);
    EXPECT_NE(about.find("the Windbore developers"), std::string::npos);
    for (std::uint32_t word : record.beyond) {
        EXPECT_EQ(word, kSentinel) << "beyond the three words is not the module's to write";
    }
}

// What the module must report for one pin. A row's index in kPins is the pin id passed to
// kDescribePin, so the order of the rows matters.
struct PinRow {
    const char* name;
    std::int32_t direction;
    std::int32_t datatype;
    const char* defaultValue;  // null: left as the host had it
};

// Ids 0 to 3 are the input streams, 4 is the output stream and 5 to 7 are settings. The "3.5" is
// only the text offered for pin 5: the member itself starts at 3.4375.
const PinRow kPins[] = {
    {"Air In", 0, 5, "0"},           {"Modulation 1", 0, 5, "1"},       {"Modulation 2", 0, 5, "1"},
    {"LP Cutoff", 0, 5, "0"},        {"Output", 1, 5, nullptr},         {"HP Cutoff (Hz)", 3, 6, "3.5"},
    {"Pitch Correction", 3, 6, "0.000125"}, {"Feedback Level", 3, 6, "0.5"},
};

// A record with every byte set, pointers included, so that a field the module skips still holds a
// recognisable pattern.
SePinProperties filledRecord()
{
    SePinProperties props;
    std::memset(&props, 0xA5, sizeof props);
    return props;
}

TEST(VoicePins, DescribesEightPinsAndLeavesOtherFieldsAlone)
{
    HostInstance host(windboreLibrary());
    for (std::int32_t id = 0; id < 8; ++id) {
        SCOPED_TRACE(kPins[id].name);
        SePinProperties props = filledRecord();
        const SePinProperties before = props;
        ASSERT_EQ(host.dispatch(se::kDescribePin, id, 0, &props), 1);
        EXPECT_NE(props.variable, nullptr);
        EXPECT_EQ(props.direction, kPins[id].direction);
        EXPECT_EQ(props.datatype, kPins[id].datatype);
        EXPECT_STREQ(props.name, kPins[id].name);
        if (kPins[id].defaultValue != nullptr) {
            EXPECT_STREQ(props.default_value, kPins[id].defaultValue);
        } else {
            EXPECT_EQ(props.default_value, before.default_value);
        }
        EXPECT_EQ(props.hostWord20, before.hostWord20);
        EXPECT_EQ(props.flags, before.flags);
        EXPECT_EQ(props.hostWord28, before.hostWord28);
    }
    // Id 8 is the first past the table. The negative ids catch a check of the upper bound alone,
    // which would let a signed id index in front of the table. A refusal returns 0 and leaves the
    // record as it came.
    for (std::int32_t id : {8, 9, -1, std::numeric_limits<std::int32_t>::min()}) {
        SePinProperties props = filledRecord();
        EXPECT_EQ(host.dispatch(se::kDescribePin, id, 0, &props), 0) << id;
        const SePinProperties untouched = filledRecord();
        EXPECT_EQ(std::memcmp(&props, &untouched, sizeof props), 0) << id;
    }
}

TEST(VoicePins, SettingsHoldTheirConstructionValuesNotTheDefaultTexts)
{
    HostInstance host(windboreLibrary());
    const auto value = [&](std::int32_t id) { return *static_cast<float*>(host.describePin(id)->variable); };
    EXPECT_EQ(value(5), 3.4375f);
    EXPECT_EQ(value(6), 0.000125f);
    EXPECT_EQ(value(7), 0.5f);
}

TEST(VoicePins, EachInstanceGivesItsOwnMembers)
{
    HostInstance first(windboreLibrary());
    HostInstance second(windboreLibrary());
    const auto* base1 = reinterpret_cast<const char*>(first.record());
    const auto* base2 = reinterpret_cast<const char*>(second.record());
    for (std::int32_t id = 0; id < 8; ++id) {
        const auto* v1 = static_cast<const char*>(first.describePin(id)->variable);
        const auto* v2 = static_cast<const char*>(second.describePin(id)->variable);
        EXPECT_NE(v1, v2);
        // Equal distances from each instance's own record, at differing addresses, show that the
        // variables lie inside the instances; one shared between them would fail the check above.
        EXPECT_EQ(v1 - base1, v2 - base2) << "pin " << id;
    }
}

TEST(VoiceOpen, ReportsTheOutputPinAndMasksEveryException)
{
    HostInstance host(windboreLibrary());
    host.answers().clock = 1234;
    {
        // The host's word with five exceptions unmasked: open masks all six.
        x87::clearExceptionFlags();
        // In 0x0260 only bit 5 of the six mask bits is set, so only the precision exception is
        // masked. Setting all six gives 0x027F and keeps the 53-bit precision field. The flags are
        // cleared first because a pending flag whose mask is removed traps at a following x87
        // instruction.
        harness::ControlWordScope scope(0x0260);
        host.open();
        EXPECT_EQ(x87::controlWord(), 0x027F);
    }
    std::vector<std::int32_t> opcodes;
    for (const auto& call : host.calls()) {
        opcodes.push_back(call.opcode);
    }
    // An assertion, since the checks below take the last call to be the status report. The pin
    // count comes before it because it decides whether that report is sent.
    ASSERT_EQ(opcodes, (std::vector<std::int32_t>{se::kHostClock, se::kHostPinCount, se::kHostPinStatus}));
    const harness::HostCall& status = host.calls().back();
    EXPECT_EQ(status.index, 4);
    EXPECT_EQ(status.value, 2);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(status.ptr), 1234u);
    EXPECT_EQ(status.opt, 0.0f);
}

TEST(VoiceOpen, FewerHostPinsThanFiveReportNoStatusAndTouchNoMissingBuffer)
{
    // Four is the largest count that still lacks "Output", whose id is 4.
    for (std::int32_t pins : {0, 3, 4}) {
        HostInstance host(windboreLibrary());
        host.answers().pinCount = pins;
        std::vector<float> inputs(4 * 64, 0.25f);
        for (std::int32_t id = 0; id < 4; ++id) {
            host.bindStream(id, inputs.data() + 64 * id);
        }
        host.open();
        for (const auto& call : host.calls()) {
            EXPECT_NE(call.opcode, se::kHostPinStatus) << pins << " pins";
        }
        host.process(0, 64);  // "Output" is not bound: nothing may be written anywhere
        EXPECT_EQ(inputs, std::vector<float>(4 * 64, 0.25f));
    }
}

TEST(VoiceOpen, AnUnboundInputStreamGivesSilence)
{
    for (std::int32_t unbound = 0; unbound < 4; ++unbound) {
        HostInstance host(windboreLibrary());
        std::vector<float> inputs(4 * 64, 0.3f);
        // Starts at 7 so that silence has to be written; a run that merely returned early would
        // leave the 7s.
        std::vector<float> out(64, 7.0f);
        for (std::int32_t id = 0; id < 4; ++id) {
            if (id != unbound) {
                host.bindStream(id, inputs.data() + 64 * id);
            }
        }
        host.bindStream(4, out.data());
        host.open();
        host.process(0, 64);
        EXPECT_EQ(out, std::vector<float>(64, 0.0f)) << "pin " << unbound << " unbound";
        EXPECT_EQ(inputs, std::vector<float>(4 * 64, 0.3f));
    }
}

TEST(VoiceOpen, UnusableSampleRatesGiveSilenceWithoutCrashing)
{
    // Not a number, too low, zero, negative, infinite and too high. At the ten seconds a delay
    // line holds at 44.1 kHz (441000 samples), 1e8 Hz would call for 1e9 samples a line.
    const float rates[] = {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.0f, -44100.0f,
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                           1e8f, 1e12f};
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        HostInstance host(windboreLibrary());
        host.setSampleRate(rate);
        host.allocateStreams(256);
        // All four inputs are non-zero, so the silence checked below must come from the rate and
        // not from an idle input.
        std::fill(host.stream(0).begin(), host.stream(0).end(), 0.1f);
        std::fill(host.stream(1).begin(), host.stream(1).end(), 0.001f);
        std::fill(host.stream(2).begin(), host.stream(2).end(), 0.0005f);
        std::fill(host.stream(3).begin(), host.stream(3).end(), 0.3f);
        std::fill(host.stream(4).begin(), host.stream(4).end(), 7.0f);
        {
            x87::clearExceptionFlags();
            // Invalid and zero-divide are unmasked here, so either one raised before open has set
            // the masks would trap.
            harness::ControlWordScope scope(0x0260);
            host.open();
            host.process(0, 100);
            host.process(100, 156);
            EXPECT_EQ(x87::controlWord(), 0x027F);
        }
        for (float y : host.stream(4)) {
            // The bits must be those of +0.0: -0.0 would pass an ordinary comparison with zero.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(y), 0u);
        }
    }
}

// The scenario of ExpectedFrames.h, spelled out as reference/derive_frames.py has it.
struct Scenario {
    std::vector<float> air, mod1, mod2, lp;
};

Scenario scenario()
{
    Scenario s;
    for (int n = 0; n < kScenarioFrames; ++n) {
        s.air.push_back(n < 48 ? 0.1f : -0.05f);
        // Stream values times ten are seconds: 0.0123 is 0.123 s, or 12.3 samples at 100 Hz. The
        // 150 on frames 58 to 60 asks for 1500 s, far more than a line holds.
        s.mod1.push_back(n >= 58 && n < 61 ? 150.0f : 0.0123f);
        s.mod2.push_back(n < 32 ? 0.00555f : n < 44 ? 0.0021f : n < 52 ? -0.0031f : 0.0f);
        s.lp.push_back(n < 10 ? 0.0f : n == 35 ? std::numeric_limits<float>::quiet_NaN() : n < 30 ? 0.002f : 0.0031f);
    }
    return s;
}

struct ScenarioRun {
    x87::ControlWord word;
    const std::uint32_t* expected;
    std::vector<std::int32_t> blocks;  // frames per process call
    bool outputOverAirIn;              // one buffer serves "Air In" and "Output"
    bool rateRequestAfterOpen;         // changes nothing until the next open
};

// Opens a fresh instance, queues two setting changes and plays the scenario in the given blocks,
// then returns whichever buffer served as the output.
std::vector<float> renderScenario(const ScenarioRun& run)
{
    HostInstance host(windboreLibrary());
    const std::uint32_t clock = 5000;
    host.answers().clock = clock;
    host.setSampleRate(100.0f);
    Scenario s = scenario();
    std::vector<float> out(kScenarioFrames, 9.0f);
    host.bindStream(0, s.air.data());
    host.bindStream(1, s.mod1.data());
    host.bindStream(2, s.mod2.data());
    host.bindStream(3, s.lp.data());
    // With a shared buffer each output frame replaces an input frame, so the module must have read
    // that frame of "Air In" before it writes there.
    host.bindStream(4, run.outputOverAirIn ? s.air.data() : out.data());
    // The word must be in force before open, which records the word that process later restores.
    harness::ControlWordScope scope(run.word);
    host.open();
    if (run.rateRequestAfterOpen) {
        host.setSampleRate(48000.0f);
    }
    // Event times are on the host's clock, so these fall on frames 20 and 40: "HP Cutoff" goes to
    // 7 Hz, then "Feedback Level" to 0.25.
    host.queueFloat(clock + 20, 5, 7.0f);
    host.queueFloat(clock + 40, 7, 0.25f);
    std::int32_t offset = 0;
    for (std::int32_t frames : run.blocks) {
        host.process(offset, frames);
        EXPECT_EQ(x87::controlWord(), run.word);
        offset += frames;
    }
    return run.outputOverAirIn ? s.air : out;
}

TEST(VoiceFrames, MatchTheExactModelFrameByFrame)
{
    const std::vector<std::int32_t> whole = {kScenarioFrames};
    // These blocks end at frames 1, 20, 37, 40 and 64, so both queued changes fall on the first
    // frame of a block, whereas the single block has them in its middle. The sum must equal
    // kScenarioFrames, or the last frames would go unrendered.
    const std::vector<std::int32_t> pieces = {1, 19, 17, 3, 24};
    const ScenarioRun runs[] = {
        {0x037F, kScenarioOutput64, whole, false, false},
        {0x037F, kScenarioOutput64, pieces, false, true},
        {0x027F, kScenarioOutput53, whole, false, false},
        {0x027F, kScenarioOutput53, pieces, true, false},
    };
    for (const ScenarioRun& run : runs) {
        SCOPED_TRACE(testing::Message() << "word " << std::hex << run.word << std::dec << ", " << run.blocks.size()
                                        << " blocks" << (run.outputOverAirIn ? ", output over Air In" : "")
                                        << (run.rateRequestAfterOpen ? ", rate request after open" : ""));
        const std::vector<float> out = renderScenario(run);
        for (int n = 0; n < kScenarioFrames; ++n) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[n]), run.expected[n]) << "frame " << n;
        }
    }
}

TEST(VoiceFrames, LpCutoffHeldAtZeroIsSilent)
{
    HostInstance host(windboreLibrary());
    host.allocateStreams(4096);
    std::fill(host.stream(0).begin(), host.stream(0).end(), 0.2f);
    std::fill(host.stream(1).begin(), host.stream(1).end(), 0.0002f);
    std::fill(host.stream(2).begin(), host.stream(2).end(), 0.0001f);
    host.open();
    host.process(0, 4096);
    for (float y : host.stream(4)) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(y), 0u);
    }
}

TEST(VoiceFrames, ZeroingHighPassDenominatorDoesNotTrap)
{
    // 2π × -14037.466 rounds to -88200 = -twoFs at 44100 Hz: w + K is 0 and the
    // recomputation divides by zero, here on a host thread that unmasks it.
    const float cutoff = std::bit_cast<float>(0xC65B55DDu);
    // Both words leave zero-divide unmasked; they differ in precision, 53 bits in the first and 64
    // in the second.
    for (x87::ControlWord hostWord : {x87::ControlWord{0x0260}, x87::ControlWord{0x0360}}) {
        HostInstance host(windboreLibrary());
        host.allocateStreams(64);
        // Opened under the ordinary word, so the queued change reaches the high-pass inside
        // process, where the module must mask the exception itself.
        host.open();
        host.queueFloat(0, 5, cutoff);
        x87::clearExceptionFlags();
        {
            harness::ControlWordScope scope(hostWord);
            host.process(0, 64);
            // 0x04 is the zero-divide flag. Left set, it could trap once the host has that
            // exception unmasked again.
            EXPECT_EQ(x87::exceptionFlags() & 0x04, 0) << "zero-divide flag left for the host";
        }
        for (float y : host.stream(4)) {
            ASSERT_EQ(y, 0.0f);
        }
    }
}

}  // namespace

namespace {

TEST(VoiceSound, SustainedToneSoundsNearTheLoopsPitch)
{
    // Both delays half a period of 440 Hz: one trip round the two lines takes
    // 2 × 1/880 s less "Pitch Correction" (0.125 ms), about 466 Hz, and the
    // low-pass adds phase delay: the tone settles between 420 and 470 Hz.
    const float fs = 44100.0f;
    const std::size_t frames = 44100;
    HostInstance host(windboreLibrary());
    host.setSampleRate(fs);
    host.allocateStreams(frames);
    std::fill(host.stream(0).begin(), host.stream(0).end(), 0.07f);
    std::fill(host.stream(1).begin(), host.stream(1).end(), 1.0f / 880.0f / 10.0f);
    std::fill(host.stream(2).begin(), host.stream(2).end(), 1.0f / 880.0f / 10.0f);
    std::fill(host.stream(3).begin(), host.stream(3).end(), 0.3f);
    {
        harness::ControlWordScope scope(harness::kControlWord53Bit);
        host.open();
        for (std::size_t at = 0; at < frames; at += 441) {
            host.process(static_cast<std::int32_t>(at), 441);
        }
    }
    const auto out = host.stream(4);
    const auto settled = out.subspan(frames / 2);
    double sum = 0.0;
    double squares = 0.0;
    for (float y : settled) {
        ASSERT_TRUE(std::isfinite(y));
        sum += y;
        squares += static_cast<double>(y) * y;
    }
    const double mean = sum / settled.size();
    // Taking off the squared mean leaves only the swing about the mean; a constant output gives 0.
    const double rms = std::sqrt(squares / settled.size() - mean * mean);
    EXPECT_GT(rms, 0.02) << "the tone must sound, not settle to a constant";
    int crossings = 0;
    for (std::size_t n = 1; n < settled.size(); ++n) {
        // Counts changes of side about the mean rather than about zero, since an offset in the
        // output could hide crossings.
        crossings += (settled[n - 1] < mean) != (settled[n] < mean);
    }
    // Two crossings make a period, and the 22050 settled samples last 0.5 s: 450 crossings give
    // 450 / 2 / 0.5 = 450 Hz.
    const double pitch = crossings / 2.0 / (static_cast<double>(settled.size()) / fs);
    EXPECT_GT(pitch, 420.0);
    EXPECT_LT(pitch, 470.0);
}

}  // namespace
