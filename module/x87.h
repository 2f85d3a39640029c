// The x87 specifics of the voice, in one place: the thread's control word,
// narrowing to float or double under the rounding in force, and conversion of a
// position to an integer under the rounding in force.
//
// The voice computes its intermediates as long double (the x87 extended format on
// every x86 build) and narrows only through these helpers: on i686 g++ may keep a
// float in an x87 register without rounding it, and on x86-64 plain float
// arithmetic would run on SSE under its own rounding mode.
#pragma once

#include <cstdint>

#if !defined(__i386__) && !defined(__x86_64__)
#error "The voice's arithmetic is defined on the x87 unit: build for x86 or x86-64."
#endif

namespace x87 {

using ControlWord = std::uint16_t;

inline constexpr ControlWord kExceptionMasks = 0x003F;  // all six exceptions masked
inline constexpr ControlWord kRoundingField = 0x0C00;
inline constexpr ControlWord kRoundTowardZero = 0x0C00;
inline constexpr ControlWord kPrecisionField = 0x0300;

inline ControlWord controlWord()
{
    ControlWord word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

inline void setControlWord(ControlWord word)
{
    asm volatile("fldcw %0" : : "m"(word));
}

// Rounds to a 32-bit float under the rounding in force. Storing through memory
// is what rounds on the x87; the empty asm makes the compiler do it.
inline float narrow(long double x)
{
    float f = static_cast<float>(x);
    asm volatile("" : "+m"(f));
    return f;
}

// Rounds to a 64-bit double under the rounding in force.
inline double narrowToDouble(long double x)
{
    double d = static_cast<double>(x);
    asm volatile("" : "+m"(d));
    return d;
}

}  // namespace x87
