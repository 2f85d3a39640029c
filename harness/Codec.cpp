// The binary forms of RenderPlan and RenderResult, and of the describe request
// and LibraryDescription: little-endian words, a magic and a version first. The reader checks every count against its bound and
// against the bytes left before it allocates, so no input can make it read out
// of range or allocate without limit.
#include <bit>
#include <string>
#include <utility>

#include "Codec.h"

namespace harness {

namespace {

// put sends the low byte first, so 0x50524257 goes out as 57 42 52 50, which reads as the text
// given here.
constexpr std::uint32_t kPlanMagic = 0x50524257;    // bytes "WBRP"
constexpr std::uint32_t kResultMagic = 0x52524257;  // bytes "WBRR"
constexpr std::uint32_t kDescribeMagic = 0x51444257;     // bytes "WBDQ"
constexpr std::uint32_t kDescriptionMagic = 0x41444257;  // bytes "WBDA"
// Shared by all four forms. Reader::header accepts this exact number and nothing else, so a
// changed layout needs a new number at both ends.
constexpr std::uint16_t kVersion = 1;
// Four 32-bit words: frame, pin, valueBits and status. It has to match the event loops in
// encodePlan and decodePlan, because the reader's truncation check relies on it.
constexpr std::size_t kEventBytes = 16;

// Appends to a growing buffer and checks no bounds itself; the encode functions call checkBound
// before a size is narrowed to 32 bits.
class Writer {
public:
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    // The bits travel, not a converted number, so negative zero and infinities come back
    // unchanged.
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    // Eight bytes: the magic, the version and a zero half-word that Reader::header insists on.
    void header(std::uint32_t magic)
    {
        u32(magic);
        u16(kVersion);
        u16(0);
    }
    // A length, then the bytes.
    void text(const std::string& s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        encoded.insert(encoded.end(), s.begin(), s.end());
    }
    void reserve(std::size_t bytes) { encoded.reserve(bytes); }
    // Moves the buffer out, so it comes last in an encoder.
    std::vector<std::uint8_t> take() { return std::move(encoded); }

private:
    void put(std::uint32_t v, int bytes)
    {
        // Shifting makes the result independent of the host's byte order: 0x0102 in two bytes
        // gives 02, then 01.
        for (int i = 0; i < bytes; ++i) {
            encoded.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> encoded;
};

// A cursor over bytes it does not own, which must outlive it. `at` never passes input.size(), so
// the subtractions that work out the bytes left cannot wrap around.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, const char* what) : input(bytes), subject(what) {}

    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u32() { return get(4); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() { return std::bit_cast<float>(u32()); }

    void header(std::uint32_t magic)
    {
        // The size test comes first so that input under four bytes is reported as lacking its
        // magic instead of as truncated. It looks at the whole input, so header has to be the
        // first read.
        if (input.size() < 4 || u32() != magic) {
            fail("does not start with its magic");
        }
        const std::uint16_t version = u16();
        if (version != kVersion) {
            fail("has version " + std::to_string(version) + ", this reader knows " + std::to_string(kVersion));
        }
        if (u16() != 0) {
            fail("has reserved header bits set");
        }
    }
    // A count of items of `itemBytes` each: within `limit` and within the bytes left.
    std::uint32_t count(const char* name, std::uint32_t limit, std::size_t itemBytes)
    {
        const std::uint32_t n = u32();
        if (n > limit) {
            fail("has " + std::to_string(n) + " " + name + ", more than " + std::to_string(limit));
        }
        // Dividing the bytes left avoids a product that could overflow: with 40 bytes left and 16
        // an item, 2 pass and 3 fail. A zero itemBytes skips the check and the division by zero.
        if (itemBytes != 0 && n > (input.size() - at) / itemBytes) {
            fail("is truncated in its " + std::string(name));
        }
        return n;
    }
    std::string text(const char* name)
    {
        const std::uint32_t n = count(name, kMaxDescriptionText, 1);
        // count has already shown that n bytes remain, so the copy needs no check of its own;
        // moving `at` by the same n keeps it within the input.
        std::string s(reinterpret_cast<const char*>(input.data() + at), n);
        at += n;
        return s;
    }
    // Allocates before it reads, so the caller must have held n against its bound and the bytes
    // left.
    std::vector<float> samples(std::uint32_t n)
    {
        std::vector<float> out(n);
        for (auto& sample : out) {
            sample = f32();
        }
        return out;
    }
    // Rejects trailing bytes, so a decoded form accounts for the whole input.
    void end()
    {
        if (at != input.size()) {
            fail("has " + std::to_string(input.size() - at) + " bytes after its end");
        }
    }
    // The subject opens the message, as in "the render plan is truncated". Being noreturn, it can
    // also stand last in a function that returns a value.
    [[noreturn]] void fail(const std::string& why) const { throw CodecError(std::string(subject) + " " + why); }

private:
    std::uint32_t get(int bytes)
    {
        if (input.size() - at < static_cast<std::size_t>(bytes)) {
            fail("is truncated");
        }
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            // Without the cast the byte would be promoted to signed int, and a top byte of 0x80 or
            // more would be shifted into the sign bit.
            v |= static_cast<std::uint32_t>(input[at++]) << (8 * i);
        }
        return v;
    }

    std::span<const std::uint8_t> input;
    std::size_t at = 0;
    const char* subject;
};

// Stream tables are written in ascending pin order; the reader insists on it,
// which also rules out a pin given twice. `streamBytes` is the least size of one
// entry, checked against the bytes left before the table is read.
template <typename ReadSamples>
std::map<std::int32_t, std::vector<float>> readStreams(Reader& in, std::size_t streamBytes, ReadSamples readSamples)
{
    std::map<std::int32_t, std::vector<float>> streams;
    const std::uint32_t n = in.count("streams", kMaxRenderStreams, streamBytes);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t pin = in.i32();
        // The map's last key is the highest pin so far, so 3 then 3 fails just as 5 then 2 does.
        // The empty test guards rbegin for the first stream.
        if (!streams.empty() && pin <= streams.rbegin()->first) {
            in.fail("lists its streams out of pin order at pin " + std::to_string(pin));
        }
        streams.emplace(pin, readSamples());
    }
    return streams;
}

// Writes no length: a plan's streams take theirs from its frame count, and encodeResult writes one
// beforehand.
void writeSamples(Writer& out, const std::vector<float>& samples)
{
    for (float sample : samples) {
        out.f32(sample);
    }
}

}  // namespace

// The writer refuses what the reader would refuse, so every encoding decodes.
void checkBound(std::size_t n, std::uint32_t limit, const char* what)
{
    if (n > limit) {
        throw CodecError("cannot encode " + std::to_string(n) + " " + what + ", more than " + std::to_string(limit));
    }
}

std::vector<std::uint8_t> encodePlan(const RenderPlan& plan)
{
    checkBound(plan.frames, kMaxRenderFrames, "frames");
    checkBound(plan.inputs.size(), kMaxRenderStreams, "streams");
    checkBound(plan.events.size(), kMaxRenderEvents, "events");
    Writer out;
    // 40 covers the 36 bytes of header, fixed fields and two counts. One stream of 64 frames adds
    // 4 + 256 bytes, and two events add 32.
    out.reserve(40 + plan.inputs.size() * (4 + 4 * std::size_t{plan.frames}) + plan.events.size() * kEventBytes);
    out.header(kPlanMagic);
    out.f32(plan.sampleRate);
    out.i32(plan.blockSize);
    out.u32(plan.frames);
    out.u16(plan.controlWord);
    // Fills the control word up to four bytes; decodePlan refuses anything but zero here.
    out.u16(0);
    out.u32(plan.hostClock);
    out.u32(static_cast<std::uint32_t>(plan.inputs.size()));
    for (const auto& [pin, samples] : plan.inputs) {
        // The plan holds one frame count for all its streams, so a stream of another length would
        // shift everything read after it.
        if (samples.size() != plan.frames) {
            throw CodecError("the stream for pin " + std::to_string(pin) + " does not have the plan's " +
                             std::to_string(plan.frames) + " frames");
        }
        out.i32(pin);
        writeSamples(out, samples);
    }
    out.u32(static_cast<std::uint32_t>(plan.events.size()));
    for (const auto& event : plan.events) {
        out.u32(event.frame);
        out.i32(event.pin);
        out.u32(event.valueBits);
        out.i32(event.status);
    }
    return out.take();
}

RenderPlan decodePlan(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes, "the render plan");
    in.header(kPlanMagic);
    RenderPlan plan;
    plan.sampleRate = in.f32();
    plan.blockSize = in.i32();
    plan.frames = in.u32();
    // Checked before frames sizes a stream below. Reader::count does not fit here, as no items
    // follow this number directly; readStreams compares the streams with the bytes left.
    if (plan.frames > kMaxRenderFrames) {
        in.fail("has " + std::to_string(plan.frames) + " frames, more than " + std::to_string(kMaxRenderFrames));
    }
    plan.controlWord = in.u16();
    if (in.u16() != 0) {
        in.fail("has reserved bits set");
    }
    plan.hostClock = in.u32();
    // A stream is its pin and then its samples, so 64 frames make 260 bytes. That check covers the
    // allocation in samples too.
    plan.inputs = readStreams(in, 4 + 4 * static_cast<std::size_t>(plan.frames),
                              [&] { return in.samples(plan.frames); });
    const std::uint32_t events = in.count("events", kMaxRenderEvents, kEventBytes);
    // count has confirmed 16 bytes for each event, so the reads below cannot run short.
    plan.events.resize(events);
    for (auto& event : plan.events) {
        event.frame = in.u32();
        event.pin = in.i32();
        event.valueBits = in.u32();
        event.status = in.i32();
    }
    in.end();
    return plan;
}

