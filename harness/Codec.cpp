// The binary forms of RenderPlan and RenderResult, and of the describe request
// and LibraryDescription, in the words of CodecWords.h.
#include <string>

#include "Codec.h"
#include "CodecWords.h"

namespace harness {

namespace {

// Each encoder checks its bounds, then appends fixed words and counted tables to a Writer; the
// matching decoder takes the same words in the same order from a Reader. Nothing in the bytes
// names a field, so a field added, dropped or moved on one side must change on the other too. A
// failure on either side leaves as CodecError, so callers never get a partial value. One event is
// four 4-byte words, the 16 here, and both encodePlan's reservation and decodePlan's truncation
// check rely on it.
constexpr std::size_t kEventBytes = 16;

// Stream tables are written in ascending pin order; the reader insists on it,
// which also rules out a pin given twice. `streamBytes` is the least size of one
// entry, checked against the bytes left before the table is read.
template <typename ReadSamples>
std::map<std::int32_t, std::vector<float>> readStreams(Reader& in, std::size_t streamBytes, ReadSamples readSamples)
{
    // `readSamples` must draw on the same Reader as `in`, because an entry's samples follow its
    // pin directly.
    std::map<std::int32_t, std::vector<float>> streams;
    const std::uint32_t n = in.count("streams", kMaxRenderStreams, streamBytes);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t pin = in.i32();
        // The map's last key is the highest pin so far, so comparing with it alone is enough: pins
        // 1, 4, 4 fail at the second 4, and 4, 1 fails at 1.
        if (!streams.empty() && pin <= streams.rbegin()->first) {
            in.fail("lists its streams out of pin order at pin " + std::to_string(pin));
        }
        streams.emplace(pin, readSamples());
    }
    return streams;
}

// Writes no length: decodePlan gets it from the plan's frame count, and encodeResult writes it
// before calling.
void writeSamples(Writer& out, const std::vector<float>& samples)
{
    for (float sample : samples) {
        out.f32(sample);
    }
}

}  // namespace

std::vector<std::uint8_t> encodePlan(const RenderPlan& plan)
{
    checkBound(plan.frames, kMaxRenderFrames, "frames");
    checkBound(plan.inputs.size(), kMaxRenderStreams, "streams");
    checkBound(plan.events.size(), kMaxRenderEvents, "events");
    Writer out;
    // The fixed words take 36 bytes, so 40 covers them. With 2 streams of 64 frames and 3 events
    // this reserves 40 + 2 * 260 + 48 = 608 bytes for the 604 written.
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
        // Streams carry no length of their own in a plan, so one of another size would shift every
        // word after it for the reader.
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
    // Must come before the streams are read, since `frames` sets both their entry size and how
    // many floats are allocated for each.
    if (plan.frames > kMaxRenderFrames) {
        in.fail("has " + std::to_string(plan.frames) + " frames, more than " + std::to_string(kMaxRenderFrames));
    }
    plan.controlWord = in.u16();
    if (in.u16() != 0) {
        in.fail("has reserved bits set");
    }
    plan.hostClock = in.u32();
    // An entry is its pin and `frames` floats, so 64 frames make 260 bytes and two streams need at
    // least 520 bytes left. With zero frames an entry is just the 4-byte pin.
    plan.inputs = readStreams(in, 4 + 4 * static_cast<std::size_t>(plan.frames),
                              [&] { return in.samples(plan.frames); });
    const std::uint32_t events = in.count("events", kMaxRenderEvents, kEventBytes);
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
    // Output streams may differ in length, so each is checked by itself and carries its own sample
    // count.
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
    // The least entry is 8 bytes, a pin and a zero sample count. The inner count is read and
    // checked against the bytes left before samples() allocates.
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

void decodeDescribeRequest(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes, "the describe request");
    in.header(kDescribeMagic);
    // A describe request is exactly the 8 header bytes; a ninth is refused.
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
        // An absent default counts as empty text here and passes.
        checkBound(pin.defaultValue.value_or("").size(), kMaxDescriptionText, "bytes of text");
        out.i32(pin.id);
        out.i32(pin.direction);
        out.i32(pin.datatype);
        out.i32(pin.flags);
        out.text(pin.name);
        // The flag keeps an absent default apart from one that is present but empty; the text
        // follows only after a 1.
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
    // Three pins need at least 72 bytes left, or the count is refused before the resize. Longer
    // names and defaults are checked again as each text is read.
    description.pins.resize(in.count("pins", kMaxDescribedPins, kPinBytes));
    for (PinDescription& pin : description.pins) {
        pin.id = in.i32();
        pin.direction = in.i32();
        pin.datatype = in.i32();
        pin.flags = in.i32();
        pin.name = in.text("pin name bytes");
        const std::uint32_t hasDefault = in.u32();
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

BridgeRequest bridgeRequestOf(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes, "the request");
    // Input under four bytes gets 0, which matches no magic, so it ends in the failure below
    // instead of a truncation error. Only the magic is looked at; version and contents are left to
    // the decoder, which starts again from the first byte.
    const std::uint32_t magic = bytes.size() >= 4 ? in.u32() : 0;
    if (magic == kPlanMagic) {
        return BridgeRequest::Render;
    }
    if (magic == kDescribeMagic) {
        return BridgeRequest::Describe;
    }
    if (magic == kSongMagic) {
        return BridgeRequest::PlaySong;
    }
    // fail() never returns, so no value is needed after it. The magics of a result or a
    // description end here too, as those are answers and not requests.
    in.fail("is neither a render plan, a describe request nor a song");
}

}  // namespace harness
