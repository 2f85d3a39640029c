// Runs a stretch of host code under a chosen x87 control word: the scope loads
// the word and restores the thread's previous word when it ends. Hosts call the
// module under 0x027F (53-bit precision, the Windows default) or 0x037F (64-bit).
#pragma once

#include "x87.h"

namespace harness {

// All exceptions masked, rounding to nearest, at double or extended precision.
inline constexpr x87::ControlWord kControlWord53Bit =
    x87::makeControlWord(x87::kExceptionMasks, x87::Precision::Double, x87::Rounding::Nearest);
inline constexpr x87::ControlWord kControlWord64Bit =
    x87::makeControlWord(x87::kExceptionMasks, x87::Precision::Extended, x87::Rounding::Nearest);

class ControlWordScope {
public:
    // [tests, render: around open and each process call] Loads `word` on this thread.
    explicit ControlWordScope(x87::ControlWord word) : saved(x87::controlWord()) { x87::setControlWord(word); }
    ~ControlWordScope() { x87::setControlWord(saved); }
    ControlWordScope(const ControlWordScope&) = delete;
    ControlWordScope& operator=(const ControlWordScope&) = delete;

    x87::ControlWord previous() const { return saved; }

private:
    x87::ControlWord saved;
};

}  // namespace harness
