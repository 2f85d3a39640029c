/*
 * Renders and describes the same module twice, inside this process and through a separate program,
 * and demands the same answer from both, bit for bit where samples are concerned. Each rendering
 * comparison hands one plan to both sides and takes the in-process result as the expected one.
 * Other tests run commands that must fail and check the error's text, or check how paths are
 * translated for wine. The tests at the end need Windows builds and skip themselves when no folder
 * for them is configured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>

#include "Fixture.h"
#include "Render.h"
#include "Wine.h"
#include "WineBridge.h"

namespace {

using harness::HostError;
using harness::RenderPlan;

// Serves two ends: events carry a float as its raw word, and samples are compared by pattern. By
// pattern 0.0 and -0.0 differ, while a NaN equals a NaN of the same bits, the reverse of what ==
// on floats says.
std::uint32_t bits(float f)
{
    return std::bit_cast<std::uint32_t>(f);
}

RenderPlan fixturePlan(std::uint32_t frames, std::uint16_t controlWord = harness::kControlWord53Bit)
{
    RenderPlan plan;
    plan.frames = frames;
    plan.blockSize = 100;
    plan.controlWord = controlWord;
    plan.hostClock = 77;
    auto& in = plan.inputs[fixture::kIn];
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A ramp from -62.5 to 62.375 in steps of 0.125, starting again every 1000 frames. Scaling
        // by a power of two is exact here, so the input itself brings in no rounding.
        in.push_back(std::ldexp(static_cast<float>(i % 1000) - 500.0f, -3));
    }
    // With 250 frames the gain changes at frames 83 and 125, both inside a block of 100 and not on
    // its edge. An empty plan has no frame to put an event on, so it gets none.
    if (frames > 0) {
        plan.events = {{frames / 3, fixture::kGain, bits(-3.0f), 0}, {frames / 2, fixture::kGain, bits(0.125f), 1}};
    }
    return plan;
}

std::string describe(const harness::RenderResult& result)
{
    std::string text;
    for (const auto& [pin, samples] : result.outputs) {
        text += "pin " + std::to_string(pin) + ": " + std::to_string(samples.size()) + " samples; ";
    }
    return text;
}

// The ASSERT macros and FAIL return from this helper only; the calling test is marked failed but
// runs on.
void expectSameBits(const harness::RenderResult& actual, const harness::RenderResult& expected)
{
    // Equal counts here, with each expected pin found below, mean that both results have the same
    // set of pins.
    ASSERT_EQ(actual.outputs.size(), expected.outputs.size()) << describe(actual);
    for (const auto& [pin, samples] : expected.outputs) {
        ASSERT_TRUE(actual.outputs.contains(pin)) << "pin " << pin;
        const auto& got = actual.outputs.at(pin);
        ASSERT_EQ(got.size(), samples.size()) << "pin " << pin;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The first differing frame ends the comparison, so a mismatch does not print a
            // million lines. The printed values can look alike, since the test is on bits and the
            // text is rounded.
            if (bits(got[i]) != bits(samples[i])) {
                FAIL() << "pin " << pin << " frame " << i << ": " << got[i] << " against " << samples[i];
            }
        }
    }
}

TEST(Bridge, RendersInItsOwnProcessWhatTheHarnessRendersInProcess)
{
    auto library = fixture::load();
    // No frames at all, then a length that is not a whole number of 100-frame blocks, then the
    // bulk case.
    ASSERT_NE(library, nullptr);
    // A million frames make several megabytes each way: the exchange must not stall on full pipes.
    for (std::uint32_t frames : {0u, 250u, 1u << 20}) {
        SCOPED_TRACE(frames);
        const RenderPlan plan = fixturePlan(frames);
        expectSameBits(harness::renderThroughProgram({NATIVE_BRIDGE, FIXTURE_MODULE}, plan),
                       harness::render(*library, plan));
    }
}

TEST(Bridge, DescribesInItsOwnProcessWhatTheHarnessDescribesInProcess)
{
    auto library = fixture::load();
    ASSERT_NE(library, nullptr);
    const harness::LibraryDescription expected = harness::describeLibrary(*library);
    // Makes sure the equality below is not won by two empty descriptions.
    ASSERT_EQ(expected.pins.size(), 5u);
    EXPECT_EQ(harness::describeThroughProgram({NATIVE_BRIDGE, FIXTURE_MODULE}), expected);
}

TEST(Bridge, FailuresAreHostErrorsCarryingWhatTheProgramSaid)
{
    struct Case {
        std::vector<std::string> command;
        std::uint32_t frames;
        std::vector<std::string> messageParts;
    };
    // Each row pairs a command with text that must all appear in the error. In the shell rows, $$
    // is the shell's own process id, so that shell dies by a signal and has no exit status; the
    // cat row first reads its whole input, so what is tested there is the bad answer alone.
    const Case cases[] = {
        {{NATIVE_BRIDGE, "/nonexistent-folder/module.so"}, 10, {"exit status 1", "cannot load /nonexistent-folder/module.so"}},
        {{NATIVE_BRIDGE}, 10, {"exit status 2", "usage: windbore-bridge MODULE"}},
        {{"/bin/sh", "-c", "echo broken >&2; exit 3"}, 10, {"exit status 3", "broken"}},
        {{"/bin/sh", "-c", "kill -9 $$"}, 10, {"signal 9"}},
        // Exits without reading a plan larger than any pipe buffer: no SIGPIPE may end the caller.
        {{"/bin/sh", "-c", "exit 0"}, 1u << 20, {"answered no valid result"}},
        {{"/bin/sh", "-c", "cat >/dev/null; echo garbage"}, 10, {"answered no valid result", "magic"}},
        {{"/nonexistent-folder/bridge"}, 10, {"cannot start /nonexistent-folder/bridge"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        try {
            harness::renderThroughProgram(c.command, fixturePlan(c.frames));
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler below and fails the test through GoogleTest, ending the remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const HostError& error) {
            for (const auto& part : c.messageParts) {
                EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
            }
        }
    }
}

TEST(Bridge, AMissingBridgeProgramIsNamed)
{
    try {
        harness::renderThroughBridge("/nonexistent-folder/windbore-bridge.exe", FIXTURE_MODULE, fixturePlan(1));
        ADD_FAILURE() << "no error";
    } catch (const HostError& error) {
        // The whole message is compared here, not just parts of it.
        EXPECT_STREQ(error.what(), "no bridge program at /nonexistent-folder/windbore-bridge.exe");
    }
}

TEST(Bridge, LinuxPathsReachWineThroughDriveZ)
{
    // The folder and the .. after it cancel out, the slashes turn round and the drive goes in
    // front.
    EXPECT_EQ(harness::wineWindowsPath("/tmp/a b/../m.dll"), "Z:\\tmp\\m.dll");
    const std::string relative = harness::wineWindowsPath("m.dll");
    // Only the two ends are checked, because what lies between them depends on the working
    // directory.
    EXPECT_TRUE(relative.starts_with("Z:\\")) << relative;
    EXPECT_TRUE(relative.ends_with("\\m.dll")) << relative;
}

std::filesystem::path win32Bin()
{
    return WIN32_BIN;
}

// A macro: GTEST_SKIP returns from the function it stands in.
#define REQUIRE_WIN32_BUILD()                                                             \
    if (win32Bin().empty()) {                                                             \
        GTEST_SKIP() << "WINDBORE_WIN32_BIN is not set: no Windows build to compare with"; \
    }

// The same module source built as a PE32 DLL and run under wine gives the same bits.
TEST(Bridge, TheWindowsBuildUnderWineRendersTheFixtureBitForBit)
{
    REQUIRE_WIN32_BUILD();
    auto library = fixture::load();
    ASSERT_NE(library, nullptr);
    const auto bridge = win32Bin() / "windbore-bridge.exe";
    const auto dll = std::filesystem::path(WIN32_TESTS) / "harness_fixture.dll";
    ASSERT_TRUE(std::filesystem::exists(bridge)) << bridge;
    ASSERT_TRUE(std::filesystem::exists(dll)) << dll;
    // The word goes into the plan that both sides receive, so each pair of renders is compared
    // under the same setting.
    for (std::uint16_t word : {harness::kControlWord53Bit, harness::kControlWord64Bit}) {
        SCOPED_TRACE(word);
        const RenderPlan plan = fixturePlan(5000, word);
        expectSameBits(harness::renderThroughBridge(bridge, dll, plan), harness::render(*library, plan));
    }
}

#if defined(NATIVE_WINDBORE)
TEST(Bridge, TheVoiceDllUnderWineMatchesTheNativeVoice)
{
    REQUIRE_WIN32_BUILD();
    const auto dll = win32Bin() / "windbore.dll";
    // A missing voice library skips the test, whereas the fixture test above fails when its files
    // are missing from a configured build.
    if (!std::filesystem::exists(dll)) {
        GTEST_SKIP() << dll << " is not built";
    }
    auto library = fixture::load(NATIVE_WINDBORE);
    ASSERT_NE(library, nullptr);
    RenderPlan plan;
    plan.frames = 4096;
    plan.blockSize = 256;
    plan.controlWord = harness::kControlWord53Bit;
    // Air in a slow swell, delay times of a few milliseconds, the low-pass half open.
    for (std::uint32_t i = 0; i < plan.frames; ++i) {
        // Runs from 0 to 4095/4096, so the first input climbs from silence to just under 0.05.
        const float t = static_cast<float>(i) / 4096.0f;
        plan.inputs[0].push_back(0.05f * t);
        plan.inputs[1].push_back(0.0004f);
        plan.inputs[2].push_back(0.0003f);
        plan.inputs[3].push_back(0.5f);
    }
    // Both events land inside a 256-frame block: frame 1000 is 232 frames into the fourth, frame
    // 2000 is 208 into the eighth.
    plan.events = {{1000, 7, bits(0.9f), 0}, {2000, 5, bits(20.0f), 0}};
    const auto native = harness::render(*library, plan);
    ASSERT_TRUE(native.outputs.contains(4));
    const auto& output = native.outputs.at(4);
    // Equal silence would prove little: the plan must make the voice sound.
    EXPECT_TRUE(std::ranges::any_of(output, [](float s) { return s != 0.0f; }));
    expectSameBits(harness::renderThroughBridge(win32Bin() / "windbore-bridge.exe", dll, plan), native);
    EXPECT_EQ(harness::describeThroughBridge(win32Bin() / "windbore-bridge.exe", dll), harness::describeLibrary(*library));
}
#endif

}  // namespace
