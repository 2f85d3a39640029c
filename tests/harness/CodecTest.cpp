/*
 * Pins the binary formats of render plans, render results and library descriptions to encodings
 * written out by hand, then checks what the readers and writers must refuse with a CodecError.
 * tinyPlan() and kTinyPlanBytes state the same plan twice, as tinyDescription() and
 * kTinyDescriptionBytes state the same description, so each pair must change together. The
 * malformed cases take a fresh copy of good bytes, spoil one thing in it, often through putU32 at
 * a known offset, and expect the decoder to throw. The encoders are held to the size bounds as
 * well.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "Codec.h"

namespace {

using harness::CodecError;
using harness::RenderPlan;
using harness::RenderResult;
using Bytes = std::vector<std::uint8_t>;

// Small enough to encode by hand, yet with one stream and one event so that both lists appear. The
// stream has two samples because the plan has two frames, and the four bytes of the host clock all
// differ, so a wrong byte order would show.
RenderPlan tinyPlan()
{
    RenderPlan plan;
    plan.sampleRate = 48000.0f;
    plan.blockSize = 64;
    plan.frames = 2;
    plan.controlWord = 0x037F;
    plan.hostClock = 0x01020304;
    plan.inputs[0] = {1.0f, -2.0f};
    // The values are frame, pin, value bits and status, in the order the encoding lists them.
    plan.events.push_back({1, 5, 0x40490FDB, 2});
    return plan;
}

// The tiny plan written out by hand, word by word, little-endian.
const Bytes kTinyPlanBytes = {
    0x57, 0x42, 0x52, 0x50,  // "WBRP"
    0x01, 0x00, 0x00, 0x00,  // version 1, reserved
    0x00, 0x80, 0x3B, 0x47,  // 48000.0f = 0x473B8000
    0x40, 0x00, 0x00, 0x00,  // block size 64
    0x02, 0x00, 0x00, 0x00,  // 2 frames
    0x7F, 0x03, 0x00, 0x00,  // control word 0x037F, reserved
    0x04, 0x03, 0x02, 0x01,  // host clock 0x01020304
    0x01, 0x00, 0x00, 0x00,  // 1 stream
    0x00, 0x00, 0x00, 0x00,  //   pin 0
    0x00, 0x00, 0x80, 0x3F,  //   1.0f
    0x00, 0x00, 0x00, 0xC0,  //   -2.0f
    0x01, 0x00, 0x00, 0x00,  // 1 event
    0x01, 0x00, 0x00, 0x00,  //   frame 1
    0x05, 0x00, 0x00, 0x00,  //   pin 5
    0xDB, 0x0F, 0x49, 0x40,  //   value bits 0x40490FDB
    0x02, 0x00, 0x00, 0x00,  //   status 2
};

// Byte offsets into kTinyPlanBytes. The last one holds only for one stream of two samples: the
// count at 28 takes 4 bytes, the pin 4 and the samples 8, which puts the event count at 44. A
// change to the tiny plan moves it.
constexpr std::size_t kFramesAt = 16;
constexpr std::size_t kStreamCountAt = 28;
constexpr std::size_t kEventCountAt = 44;

// Overwrites four bytes in place, lowest byte first, and never grows the buffer, so at + 4 must
// not exceed its size. The value 1000 at offset 44 becomes E8 03 00 00.
void putU32(Bytes& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Float comparison would mislead here: a NaN is unequal even to itself, and -0.0f equals 0.0f.
// Comparing the raw words makes each sample match only its own bit pattern.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& samples)
{
    std::vector<std::uint32_t> bits;
    for (float s : samples) {
        bits.push_back(std::bit_cast<std::uint32_t>(s));
    }
    return bits;
}

// Each direction is compared with the fixed bytes on its own. A round trip alone would still pass
// if writer and reader shared the same mistake.
TEST(RenderCodec, PlanEncodesToItsHandWrittenBytes)
{
    EXPECT_EQ(harness::encodePlan(tinyPlan()), kTinyPlanBytes);
    EXPECT_EQ(harness::decodePlan(kTinyPlanBytes), tinyPlan());
}

// A result stream carries its own sample count after the pin, whereas a plan's streams rely on the
// plan's frame count.
TEST(RenderCodec, ResultEncodesToItsHandWrittenBytes)
{
    RenderResult result;
    result.outputs[4] = {0.5f};
    const Bytes expected = {
        0x57, 0x42, 0x52, 0x52, 0x01, 0x00, 0x00, 0x00,  // "WBRR", version 1
        0x01, 0x00, 0x00, 0x00,                          // 1 stream
        0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // pin 4, 1 sample
        0x00, 0x00, 0x00, 0x3F,                          // 0.5f
    };
    EXPECT_EQ(harness::encodeResult(result), expected);
    EXPECT_EQ(harness::decodeResult(expected), result);
}

// Every bit pattern survives, including those that compare unequal as floats.
TEST(RenderCodec, RoundTripKeepsEveryFloatBitPattern)
{
    const std::vector<float> odd = {
        -0.0f,
        std::bit_cast<float>(0x7FC00001u),  // quiet NaN with a payload
        std::bit_cast<float>(0xFF800000u),  // -infinity
        std::bit_cast<float>(0x00000001u),  // smallest subnormal
        std::numeric_limits<float>::max(),
    };
    RenderPlan plan;
    // Taken from the sample list because a stream must match the plan's frame count; encodePlan
    // refuses a longer one.
    plan.frames = static_cast<std::uint32_t>(odd.size());
    // Passing this value through an x87 register would set its quiet bit and turn it into
    // 0x7FE00000, so the check below also shows that the codec moves the bits untouched.
    plan.sampleRate = std::bit_cast<float>(0x7FA00000u);  // signalling NaN
    plan.blockSize = -3;
    plan.hostClock = 0xFFFFFFFF;
    // A negative pin makes the stream order depend on signedness: -7 comes before 2 as a signed
    // number, but its word 0xFFFFFFF9 comes after 2 as an unsigned one. Writer and reader must
    // agree on which they use.
    plan.inputs[-7] = odd;
    plan.inputs[2] = odd;
    // Frame 4 stands before frame 0 on purpose: events come back in the order given, not sorted.
    // The negative pin and status check that signs survive.
    plan.events = {{4, -1, 0xFFFFFFFF, -5}, {0, 2, 0, 0}};

    const RenderPlan back = harness::decodePlan(harness::encodePlan(plan));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back.sampleRate), 0x7FA00000u);
    EXPECT_EQ(back.blockSize, -3);
    EXPECT_EQ(back.hostClock, 0xFFFFFFFFu);
    ASSERT_EQ(back.inputs.size(), 2u);
    EXPECT_EQ(bitsOf(back.inputs.at(-7)), bitsOf(odd));
    EXPECT_EQ(bitsOf(back.inputs.at(2)), bitsOf(odd));
    EXPECT_EQ(back.events, plan.events);

    RenderResult result;
    result.outputs[1] = odd;
    // An output without samples must come back as an empty stream, not vanish. It also shows that
    // streams of one result may differ in length, here 5 and 0.
    result.outputs[9] = {};
    const RenderResult resultBack = harness::decodeResult(harness::encodeResult(result));
    ASSERT_EQ(resultBack.outputs.size(), 2u);
    EXPECT_EQ(bitsOf(resultBack.outputs.at(1)), bitsOf(odd));
    EXPECT_TRUE(resultBack.outputs.at(9).empty());
}

// Cuts both formats at every length from zero to one byte short of complete, so the end of the
// data falls inside each field once as well as between fields.
TEST(RenderCodec, EveryTruncationIsRejected)
{
    for (std::size_t n = 0; n < kTinyPlanBytes.size(); ++n) {
        const Bytes prefix(kTinyPlanBytes.begin(), kTinyPlanBytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(harness::decodePlan(prefix), CodecError) << "prefix of " << n << " bytes";
    }
    RenderResult result;
    result.outputs[0] = {1.0f, 2.0f};
    const Bytes encoded = harness::encodeResult(result);
    for (std::size_t n = 0; n < encoded.size(); ++n) {
        const Bytes prefix(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(harness::decodeResult(prefix), CodecError) << "prefix of " << n << " bytes";
    }
}

// Damaged encodings either decode or are refused with a CodecError; under the
// sanitizers this also shows that no damage makes the reader step out of range.
TEST(RenderCodec, DamagedEncodingsNeverGetPastTheReadersChecks)
{
    RenderResult result;
    result.outputs[1] = {1.0f, 2.0f, 3.0f};
    result.outputs[4] = {};
    const Bytes encodings[] = {kTinyPlanBytes, harness::encodeResult(result)};
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(20261218);
    for (int round = 0; round < 4000; ++round) {
        const bool isPlan = round % 2 == 0;
        Bytes bytes = encodings[isPlan ? 0 : 1];
        const int damages = 1 + static_cast<int>(random() % 4);
        for (int d = 0; d < damages; ++d) {
            const std::size_t at = random() % bytes.size();
            // Overwrites, removes or inserts one byte. The last two shift everything behind them,
            // so the reader finds counts and pins made of bytes from neighbouring words.
            switch (random() % 3) {
            case 0:
                bytes[at] = static_cast<std::uint8_t>(random());
                break;
            case 1:
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
                break;
            }
            // The next pass takes a remainder by bytes.size(), which must not be zero.
            if (bytes.empty()) {
                break;
            }
        }
        // Only CodecError is an accepted refusal; an exception of another type leaves the test
        // body and fails it.
        try {
            if (isPlan) {
                const RenderPlan plan = harness::decodePlan(bytes);
                for (const auto& [pin, samples] : plan.inputs) {
                    // The damage may have changed the frame count itself, so a plan that still
                    // decodes is checked against its own count, not against 2.
                    EXPECT_EQ(samples.size(), plan.frames);
                }
            } else {
                harness::decodeResult(bytes);
            }
        } catch (const CodecError&) {
        }
    }
}

TEST(RenderCodec, MalformedPlansAreRejected)
{
    struct Case {
        const char* what;
        void (*spoil)(Bytes&);
    };
    // Counts are spoiled in two ways: past the fixed bound, and past what the bytes can hold. With
    // 3 streams of 12 bytes each from offset 32, the reader would need 68 bytes, but there are 64.
    const Case cases[] = {
        {"wrong magic", [](Bytes& b) { b[3] = 'R'; }},
        {"result magic", [](Bytes& b) { b[3] = 0x52; }},
        {"version 2", [](Bytes& b) { b[4] = 2; }},
        {"reserved header bits", [](Bytes& b) { b[7] = 0x80; }},
        {"reserved bits after the control word", [](Bytes& b) { b[22] = 1; }},
        {"frames above the bound", [](Bytes& b) { putU32(b, kFramesAt, harness::kMaxRenderFrames + 1); }},
        {"frames beyond the bytes", [](Bytes& b) { putU32(b, kFramesAt, 1u << 20); }},
        {"stream count above the bound", [](Bytes& b) { putU32(b, kStreamCountAt, harness::kMaxRenderStreams + 1); }},
        {"stream count beyond the bytes", [](Bytes& b) { putU32(b, kStreamCountAt, 3); }},
        {"event count above the bound", [](Bytes& b) { putU32(b, kEventCountAt, 0xFFFFFFFF); }},
        {"event count beyond the bytes", [](Bytes& b) { putU32(b, kEventCountAt, 1000); }},
        {"a byte after the end", [](Bytes& b) { b.push_back(0); }},
    };
    for (const Case& c : cases) {
        Bytes bytes = kTinyPlanBytes;
        c.spoil(bytes);
        EXPECT_THROW(harness::decodePlan(bytes), CodecError) << c.what;
    }
}

TEST(RenderCodec, StreamsOutOfPinOrderOrRepeatedAreRejected)
{
    RenderPlan plan;
    plan.frames = 1;
    plan.inputs[1] = {1.0f};
    plan.inputs[2] = {2.0f};
    const Bytes bytes = harness::encodePlan(plan);
    // After the stream count come 4 bytes of pin and one 4-byte sample for the first stream, which
    // puts the second pin at 40.
    const std::size_t secondPinAt = kStreamCountAt + 4 + 8;
    // The first stream is pin 1, so 1 repeats it and 0 goes backwards: pins must be strictly
    // ascending.
    for (std::uint32_t pin : {1u, 0u}) {
        Bytes spoiled = bytes;
        putU32(spoiled, secondPinAt, pin);
        EXPECT_THROW(harness::decodePlan(spoiled), CodecError) << "second pin " << pin;
    }
}

TEST(RenderCodec, MalformedResultsAreRejected)
{
    RenderResult result;
    result.outputs[3] = {1.0f};
    const Bytes bytes = harness::encodeResult(result);
    // Header, stream count and pin take 16 bytes. The constant must stay constexpr, because the
    // lambdas below become plain function pointers and so cannot capture it.
    constexpr std::size_t kSampleCountAt = 16;
    struct Case {
        const char* what;
        void (*spoil)(Bytes&);
    };
    const Case cases[] = {
        {"sample count above the bound", [](Bytes& b) { putU32(b, kSampleCountAt, harness::kMaxRenderFrames + 1); }},
        {"sample count beyond the bytes", [](Bytes& b) { putU32(b, kSampleCountAt, 2); }},
        {"stream count beyond the bytes", [](Bytes& b) { putU32(b, 8, 5); }},
        {"plan magic", [](Bytes& b) { b[3] = 0x50; }},
        {"a byte after the end", [](Bytes& b) { b.push_back(0); }},
    };
    for (const Case& c : cases) {
        Bytes spoiled = bytes;
        c.spoil(spoiled);
        EXPECT_THROW(harness::decodeResult(spoiled), CodecError) << c.what;
    }
}

TEST(RenderCodec, WhatTheReaderWouldRefuseIsNotEncoded)
{
    struct Case {
        const char* what;
        void (*spoil)(RenderPlan&);
    };
    // Each change leaves the rest of the plan consistent, so that only the named limit can cause
    // the refusal. That is why the streams are cleared when the frame count is raised.
    const Case cases[] = {
        {"a stream longer than the plan", [](RenderPlan& p) { p.inputs[0].push_back(3.0f); }},
        {"frames above the bound", [](RenderPlan& p) { p.frames = harness::kMaxRenderFrames + 1; p.inputs.clear(); }},
        {"streams above the bound",
         [](RenderPlan& p) {
             // The <= gives one stream more than the bound, pin 0 being replaced rather than
             // added. Each gets p.frames samples so that its length is no reason to refuse.
             for (std::int32_t pin = 0; pin <= static_cast<std::int32_t>(harness::kMaxRenderStreams); ++pin) {
                 p.inputs[pin] = std::vector<float>(p.frames, 0.0f);
             }
         }},
        {"events above the bound", [](RenderPlan& p) { p.events.resize(harness::kMaxRenderEvents + 1); }},
    };
    for (const Case& c : cases) {
        RenderPlan plan = tinyPlan();
        c.spoil(plan);
        EXPECT_THROW(harness::encodePlan(plan), CodecError) << c.what;
    }
    RenderResult result;
    result.outputs[0].resize(harness::kMaxRenderFrames + 1);
    EXPECT_THROW(harness::encodeResult(result), CodecError);
}

// The first pin leaves its default unset and the second has one, which covers both forms: a flag
// word of 0 with nothing after it, and a 1 followed by the text.
harness::LibraryDescription tinyDescription()
{
    harness::LibraryDescription description;
    description.module = {"N", "id", ""};
    harness::PinDescription first;
    first.id = 0;
    first.direction = 1;
    first.datatype = 5;
    first.name = "Out";
    first.flags = 8;
    harness::PinDescription second;
    second.id = 1;
    second.direction = 3;
    second.datatype = 6;
    second.name = "\xE9";
    second.defaultValue = "0.5";
    description.pins = {first, second};
    return description;
}

// The tiny description written out by hand, word by word, little-endian.
const Bytes kTinyDescriptionBytes = {
    0x57, 0x42, 0x44, 0x41,  // "WBDA"
    0x01, 0x00, 0x00, 0x00,  // version 1, reserved
    0x01, 0x00, 0x00, 0x00, 'N',       // name
    0x02, 0x00, 0x00, 0x00, 'i', 'd',  // identifier
    0x00, 0x00, 0x00, 0x00,            // about, empty
    0x02, 0x00, 0x00, 0x00,            // 2 pins
    0x00, 0x00, 0x00, 0x00,            //   id 0
    0x01, 0x00, 0x00, 0x00,            //   output
    0x05, 0x00, 0x00, 0x00,            //   stream
    0x08, 0x00, 0x00, 0x00,            //   flags 8
    0x03, 0x00, 0x00, 0x00, 'O', 'u', 't',
    0x00, 0x00, 0x00, 0x00,            //   no default
    0x01, 0x00, 0x00, 0x00,            //   id 1
    0x03, 0x00, 0x00, 0x00,            //   setting
    0x06, 0x00, 0x00, 0x00,            //   32-bit value
    0x00, 0x00, 0x00, 0x00,            //   flags 0
    0x01, 0x00, 0x00, 0x00, 0xE9,      //   an 8-bit name byte kept as it is
    0x01, 0x00, 0x00, 0x00,            //   a default
    0x03, 0x00, 0x00, 0x00, '0', '.', '5',
};

TEST(DescribeCodec, TheRequestIsItsHeaderAlone)
{
    const Bytes request = harness::encodeDescribeRequest();
    EXPECT_EQ(request, (Bytes{0x57, 0x42, 0x44, 0x51, 0x01, 0x00, 0x00, 0x00}));  // "WBDQ", version 1
    EXPECT_NO_THROW(harness::decodeDescribeRequest(request));
    EXPECT_EQ(harness::bridgeRequestOf(request), harness::BridgeRequest::Describe);
    EXPECT_EQ(harness::bridgeRequestOf(kTinyPlanBytes), harness::BridgeRequest::Render);
    Bytes longer = request;
    longer.push_back(0);
    EXPECT_THROW(harness::decodeDescribeRequest(longer), CodecError);
    // A result, a description, a buffer too short for a magic and an empty one are not requests,
    // so none may be taken for Describe or Render.
    for (const Bytes& other : {harness::encodeResult({}), kTinyDescriptionBytes, Bytes{0x57, 0x42}, Bytes{}}) {
        EXPECT_THROW(harness::bridgeRequestOf(other), CodecError) << other.size() << " bytes";
    }
}

TEST(DescribeCodec, DescriptionEncodesToItsHandWrittenBytesAndBack)
{
    EXPECT_EQ(harness::encodeDescription(tinyDescription()), kTinyDescriptionBytes);
    EXPECT_EQ(harness::decodeDescription(kTinyDescriptionBytes), tinyDescription());
}

TEST(DescribeCodec, MalformedDescriptionsAreRejected)
{
    // Header 8, name 4 + 1, identifier 4 + 2 and the empty about text 4 add up to 23. From there
    // the count takes 4 bytes, the first pin's four words 16 and its name 4 + 3, so its default
    // flag is at 50.
    constexpr std::size_t kPinCountAt = 23;
    constexpr std::size_t kFirstDefaultFlagAt = kPinCountAt + 4 + 16 + 7;
    struct Case {
        const char* what;
        void (*spoil)(Bytes&);
    };
    const Case cases[] = {
        {"request magic", [](Bytes& b) { b[3] = 0x51; }},
        {"name longer than the bytes", [](Bytes& b) { putU32(b, 8, 1000); }},
        {"name above the bound", [](Bytes& b) { putU32(b, 8, harness::kMaxDescriptionText + 1); }},
        {"pin count above the bound", [](Bytes& b) { putU32(b, kPinCountAt, harness::kMaxDescribedPins + 1); }},
        {"pin count beyond the bytes", [](Bytes& b) { putU32(b, kPinCountAt, 3); }},
        {"a default flag of 2", [](Bytes& b) { putU32(b, kFirstDefaultFlagAt, 2); }},
        {"truncated", [](Bytes& b) { b.pop_back(); }},
        {"a byte after the end", [](Bytes& b) { b.push_back(0); }},
    };
    for (const Case& c : cases) {
        Bytes spoiled = kTinyDescriptionBytes;
        c.spoil(spoiled);
        EXPECT_THROW(harness::decodeDescription(spoiled), CodecError) << c.what;
    }
    // The text bound holds for writing too, one character past it being enough.
    harness::LibraryDescription tooLong = tinyDescription();
    tooLong.module.about.assign(harness::kMaxDescriptionText + 1, 'a');
    EXPECT_THROW(harness::encodeDescription(tooLong), CodecError);
}

}  // namespace
