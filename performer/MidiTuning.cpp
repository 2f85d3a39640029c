/*
 * Recognises two MIDI tuning messages, the bulk dump of all 128 keys and the note change, and
 * writes the pitches they carry into a KeyTable. A message is matched by its header, then checked
 * as a whole by checkFrame, and only then read; the bulk dump must also pass its checksum. Since
 * no write comes before the last check, a faulty message leaves the table as it was. Other
 * messages return a default result.
 */
#include "MidiTuning.h"

#include <cmath>

namespace performer {

namespace {

constexpr std::uint8_t kNonRealTime = 0x7E;
constexpr std::uint8_t kRealTime = 0x7F;
constexpr std::uint8_t kTuningStandard = 0x08;
constexpr std::uint8_t kBulkDump = 0x01;
constexpr std::uint8_t kNoteChange = 0x02;
// 408 bytes: the key entries start at 22 (6 + 16), the checksum is at 406 and F7 at 407.
constexpr std::uint32_t kBulkSize = 6 + 16 + 3 * 128 + 2;
constexpr std::uint32_t kNoteChangeHeader = 7;  // F0 7F dev 08 02 prog count

bool unchanged(const std::uint8_t* entry)
{
    return entry[0] == 0x7F && entry[1] == 0x7F && entry[2] == 0x7F;
}

TuningSysex fault(SysexFault what, std::uint32_t at)
{
    return {true, what, at};
}

// The message's length and data bytes; `expected` is its whole size with F7.
TuningSysex checkFrame(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t expected)
{
    // A trailing F7 isn't data, so the loop leaves it out; an F7 any earlier is reported as a byte
    // above 127, ahead of any length fault.
    const std::uint32_t data = size - (bytes[size - 1] == 0xF7 ? 1 : 0);
    for (std::uint32_t i = 1; i < data; ++i) {
        if (bytes[i] > 0x7F) {
            return fault(SysexFault::DataAbove127, i);
        }
    }
    if (size < expected) {
        return fault(SysexFault::Truncated, data);  // where the next byte was due
    }
    if (size > expected) {
        return fault(SysexFault::TooLong, expected);
    }
    if (bytes[size - 1] != 0xF7) {
        return fault(SysexFault::NoEnd, size - 1);
    }
    return {true, SysexFault::None, 0};
}

}  // namespace

double tuningEntryHz(std::uint8_t semitone, std::uint8_t high, std::uint8_t low)
{
    // Two 7-bit bytes make a 14-bit fraction of a semitone: 69, 64, 0 is 8192 / 16384 = 0.5 above
    // A4, about 452.9 Hz.
    const double fraction = static_cast<double>(high << 7 | low) / 16384.0;
    return 440.0 * std::exp2((semitone + fraction - 69.0) / 12.0);
}

TuningSysex applyTuningSysex(const std::uint8_t* bytes, std::uint32_t size, KeyTable& table)
{
    if (size < 2 || bytes[0] != 0xF0 || (bytes[1] != kNonRealTime && bytes[1] != kRealTime)) {
        return {};
    }
    // Too short to say which message it is: a tuning message cut short, if it began like one.
    if (size < 5) {
        return size >= 4 && bytes[3] == kTuningStandard ? fault(SysexFault::Truncated, size) : TuningSysex{};
    }
    if (bytes[3] != kTuningStandard) {
        return {};
    }
    if (bytes[1] == kNonRealTime && bytes[4] == kBulkDump) {
        if (const TuningSysex frame = checkFrame(bytes, size, kBulkSize); frame.fault != SysexFault::None) {
            return frame;
        }
        std::uint8_t sum = 0;
        for (std::uint32_t i = 1; i < kBulkSize - 2; ++i) {
            sum ^= bytes[i];
        }
        if ((sum & 0x7F) != bytes[kBulkSize - 2]) {
            return fault(SysexFault::Checksum, kBulkSize - 2);
        }
        for (std::size_t key = 0; key < 128; ++key) {
            const std::uint8_t* entry = bytes + 22 + 3 * key;
            if (!unchanged(entry)) {
                table.hz[key] = tuningEntryHz(entry[0], entry[1], entry[2]);
                table.mapped[key] = true;
            }
        }
        return {true, SysexFault::None, 0};
    }
    if (bytes[1] == kRealTime && bytes[4] == kNoteChange) {
        if (size < kNoteChangeHeader) {
            return fault(SysexFault::Truncated, size);
        }
        // The count is read before the frame is checked, so the mask bounds the expected size at
        // 516. A count of 2 expects 7 + 8 + 1 = 16 bytes; 0 is valid and changes nothing.
        const std::uint32_t count = bytes[6] & 0x7F;
        if (const TuningSysex frame = checkFrame(bytes, size, kNoteChangeHeader + 4 * count + 1);
            frame.fault != SysexFault::None) {
            return frame;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* change = bytes + kNoteChangeHeader + 4 * i;
            if (!unchanged(change + 1)) {
                // checkFrame has held the key byte to 127, so it can index the table. A key listed
                // twice takes the last pitch given, and an unmapped key becomes mapped.
                table.hz[change[0]] = tuningEntryHz(change[1], change[2], change[3]);
                table.mapped[change[0]] = true;
            }
        }
        return {true, SysexFault::None, 0};
    }
    return {};
}

const char* sysexFaultText(SysexFault what)
{
    switch (what) {
    case SysexFault::None: return "no fault";
    case SysexFault::Truncated: return "the tuning message ends early";
    case SysexFault::TooLong: return "the tuning message runs on past its end";
    case SysexFault::DataAbove127: return "a data byte above 127 in the tuning message";
    case SysexFault::NoEnd: return "the tuning message does not end with F7";
    case SysexFault::Checksum: return "the tuning message's checksum does not match its bytes";
    }
    // Only a value outside the enumerators gets here, so the result is never null.
    return "";
}

}  // namespace performer
