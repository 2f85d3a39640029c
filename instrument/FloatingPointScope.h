// The floating-point state the player runs under, whatever its host's: the x87
// control word windbore-host renders with by default (0x027F) and MXCSR 0x1F80
// (exceptions masked, rounding to nearest, no flush to zero). The caller's x87
// environment, its exception flags included, and its MXCSR come back when the
// scope ends: the voice leaves flags raised, which under a caller's unmasked word
// would trap at the caller's next x87 instruction.
#pragma once

#include <cstdint>

#include "ControlWord.h"
#include "Mxcsr.h"
#include "x87.h"

namespace instrument {

inline constexpr x87::ControlWord kPlayerControlWord = harness::kControlWord53Bit;
inline constexpr mxcsr::Word kPlayerMxcsr = mxcsr::kDefault;

class FloatingPointScope {
public:
    FloatingPointScope() : caller(x87::environment()), callerMxcsr(mxcsr::word())
    {
        x87::loadControlWord(kPlayerControlWord);
        mxcsr::loadWord(kPlayerMxcsr);
    }
    ~FloatingPointScope()
    {
        mxcsr::setWord(callerMxcsr);
        x87::setEnvironment(caller);
    }
    FloatingPointScope(const FloatingPointScope&) = delete;
    FloatingPointScope& operator=(const FloatingPointScope&) = delete;

private:
    x87::Environment caller;
    mxcsr::Word callerMxcsr;
};

}  // namespace instrument
