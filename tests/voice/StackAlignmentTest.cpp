// A 32-bit Windows host keeps its stack aligned to 4 bytes only, and the module
// must run on whatever stack it is given, its SSE2 code included: each entry
// aligns it for the rest. A vibrato (which the locating pass takes) and a
// steady tone, set up, opened and rendered in blocks with the stack pointer 4,
// 8 and 12 bytes off a 16-byte boundary at every call, render the bits of the
// same calls on an aligned stack; `main` and close called so make and end an
// instance.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ControlWord.h"
#include "HostInstance.h"
#include "SeOpcodes.h"
#include "VoiceFixture.h"

extern "C" void windbore_call_skewed(SeProcessEntry entry, SeModuleRecord* record, std::int32_t bufferOffset,
                                     std::int32_t sampleFrames, std::uint32_t skew);
extern "C" std::uint32_t windbore_call_skewed_words(const void* entry, std::uint32_t skew, const std::uint32_t* words,
                                                    std::uint32_t count);

namespace {

constexpr std::int32_t kBlock = 64;
constexpr std::int32_t kBlocks = 200;

// A dispatcher request made `skew` bytes off alignment.
std::int32_t dispatchSkewed(SeModuleRecord* record, std::uint32_t skew, std::int32_t opcode, std::int32_t value = 0,
                            float opt = 0.0f)
{
    const std::uint32_t words[] = {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record)),
                                   static_cast<std::uint32_t>(opcode), 0, static_cast<std::uint32_t>(value), 0,
                                   std::bit_cast<std::uint32_t>(opt)};
    return static_cast<std::int32_t>(windbore_call_skewed_words(reinterpret_cast<const void*>(record->dispatcher),
                                                                skew, words, 6));
}

// Renders kBlocks blocks of a tone around 440 Hz, its delays moving in every
// frame when `vibrato`: the rate, the block size, open and each block asked
// `skew` bytes off alignment.
std::vector<float> render(bool vibrato, std::uint32_t skew)
{
    harness::ControlWordScope scope(harness::kControlWord53Bit);
    harness::HostInstance host(windboreLibrary());
    SeModuleRecord* record = host.record();
    dispatchSkewed(record, skew, se::kSetSampleRate, 0, 44100.0f);
    dispatchSkewed(record, skew, se::kSetBlockSize, kBlock);
    std::vector<float> buffers[5];
    for (std::int32_t pin = 0; pin < 5; ++pin) {
        buffers[pin].assign(kBlock, 0.0f);
        host.bindStream(pin, buffers[pin].data());
    }
    host.answers().pinCount = static_cast<std::int32_t>(host.describePins().size());
    dispatchSkewed(record, skew, se::kOpen);
    std::vector<float> out;
    for (std::int32_t b = 0; b < kBlocks; ++b) {
        for (std::int32_t n = 0; n < kBlock; ++n) {
            const float t = static_cast<float>(b * kBlock + n) / 44100.0f;
            const float wobble = vibrato ? 1.0f + 0.003f * std::sin(6.2831853f * 5.0f * t) : 1.0f;
            buffers[0][n] = 0.07f;
            buffers[1][n] = 0.00011f * wobble;
            buffers[2][n] = 0.00012f * wobble;
            buffers[3][n] = 0.3f;
        }
        windbore_call_skewed(record->process, record, 0, kBlock, skew);
        out.insert(out.end(), buffers[4].begin(), buffers[4].end());
    }
    return out;
}

TEST(StackAlignment, MainAndCloseOnAStackAlignedTo4BytesMakeAndEndAnInstance)
{
    for (const std::uint32_t skew : {0u, 4u, 8u, 12u}) {
        const std::uint32_t noCallback = 0;
        const auto main = reinterpret_cast<const void*>(windboreLibrary().mainEntry());
        auto* record = reinterpret_cast<SeModuleRecord*>(
            static_cast<std::uintptr_t>(windbore_call_skewed_words(main, skew, &noCallback, 1)));
        ASSERT_NE(record, nullptr) << "skew " << skew;
        EXPECT_EQ(record->magic, se::kModuleMagic) << "skew " << skew;
        EXPECT_EQ(dispatchSkewed(record, skew, se::kClose), 1) << "skew " << skew;
    }
}

TEST(StackAlignment, BlocksOnAStackAlignedTo4BytesRenderTheAlignedBits)
{
    for (const bool vibrato : {true, false}) {
        const std::vector<float> aligned = render(vibrato, 0);
        double energy = 0.0;
        for (const float x : aligned) {
            energy += static_cast<double>(x) * x;
        }
        ASSERT_GT(energy, 1.0) << "the tone must sound";
        for (const std::uint32_t skew : {4u, 8u, 12u}) {
            SCOPED_TRACE(testing::Message() << (vibrato ? "vibrato" : "steady tone") << ", skew " << skew);
            const std::vector<float> skewed = render(vibrato, skew);
            ASSERT_EQ(skewed.size(), aligned.size());
            for (std::size_t n = 0; n < aligned.size(); ++n) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(skewed[n]), std::bit_cast<std::uint32_t>(aligned[n]))
                    << "frame " << n;
            }
        }
    }
}

}  // namespace
