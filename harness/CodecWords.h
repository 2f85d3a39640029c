// The bridge's wire words: little-endian integers and floats, a magic and a version
// first, text with its length. The reader checks every count against its bound and
// against the bytes left before it allocates, so no input can make it read out of
// range or allocate without limit; it throws CodecError naming what it reads.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "HostError.h"

namespace harness {

// Thrown by the decoders for malformed, truncated or oversized input.
struct CodecError : HostError {
    using HostError::HostError;
};

inline constexpr std::uint32_t kPlanMagic = 0x50524257;         // bytes "WBRP"
inline constexpr std::uint32_t kResultMagic = 0x52524257;       // bytes "WBRR"
inline constexpr std::uint32_t kDescribeMagic = 0x51444257;     // bytes "WBDQ"
inline constexpr std::uint32_t kDescriptionMagic = 0x41444257;  // bytes "WBDA"
inline constexpr std::uint32_t kSongMagic = 0x50534257;         // bytes "WBSP": a song for the instrument
inline constexpr std::uint16_t kCodecVersion = 1;
inline constexpr std::uint32_t kMaxCodecText = 1u << 16;

class Writer {
public:
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void f64(double v)
    {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        u32(static_cast<std::uint32_t>(bits));
        u32(static_cast<std::uint32_t>(bits >> 32));
    }
    void header(std::uint32_t magic)
    {
        u32(magic);
        u16(kCodecVersion);
        u16(0);
    }
    // A length, then the bytes.
    void text(const std::string& s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        encoded.insert(encoded.end(), s.begin(), s.end());
    }
    void reserve(std::size_t bytes) { encoded.reserve(bytes); }
    std::vector<std::uint8_t> take() { return std::move(encoded); }

private:
    void put(std::uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            encoded.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> encoded;
};

class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, const char* what) : input(bytes), subject(what) {}

    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u32() { return get(4); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() { return std::bit_cast<float>(u32()); }
    double f64()
    {
        const std::uint64_t low = u32();
        return std::bit_cast<double>(low | static_cast<std::uint64_t>(u32()) << 32);
    }

    void header(std::uint32_t magic)
    {
        if (input.size() < 4 || u32() != magic) {
            fail("does not start with its magic");
        }
        const std::uint16_t version = u16();
        if (version != kCodecVersion) {
            fail("has version " + std::to_string(version) + ", this reader knows " + std::to_string(kCodecVersion));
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
        if (itemBytes != 0 && n > (input.size() - at) / itemBytes) {
            fail("is truncated in its " + std::string(name));
        }
        return n;
    }
    std::string text(const char* name)
    {
        const std::uint32_t n = count(name, kMaxCodecText, 1);
        std::string s(reinterpret_cast<const char*>(input.data() + at), n);
        at += n;
        return s;
    }
    std::vector<float> samples(std::uint32_t n)
    {
        std::vector<float> out(n);
        for (auto& sample : out) {
            sample = f32();
        }
        return out;
    }
    void end()
    {
        if (at != input.size()) {
            fail("has " + std::to_string(input.size() - at) + " bytes after its end");
        }
    }
    [[noreturn]] void fail(const std::string& why) const { throw CodecError(std::string(subject) + " " + why); }

private:
    std::uint32_t get(int bytes)
    {
        if (input.size() - at < static_cast<std::size_t>(bytes)) {
            fail("is truncated");
        }
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<std::uint32_t>(input[at++]) << (8 * i);
        }
        return v;
    }

    std::span<const std::uint8_t> input;
    std::size_t at = 0;
    const char* subject;
};

// The writer refuses what the reader would refuse, so every encoding decodes.
inline void checkBound(std::size_t n, std::uint32_t limit, const char* what)
{
    if (n > limit) {
        throw CodecError("cannot encode " + std::to_string(n) + " " + what + ", more than " + std::to_string(limit));
    }
}

}  // namespace harness
