// The shipped DLL under wine and the native library render the same bits: a set
// of scenarios over sample rates, block sizes, mid-block events, a moving "LP
// Cutoff" and delay times from below one sample to beyond both ends of the range,
// under both precision settings a host thread may have.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "Render.h"
#include "WineBridge.h"

namespace {

using harness::RenderPlan;

// Builds whole input streams in memory, renders them twice and compares output stream 4 bit by
// bit. A scenario supplies a rate, block size, length, events and a function that computes the
// inputs frame by frame; planFor runs that function over the frames to make one plan. The test
// hands the same plan to the native module in-process and to the bridge program with the DLL, once
// per control word. Since both renders read the same stored samples, a difference comes from the
// rendering and not from the stimulus.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Serves two ends: it packs float settings into the events' raw words, and it compares outputs by
// pattern, so that +0 and -0 differ while identical NaNs match, which == on floats would get wrong
// both ways.
std::uint32_t bits(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

// A small deterministic noise source in [-1, 1).
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state(seed) {}
    float next()
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same sequence
        // on every platform.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f;
    }

private:
    std::uint32_t state;
};

struct Scenario {
    const char* name;
    float sampleRate;
    std::int32_t blockSize;
    std::uint32_t frames;
    // Fills the four input streams of frame n: air, modulation 1, modulation 2, LP cutoff.
    std::function<void(std::uint32_t n, float fs, Noise& noise, float* in)> inputs;
    std::vector<harness::RenderEvent> events;
};

std::vector<Scenario> scenarios()
{
    return {
        {"sustained tone", 44100.0f, 512, 44100,
         [](std::uint32_t, float, Noise&, float* in) {
             // Both delays half a period of 440 Hz: the voice sounds at about 440 Hz.
             in[0] = 0.07f;
             // The modulation streams carry a tenth of the delay in seconds, hence the division by
             // 10: 1/880 s is about 50.1 samples at 44.1 kHz.
             in[1] = 1.0f / 880.0f / 10.0f;
             in[2] = 1.0f / 880.0f / 10.0f;
             in[3] = 0.3f;
         },
         {{10000, 7, bits(0.7f), 0}, {20000, 5, bits(40.0f), 0}, {30000, 6, bits(0.0003f), 0}}},
        {"breathy vibrato", 48000.0f, 1000, 30000,
         [](std::uint32_t n, float fs, Noise& noise, float* in) {
             const float t = static_cast<float>(n) / fs;
             in[0] = 0.08f + 0.02f * noise.next();
             in[1] = (1.0f / 330.0f) * (1.0f + 0.01f * std::sin(6.28f * 5.0f * t)) / 10.0f;
             in[2] = (0.4f / 330.0f) / 10.0f;
             in[3] = 0.2f + 0.1f * std::sin(6.28f * 0.7f * t);  // a new cutoff in every frame
         },
         {{777, 7, bits(0.9f), 0}, {12345, 5, bits(0.0f), 2}}},
        {"below one sample, zero and negative delays", 200.0f, 64, 20000,
         [](std::uint32_t n, float fs, Noise& noise, float* in) {
             const float length = 10.0f * fs;
             // At 200 Hz the line is 2000 samples long, so these stages are delays of 0.4, 0,
             // -0.7, -1999.5, -2003.5 and -6000 samples, then 12 s, past the 10 s line, and the
             // non-finite values.
             const float stage[] = {0.4f / fs, 0.0f, -0.7f / fs, -(length - 0.5f) / fs, -(length + 3.5f) / fs,
                                    -3.0f * length / fs, 12.0f, inf, -inf, nan};
             in[0] = 0.1f * noise.next();
             in[1] = stage[(n / 997) % 10] / 10.0f;
             // The different step length and the start at stage 3 make the two delays change at
             // different frames and meet in varying pairs.
             in[2] = stage[(n / 1301 + 3) % 10] / 10.0f;
             in[3] = (n / 500) % 2 == 0 ? 0.25f : 0.5f;
         },
         {{5000, 7, bits(1.2f), 0}}},
        {"cutoff steps through zero, minus zero and NaN", 96000.0f, 1, 3000,
         [](std::uint32_t n, float fs, Noise&, float* in) {
             const float cutoff[] = {0.0f, 0.3f, -0.0f, 0.0f, nan, 0.3f, 0.05f, nan, 1.0f, -0.2f};
             in[0] = n < 2000 ? 0.15f : 0.0f;
             // 1/fs is added after the division by 10, so it counts as ten samples: 192 + 10 = 202
             // at 96 kHz, before any pitch correction.
             in[1] = 0.002f / 10.0f + 1.0f / fs;
             in[2] = 0.001f / 10.0f;
             // 3000 frames at 300 per entry visit each cutoff once, in the listed order.
             in[3] = cutoff[(n / 300) % 10];
         },
         {{1500, 5, bits(-14037.4658203125f), 0}}},
        {"noise everywhere", 44100.0f, 333, 20000,
         [](std::uint32_t, float, Noise& noise, float* in) {
             in[0] = noise.next();
             in[1] = 0.01f * noise.next();
             in[2] = 0.01f * noise.next();
             in[3] = noise.next();
         },
         {{100, 7, bits(0.99f), 0}, {101, 6, bits(-0.01f), 0}, {19000, 5, bits(1000.0f), 1}}},
        {"a very low rate", 3.0f, 7, 500,
         [](std::uint32_t n, float, Noise& noise, float* in) {
             in[0] = 0.2f;
             // Asks for 0 to 49 s in steps of 1 s, which is 3 samples at this rate, while the line
             // holds only 30 samples.
             in[1] = (n % 50) * 0.1f;
             in[2] = 0.05f * noise.next();
             in[3] = 0.0001f;
         },
         {}},
    };
}

