// The floating-point state the player runs under, whatever its host's: the x87
// control word windbore-host renders with by default (0x027F) and MXCSR 0x1F80
// (exceptions masked, rounding to nearest, no flush to zero). The caller's x87
// environment, its exception flags included, and its MXCSR come back when the
// scope ends: the voice leaves flags raised, which under a caller's unmasked word
// would trap at the caller's next x87 instruction.
#pragma once

#include <cstdint>

#include "ControlWord.h"
#include "x87.h"

namespace instrument {

inline constexpr std::uint32_t kPlayerMxcsr = 0x1F80;

inline std::uint32_t mxcsr()
{
    std::uint32_t word = 0;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}

inline void setMxcsr(std::uint32_t word)
{
    asm volatile("ldmxcsr %0" : : "m"(word));
}

class FloatingPointScope {
public:
    FloatingPointScope() : caller(x87::environment()), callerMxcsr(mxcsr())
    {
        x87::setControlWord(harness::kControlWord53Bit);
        setMxcsr(kPlayerMxcsr);
    }
    ~FloatingPointScope()
    {
        setMxcsr(callerMxcsr);
        x87::setEnvironment(caller);
    }
    FloatingPointScope(const FloatingPointScope&) = delete;
    FloatingPointScope& operator=(const FloatingPointScope&) = delete;

private:
    x87::Environment caller;
    std::uint32_t callerMxcsr;
};

}  // namespace instrument