std::vector<std::uint8_t> encodeResult(const RenderResult& result)
{
    checkBound(result.outputs.size(), kMaxRenderStreams, "streams");
    // Sizes are checked ahead of the casts to 32 bits below, which would otherwise cut a larger
    // one silently.
    for (const auto& [pin, samples] : result.outputs) {
        checkBound(samples.size(), kMaxRenderFrames, "samples");
    }
    Writer out;
    out.header(kResultMagic);
    out.u32(static_cast<std::uint32_t>(result.outputs.size()));
    for (const auto& [pin, samples] : result.outputs) {
        out.i32(pin);
        out.u32(static_cast<std::uint32_t>(samples.size()));
        writeSamples(out, samples);
    }
    return out.take();
}

RenderResult decodeResult(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes, "the render result");
    in.header(kResultMagic);
    RenderResult result;
    // 8 is a stream with no samples: its pin and its own length. The inner count reads that length
    // and checks it at 4 bytes a sample before samples allocates.
    result.outputs = readStreams(in, 8, [&] { return in.samples(in.count("samples", kMaxRenderFrames, 4)); });
    in.end();
    return result;
}

std::vector<std::uint8_t> encodeDescribeRequest()
{
    Writer out;
    out.header(kDescribeMagic);
    return out.take();
}

