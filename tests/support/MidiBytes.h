// Standard MIDI File bytes assembled by hand in tests: big-endian numbers, variable-
// length quantities, header and track chunks.
#pragma once

#include <cstdint>
#include <vector>

namespace windbore_host::midibytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes be(std::uint32_t value, int count)
{
    Bytes out;
    for (int i = count - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

// A delta time: 7 bits a byte, most significant first, the high bit set on all but the last.
inline Bytes ticks(std::uint32_t value)
{
    Bytes out{static_cast<std::uint8_t>(value & 0x7F)};
    while (value >>= 7) {
        out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    }
    return out;
}

inline Bytes header(int format, int tracks, int division)
{
    return Bytes{'M', 'T', 'h', 'd'} + be(6, 4) + be(format, 2) + be(tracks, 2) + be(division, 2);
}

inline Bytes chunk(const char* id, const Bytes& data)
{
    return Bytes(id, id + 4) + be(static_cast<std::uint32_t>(data.size()), 4) + data;
}

inline Bytes tempo(std::uint32_t delta, std::uint32_t microsecondsPerBeat)
{
    return ticks(delta) + Bytes{0xFF, 0x51, 0x03} + be(microsecondsPerBeat, 3);
}

inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

}  // namespace windbore_host::midibytes
