// MIDI bytes as a host hands them over, cut into channel messages: running status
// (data bytes after an earlier status) is followed, system common messages end it,
// real-time bytes are skipped where they stand, and data bytes with no status to
// belong to are dropped. A system-exclusive message, F0 to F7, is passed whole when
// it fits kMaxSysex bytes (a tuning dump does); one cut short by another status, or
// longer, is dropped. Fixed state, no allocation.
#pragma once

#include <array>
#include <cstdint>

namespace instrument {

class MidiInput {
public:
    static constexpr std::uint32_t kMaxSysex = 512;

    // Calls `play(bytes, size)` for every complete channel message in `bytes`; an
    // incomplete one is held until the next call completes it or a status ends it.
    template <typename Play>
    void feed(const std::uint8_t* bytes, std::uint32_t size, Play&& play)
    {
        for (std::uint32_t i = 0; i < size; ++i) {
            const std::uint8_t byte = bytes[i];
            if (byte >= 0xF8) {
                continue;  // real time: clock, start, stop, active sensing, reset
            }
            if (byte == 0xF7 && sysexCount > 0) {
                if (sysexCount < kMaxSysex) {
                    sysex[sysexCount++] = byte;
                    play(static_cast<const std::uint8_t*>(sysex.data()), sysexCount);
                }
                sysexCount = 0;
                continue;
            }
            if (byte & 0x80) {
                sysexCount = 0;  // any status ends a system-exclusive message
            }
            if (byte >= 0xF0) {
                status = 0;  // system exclusive or common: ends running status
                count = 0;
                if (byte == 0xF0) {
                    sysex[0] = byte;
                    sysexCount = 1;
                }
                continue;
            }
            if (sysexCount > 0) {
                if (sysexCount < kMaxSysex) {
                    sysex[sysexCount] = byte;
                }
                sysexCount = sysexCount <= kMaxSysex ? sysexCount + 1 : sysexCount;  // beyond: dropped at its F7
                continue;
            }
            if (byte & 0x80) {
                status = byte;
                message[0] = byte;
                count = 1;
                continue;
            }
            if (status == 0) {
                continue;  // a stray data byte
            }
            if (count == 0) {
                message[0] = status;  // running status
                count = 1;
            }
            message[count++] = byte;
            if (count == length(status)) {
                play(static_cast<const std::uint8_t*>(message), count);
                count = 0;
            }
        }
    }

    // Forgets a held status and any partial message.
    void clear()
    {
        status = 0;
        count = 0;
        sysexCount = 0;
    }

private:
    // Bytes of a channel message with this status: program change and channel pressure have one data byte.
    static std::uint32_t length(std::uint8_t status)
    {
        const std::uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }

    std::uint8_t status = 0;
    std::uint8_t message[3] = {};
    std::uint32_t count = 0;
    std::array<std::uint8_t, kMaxSysex> sysex{};
    std::uint32_t sysexCount = 0;  // bytes of a system-exclusive message so far, 0 outside one
};

}  // namespace instrument
