// The MIDI Tuning Standard's messages that retune keys, read from a system-exclusive
// message (F0 ... F7, as a live MIDI port or a MIDI file gives it):
//   bulk dump           F0 7E dev 08 01 prog name[16] (xx yy zz) x 128 checksum F7
//   single-note change  F0 7F dev 08 02 prog count (key xx yy zz) x count F7
// xx is a key of equal temperament, yy zz the fraction of a semitone above it in
// 1/16384; 7F 7F 7F leaves a key as it is. The checksum is the exclusive or of the
// bytes between F0 and it, low 7 bits. Every device number and tuning program is taken.
#pragma once

#include <cstdint>

#include "KeyTable.h"

namespace performer {

enum class SysexFault : std::uint8_t {
    None,
    Truncated,     // ends before the message's last byte
    TooLong,       // bytes after where it should end
    DataAbove127,  // a data byte with its top bit set
    NoEnd,         // the last byte is not F7
    Checksum,
};

struct TuningSysex {
    bool tuning = false;           // a message of the tuning standard
    SysexFault fault = SysexFault::None;
    std::uint32_t byte = 0;        // where the fault lies, from the message's first byte
};

// Retunes `table` when the message is a well-formed tuning message; a faulty one,
// or any other message, leaves it as it was. No allocation.
TuningSysex applyTuningSysex(const std::uint8_t* bytes, std::uint32_t size, KeyTable& table);

// What a fault is, in a few words ("the checksum does not match").
const char* sysexFaultText(SysexFault fault);

// The frequency of an entry xx yy zz.
double tuningEntryHz(std::uint8_t semitone, std::uint8_t high, std::uint8_t low);

}  // namespace performer
