// The SSE unit's control and status register, beside the x87 control word
// (x87.h): reading and loading it, and its fields. The voice's own arithmetic
// runs on the x87; only the locating pass computes in SSE2, and every caller's
// MXCSR must come back as it was.
#pragma once

#include <cstdint>

namespace mxcsr {

using Word = std::uint32_t;

inline constexpr Word kExceptionFlags = 0x003F;
inline constexpr Word kDenormalsAreZero = 0x0040;
inline constexpr Word kExceptionMasks = 0x1F80;  // all six exceptions masked
inline constexpr Word kRoundingField = 0x6000;
inline constexpr Word kFlushToZero = 0x8000;
// The word a thread starts with: every exception masked, rounding to nearest,
// denormals kept, no flag raised.
inline constexpr Word kDefault = kExceptionMasks;

// Both read and load clobber memory, so that no SSE operation on values in
// memory moves across them.
inline Word word()
{
    Word w;
    asm volatile("stmxcsr %0" : "=m"(w) : : "memory");
    return w;
}

inline void setWord(Word w)
{
    asm volatile("ldmxcsr %0" : : "m"(w) : "memory");
}

// Loads a word from where it is kept, a constant, with no copy stored first
// (as x87::loadControlWord).
inline void loadWord(const Word& w)
{
    asm volatile("ldmxcsr %0" : : "m"(w) : "memory");
}

// The thread's word, stored once and loaded back from the same place: no copy
// is stored just before the restoring ldmxcsr reads it.
class SavedWord {
public:
    SavedWord() { asm volatile("stmxcsr %0" : "=m"(saved) : : "memory"); }
    void restore() const { asm volatile("ldmxcsr %0" : : "m"(saved) : "memory"); }

private:
    Word saved;
};

}  // namespace mxcsr