// Accepts the bare header and nothing after it.
void decodeDescribeRequest(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes, "the describe request");
    in.header(kDescribeMagic);
    in.end();
}

std::vector<std::uint8_t> encodeDescription(const LibraryDescription& description)
{
    const ModuleDescription& module = description.module;
    for (const std::string* text : {&module.name, &module.uniqueId, &module.about}) {
        checkBound(text->size(), kMaxDescriptionText, "bytes of text");
    }
    checkBound(description.pins.size(), kMaxDescribedPins, "pins");
    Writer out;
    out.header(kDescriptionMagic);
    out.text(module.name);
    out.text(module.uniqueId);
    out.text(module.about);
    out.u32(static_cast<std::uint32_t>(description.pins.size()));
    for (const PinDescription& pin : description.pins) {
        checkBound(pin.name.size(), kMaxDescriptionText, "bytes of text");
        // An absent default counts as zero bytes and passes. A throw here, midway through the
        // pins, discards the partly filled buffer with the writer.
        checkBound(pin.defaultValue.value_or("").size(), kMaxDescriptionText, "bytes of text");
        out.i32(pin.id);
        out.i32(pin.direction);
        out.i32(pin.datatype);
        out.i32(pin.flags);
        out.text(pin.name);
        // The flag keeps a missing default apart from an empty one: the first is a lone 0, the
        // second a 1 followed by a zero length.
        out.u32(pin.defaultValue ? 1 : 0);
        if (pin.defaultValue) {
            out.text(*pin.defaultValue);
        }
    }
    return out.take();
}

LibraryDescription decodeDescription(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes, "the description");
    in.header(kDescriptionMagic);
    LibraryDescription description;
    description.module.name = in.text("name bytes");
    description.module.uniqueId = in.text("identifier bytes");
    description.module.about = in.text("about bytes");
    // The least a pin takes: four words, the name's length and the default flag.
    constexpr std::size_t kPinBytes = 24;
    // 24 bytes is a pin with an empty name and no default, so 100 bytes left allow at most 4 pins.
    // Longer texts are checked as they are read.
    description.pins.resize(in.count("pins", kMaxDescribedPins, kPinBytes));
    for (PinDescription& pin : description.pins) {
        pin.id = in.i32();
        pin.direction = in.i32();
        pin.datatype = in.i32();
        pin.flags = in.i32();
        pin.name = in.text("pin name bytes");
        const std::uint32_t hasDefault = in.u32();
        // Anything but 0 or 1 is refused; at 0 no text follows and the next pin starts at once.
        if (hasDefault > 1) {
            in.fail("has a default flag of " + std::to_string(hasDefault));
        }
        if (hasDefault == 1) {
            pin.defaultValue = in.text("default bytes");
        }
    }
    in.end();
    return description;
}

// Looks at the magic alone. Version, reserved bits and body are left to the matching decoder,
// which starts again from the first byte with its own reader.
BridgeRequest bridgeRequestOf(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes, "the request");
    // Input too short for a magic becomes 0, which matches neither request, so it ends in the
    // message below instead of a truncation error.
    const std::uint32_t magic = bytes.size() >= 4 ? in.u32() : 0;
    if (magic == kPlanMagic) {
        return BridgeRequest::Render;
    }
    if (magic == kDescribeMagic) {
        return BridgeRequest::Describe;
    }
    in.fail("is neither a render plan nor a describe request");
}

}  // namespace harness