RenderPlan planFor(const Scenario& s, std::uint16_t word)
{
    RenderPlan plan;
    plan.sampleRate = s.sampleRate;
    plan.blockSize = s.blockSize;
    plan.frames = s.frames;
    plan.controlWord = word;
    plan.hostClock = 1000;
    plan.events = s.events;
    // Seeded afresh for each plan, so both control words get identical streams.
    Noise noise(12345);
    for (std::uint32_t n = 0; n < s.frames; ++n) {
        float in[4];
        // Must run in frame order, because the noise state advances with each draw; the function
        // has to set all four values, as the array starts uninitialised.
        s.inputs(n, s.sampleRate, noise, in);
        for (int pin = 0; pin < 4; ++pin) {
            plan.inputs[pin].push_back(in[pin]);
        }
    }
    return plan;
}

TEST(CrossBuild, TheDllUnderWineRendersTheNativeBits)
{
    const std::filesystem::path bin = WINDBORE_WIN32_BIN;
    const auto bridge = bin / "windbore-bridge.exe";
    const auto dll = bin / "windbore.dll";
    ASSERT_TRUE(std::filesystem::exists(bridge)) << bridge;
    ASSERT_TRUE(std::filesystem::exists(dll)) << dll;
    std::string error;
    const auto native = harness::ModuleLibrary::load(WINDBORE_MODULE, &error);
    ASSERT_NE(native, nullptr) << error;

    for (const Scenario& s : scenarios()) {
        for (std::uint16_t word : {harness::kControlWord53Bit, harness::kControlWord64Bit}) {
            SCOPED_TRACE(testing::Message() << s.name << ", control word " << std::hex << word);
            const RenderPlan plan = planFor(s, word);
            const auto expected = harness::render(*native, plan).outputs.at(4);
            const auto actual = harness::renderThroughBridge(bridge.string(), dll.string(), plan).outputs.at(4);
            // Has to stop the test on failure: the comparison below ends at the shorter range, and
            // its message dereferences both iterators.
            ASSERT_EQ(actual.size(), expected.size());
            // Two silent renders would match trivially, so at least one sample must be something
            // other than zero.
            EXPECT_TRUE(std::ranges::any_of(expected, [](float y) { return y != 0.0f; }))
                << "the scenario must make the voice sound";
            const auto differs = std::ranges::mismatch(expected, actual, [](float a, float b) {
                return bits(a) == bits(b);
            });
            EXPECT_EQ(differs.in1, expected.end())
                << "first difference at frame " << (differs.in1 - expected.begin()) << ": native "
                << std::hexfloat << *differs.in1 << ", DLL " << *differs.in2;
        }
    }
}

}  // namespace
