// The Module's own state around open, setting changes and runs, observed directly.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "ControlWord.h"
#include "ExpectedSections.h"
#include "Module.h"
#include "SEPin.h"
#include "VoiceEntry.h"

namespace {

// A host that has eight pins and answers 0 to everything else.
std::intptr_t SE_CDECL eightPinHost(SeModuleRecord*, std::int32_t opcode, std::int32_t, std::int32_t, void*, float)
{
    // Eight covers pins 0 to 7, the ids the tests below address.
    return opcode == se::kHostPinCount ? 8 : 0;
}

// Comparing bits is stricter than comparing values: 0.0f and -0.0f differ, and a NaN matches only
// its own pattern.
std::uint32_t bitsOf(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

// The exact model's high-pass coefficients for a cutoff at 44.1 kHz under `word`.
const CoefficientCase& expectedHighPass(float cutoff, x87::ControlWord word)
{
    for (const CoefficientCase& c : kCoefficientCases) {
        // All three keys must match exactly, with 88200 as twice 44100. A case absent from the
        // table throws instead of giving a test some other case's numbers.
        if (c.cutoff == bitsOf(cutoff) && c.twoFs == bitsOf(88200.0f) && c.word == word) {
            return c;
        }
    }
    throw std::logic_error("no such case in ExpectedSections.h");
}

class Voice {
public:
    Voice() : module(std::make_unique<Module>(&eightPinHost))
    {
        for (std::int32_t id = 0; id < 5; ++id) {
            // Growing the outer vector moves the inner ones, which keep their heap arrays, so the
            // pointers bound in earlier rounds stay valid.
            streams.emplace_back(256, 0.0f);
            bind(id, streams.back().data());
        }
    }

    void bind(std::int32_t id, float* buffer)
    {
        // describePin leaves in props.variable the address of the module's own buffer pointer for
        // that pin. Copying the pointer's bytes there connects the stream without a cast to the
        // variable's type.
        SePinProperties props{};
        module->describePin(id, &props);
        std::memcpy(props.variable, &buffer, sizeof buffer);
    }

    // Some frames that leave both sections and both lines with non-zero state.
    void play(std::int32_t frames)
    {
        // At most 256 frames fit, and nothing checks it. Each call starts again at frame 0 and
        // overwrites the four streams; stream 4 is left as it was.
        for (std::int32_t n = 0; n < frames; ++n) {
            streams[0][n] = 0.1f;
            streams[1][n] = 0.00002f;
            streams[2][n] = 0.00001f;
            streams[3][n] = 0.3f;
        }
        module->processSamples(0, frames);
    }

    void setValue(std::int32_t pin, float value)
    {
        // The value travels as an integer argument, so the float's bits are passed, not its
        // rounded value.
        module->getPin(pin)->deliverValue(0, std::bit_cast<std::int32_t>(value));
    }

    std::unique_ptr<Module> module;
    std::vector<std::vector<float>> streams;
};

void expectSection(const FilterSection& actual, const FilterSection& expected)
{
    EXPECT_EQ(bitsOf(actual.b0), bitsOf(expected.b0));
    EXPECT_EQ(bitsOf(actual.b1), bitsOf(expected.b1));
    EXPECT_EQ(bitsOf(actual.a1), bitsOf(expected.a1));
    EXPECT_EQ(bitsOf(actual.x1), bitsOf(expected.x1));
    EXPECT_EQ(bitsOf(actual.y1), bitsOf(expected.y1));
}

TEST(ModuleState, OpenBuildsLinesClearsSectionsAndSetsTheHighPass)
{
    harness::ControlWordScope scope(0x037F);
    Voice v;
    EXPECT_EQ(v.module->lineA(), nullptr);
    v.module->open();
    ASSERT_NE(v.module->lineA(), nullptr);
    ASSERT_NE(v.module->lineB(), nullptr);
    // The host answers 0 to all but the pin count, and open still arrives at 44100 Hz: 441000 is
    // ten seconds of it and 88200 twice it.
    EXPECT_EQ(v.module->lineA()->size(), 441000u);
    EXPECT_EQ(v.module->lineB()->size(), 441000u);
    EXPECT_EQ(v.module->filterConstant(), 88200.0f);
    expectSection(v.module->lowPassSection(), FilterSection{});
    // No cutoff was delivered, so 3.4375 is what the pin starts with. 0x033F has the precision and
    // rounding fields of the scope's 0x037F.
    const CoefficientCase& hp = expectedHighPass(3.4375f, 0x033F);
    const FilterSection& high = v.module->highPassSection();
    EXPECT_EQ(bitsOf(high.b0), hp.highB0);
    EXPECT_EQ(bitsOf(high.b1), hp.highB1);
    EXPECT_EQ(bitsOf(high.a1), hp.highA1);
    EXPECT_EQ(high.x1, 0.0f);
    EXPECT_EQ(high.y1, 0.0f);
    EXPECT_EQ(Module::restoreControlWord, 0x037F);
    // The loop's word is the restored one with both rounding bits set: 0x037F | 0x0C00 = 0x0F7F,
    // rounding toward zero.
    EXPECT_EQ(Module::loopControlWord, 0x0F7F);
}

TEST(ModuleState, HpCutoffChangeRecomputesOnlyTheHighPassCoefficients)
{
    harness::ControlWordScope scope(0x037F);
    Voice v;
    v.module->open();
    v.play(200);
    // These are copies, so the later checks compare with the state before the settings, not a
    // section with itself.
    const FilterSection low = v.module->lowPassSection();
    const FilterSection high = v.module->highPassSection();
    // With y1 still zero, the check that a new cutoff keeps the section's memory could not tell
    // keeping from clearing.
    ASSERT_NE(high.y1, 0.0f);

    // Every pin but 5, checked after each delivery so that a failure belongs to one pin.
    for (std::int32_t pin : {0, 1, 2, 3, 4, 6, 7}) {
        v.setValue(pin, 1000.0f);
        expectSection(v.module->highPassSection(), high);
        expectSection(v.module->lowPassSection(), low);
    }
    v.setValue(5, 1000.0f);
    const CoefficientCase& hp = expectedHighPass(1000.0f, 0x033F);
    EXPECT_EQ(bitsOf(v.module->highPassSection().b0), hp.highB0);
    EXPECT_EQ(bitsOf(v.module->highPassSection().b1), hp.highB1);
    EXPECT_EQ(bitsOf(v.module->highPassSection().a1), hp.highA1);
    EXPECT_EQ(bitsOf(v.module->highPassSection().x1), bitsOf(high.x1));
    EXPECT_EQ(bitsOf(v.module->highPassSection().y1), bitsOf(high.y1));
    expectSection(v.module->lowPassSection(), low);
}

TEST(ModuleState, RunsOfNoFramesTouchNothingAndRestoreTheWord)
{
    harness::ControlWordScope scope(0x027F);
    Voice v;
    v.module->open();
    // A value that no silent or cleared buffer holds, so a write to any stream, the fifth
    // included, shows.
    for (auto& stream : v.streams) {
        std::fill(stream.begin(), stream.end(), 3.0f);
    }
    for (std::int32_t frames : {0, -1, -256}) {
        // The word on entry differs from the one at open, so finding 0x027F afterwards shows that
        // even an empty run loads the word kept from open.
        harness::ControlWordScope inner(0x0B7F);  // the host came in rounding upward
        v.module->processSamples(0, frames);
        EXPECT_EQ(x87::controlWord(), 0x027F);
    }
    for (const auto& stream : v.streams) {
        EXPECT_EQ(stream, std::vector<float>(256, 3.0f));
    }
    EXPECT_EQ(v.module->lineA()->nextWrite(), 0u);
}

TEST(ModuleState, ControlWordsOfTheLatestOpenServeEveryInstance)
{
    Voice first;
    Voice second;
    {
        harness::ControlWordScope scope(0x0262);
        first.module->open();
    }
    {
        harness::ControlWordScope scope(0x0372);
        second.module->open();
    }
    // Open sets all six exception mask bits: 0x0372 becomes 0x037F. The same step would make
    // 0x027F of the first open's 0x0262.
    EXPECT_EQ(Module::restoreControlWord, 0x037F);
    EXPECT_EQ(Module::loopControlWord, 0x0F7F);
    // 0x027F is both the word on entry and the one the first open alone would have left, so 0x037F
    // after the run can only come from the second open.
    harness::ControlWordScope scope(0x027F);
    first.play(16);
    EXPECT_EQ(x87::controlWord(), 0x037F);
}

TEST(ModuleState, SecondOpenReplacesTheLinesAndKeepsTheFeedback)
{
    harness::ControlWordScope scope(0x037F);
    Voice v;
    v.module->open();
    v.play(256);
    // Taken before the second open and required to be non-zero, or a cleared feedback would pass
    // as a kept one.
    const float feedback = v.module->feedbackSample();
    ASSERT_NE(feedback, 0.0f);
    ASSERT_NE(v.module->lineA()->nextWrite(), 0u);
    v.module->open();
    EXPECT_EQ(v.module->lineA()->nextWrite(), 0u);
    EXPECT_EQ(v.module->lineB()->nextWrite(), 0u);
    EXPECT_EQ(v.module->lineA()->lastDelaySeconds(), 1.0f);
    expectSection(v.module->lowPassSection(), FilterSection{});
    EXPECT_EQ(v.module->highPassSection().y1, 0.0f);
    EXPECT_EQ(v.module->feedbackSample(), feedback);
    // 0.3 is the sample play put in stream 3; like the feedback, it outlives the second open,
    // while the sections and lines start afresh.
    EXPECT_EQ(v.module->lastLpCutoffSample(), 0.3f);
}

TEST(ModuleState, UnopenedModuleIsDestroyedCleanly)
{
    // A null host is enough here because neither construction nor destruction without open needs
    // an answer from it.
    auto module = std::make_unique<Module>(nullptr);
    EXPECT_EQ(module->lineA(), nullptr);
    EXPECT_EQ(module->feedbackSample(), 0.0f);
    EXPECT_EQ(module->lastLpCutoffSample(), 0.0f);
    module.reset();
}

// This program has a main() of its own (googletest's) and links the voice: the
// voice's entry by its own name makes a voice whose record the host drives.
TEST(VoiceEntry, AProgramWithItsOwnMainMakesAVoiceThroughWindboreMain)
{
    SeModuleRecord* record = windbore_main(&eightPinHost);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, se::kModuleMagic);
    SeModuleProperties props{};
    // The answer 1 means the request was handled; the name is read from props only after it.
    EXPECT_EQ(record->dispatcher(record, se::kDescribeModule, 0, 0, &props, 0.0f), 1);
    EXPECT_STREQ(props.name, "Windbore");
    EXPECT_EQ(record->dispatcher(record, se::kClose, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
