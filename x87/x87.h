// The x87 specifics, in one place: the thread's control word and its fields,
// narrowing to float or double under the rounding in force, conversion of a
// position to an integer, and running a computation with exceptions masked.
// The voice, the host harness and the benchmarks all use these helpers.
//
// The voice computes its intermediates as long double (the x87 extended format on
// every x86 build) and narrows only through these helpers: on i686 g++ may keep a
// float in an x87 register without rounding it, and on x86-64 plain float
// arithmetic would run on SSE under its own rounding mode.
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#if !defined(__i386__) && !defined(__x86_64__)
#error "The voice's arithmetic is defined on the x87 unit: build for x86 or x86-64."
#endif

namespace x87 {

using ControlWord = std::uint16_t;

// The fields of the control word. Every word the project builds is made of these.
inline constexpr ControlWord kExceptionMasks = 0x003F;  // all six exceptions masked
inline constexpr ControlWord kReservedBit = 0x0040;     // reads as 1 on every x87
inline constexpr ControlWord kPrecisionField = 0x0300;
inline constexpr ControlWord kRoundingField = 0x0C00;

// Precision control, the significand width that results are rounded to.
enum class Precision : ControlWord { Single = 0, Reserved = 1, Double = 2, Extended = 3 };
// Rounding control.
enum class Rounding : ControlWord { Nearest = 0, Down = 1, Up = 2, TowardZero = 3 };

constexpr ControlWord precisionControl(Precision precision)
{
    return static_cast<ControlWord>((static_cast<ControlWord>(precision) << 8) & kPrecisionField);
}

// Whether `word` rounds results to `precision`.
constexpr bool hasPrecision(ControlWord word, Precision precision)
{
    return (word & kPrecisionField) == precisionControl(precision);
}

constexpr ControlWord roundingControl(Rounding rounding)
{
    return static_cast<ControlWord>((static_cast<ControlWord>(rounding) << 10) & kRoundingField);
}

inline constexpr ControlWord kRoundTowardZero = roundingControl(Rounding::TowardZero);

// A whole word: the reserved bit, the given exception masks, precision and rounding.
constexpr ControlWord makeControlWord(ControlWord exceptionMasks, Precision precision, Rounding rounding)
{
    return static_cast<ControlWord>(kReservedBit | (exceptionMasks & kExceptionMasks) | precisionControl(precision) |
                                    roundingControl(rounding));
}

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

// Loads a word from where it is kept (a constant, or a word written at open):
// no copy is stored on the stack for fldcw to read straight back, which the
// store forwarding of the call's entry would wait on.
inline void loadControlWord(const ControlWord& word)
{
    asm volatile("fldcw %0" : : "m"(word));
}

// The same for a word kept in an atomic (a relaxed load of it, a plain move on x86).
inline void loadControlWord(const std::atomic<ControlWord>& word)
{
    static_assert(sizeof word == sizeof(ControlWord) && std::atomic<ControlWord>::is_always_lock_free);
    loadControlWord(*reinterpret_cast<const ControlWord*>(&word));
}

// Clears the pending exception flags: a host unmasks exceptions only with none
// pending, or its next x87 instruction traps.
inline void clearExceptionFlags()
{
    asm volatile("fnclex");
}

// The six exception flags of the status word.
inline std::uint16_t exceptionFlags()
{
    std::uint16_t status;
    asm volatile("fnstsw %0" : "=m"(status));
    return status & kExceptionMasks;
}

// Rounds to a 32-bit float under the rounding in force. Storing through memory
// is what rounds on the x87; the empty asm makes the compiler do it.
inline float narrow(long double x)
{
    // Hides how x was formed: g++ would otherwise turn a narrowed product of two
    // floats into an SSE multiply under SSE rounding on x86-64.
    asm("" : "+t"(x));
    float f = static_cast<float>(x);
    asm volatile("" : "+m"(f));
    return f;
}

// The loop's narrowing when the result is used again at once: x rounded to a
// float under the rounding in force, kept on the x87 stack. One store and its
// reload, never a trip through an SSE register on x86-64.
inline long double roundToFloat(long double x)
{
    float slot;
    asm("fstps %1\n\tflds %1" : "=t"(x), "=m"(slot) : "0"(x));
    return x;
}

// roundToFloat that also answers the float's bits, read from the same store.
inline long double roundToFloat(long double x, std::uint32_t& bits)
{
    float slot;
    asm("fstps %1\n\tflds %1" : "=t"(x), "=m"(slot) : "0"(x));
    bits = std::bit_cast<std::uint32_t>(slot);
    return x;
}

// The same for a 64-bit double.
inline long double roundToDouble(long double x)
{
    double slot;
    asm("fstpl %1\n\tfldl %1" : "=t"(x), "=m"(slot) : "0"(x));
    return x;
}

// x rounded to a float under the rounding in force and stored: the narrowing
// of a value that is not needed again as it stands.
inline void storeFloat(float& to, long double x)
{
    asm("fstps %0" : "=m"(to) : "t"(x) : "st");
}

// A float read onto the x87 stack without the compiler knowing it is a float,
// so that no product of two floats is moved to SSE and rounded to nearest there.
inline long double loadFloat(float from)
{
    long double x = from;
    asm("" : "+t"(x));
    return x;
}

// Tests on floats that leave the SSE unit out: on x86-64 a float compare is
// an SSE one, which raises the MXCSR's denormal flag, the caller's, and under
// a caller's denormals-are-zero reads a denormal as zero, which the x87 does not.
// True for a float neither infinite nor NaN, from its bits.
inline bool isFinite(float x)
{
    constexpr std::uint32_t kExponentField = 0x7F800000;
    return (std::bit_cast<std::uint32_t>(x) & kExponentField) != kExponentField;
}

// The ordered test a < b or a > b: false when either is NaN; +0 equals -0.
inline bool orderedDifferent(float a, float b)
{
    return std::islessgreater(loadFloat(a), loadFloat(b));
}

// The integer of x under the rounding in force (truncation inside the voice's
// loop). NaN, infinities and values outside the 32-bit range give the integer
// indefinite, 0x80000000, with the invalid-operation exception, which the loop
// has masked.
inline std::int32_t toInt32(long double x)
{
    std::int32_t i;
    asm volatile("fistl %0" : "=m"(i) : "t"(x));
    return i;
}

// toInt32 that also leaves the integer on the x87 stack, loaded back from the
// same store, for the fraction x − i; x itself stays where it was.
inline std::int32_t toInt32(long double& x, long double& whole)
{
    std::int32_t i;
    const long double in = x;
    asm("fistl %2\n\tfildl %2" : "=t"(whole), "=u"(x), "=m"(i) : "0"(in));
    return i;
}

// x truncated toward zero to a 64-bit integer, whatever the thread's rounding:
// the control word is switched for this one conversion and restored. Values that
// do not fit give the integer indefinite, 0x8000000000000000.
inline std::int64_t truncateToInt64(long double x)
{
    const ControlWord previous = controlWord();
    const ControlWord truncating = static_cast<ControlWord>(previous | kRoundTowardZero);
    std::int64_t i;
    asm volatile("fldcw %1\n\t"
                 "fistpll %0\n\t"
                 "fldcw %2"
                 : "=m"(i)
                 : "m"(truncating), "m"(previous), "t"(x)
                 : "st");
    return i;
}

// The 28-byte environment image that fnstenv writes (32-bit layout, also in
// 64-bit mode): control word, status word, tags, last instruction and operand.
struct Environment {
    std::uint32_t control;
    std::uint32_t status;
    std::uint32_t rest[5];
};

// Stores the environment; the unit then has every exception masked.
inline Environment environment()
{
    Environment env;
    asm volatile("fnstenv %0" : "=m"(env));
    return env;
}

// Loads an environment as it was stored, its pending exception flags included.
inline void setEnvironment(const Environment& env)
{
    asm volatile("fldenv %0" : : "m"(env));
}

inline constexpr std::uint32_t kErrorSummary = 0x0080;
inline constexpr std::uint32_t kBusy = 0x8000;

// Runs `compute` with all six exceptions masked, under the thread's rounding and
// precision, then puts the thread's control word back. Flags that `compute`
// raised and the thread's word leaves unmasked are cleared first, since the host's
// next x87 instruction would trap on them; flags the thread had already stay.
template <class Compute>
void runMasked(Compute&& compute)
{
    const ControlWord previous = controlWord();
    const std::uint16_t flagsBefore = exceptionFlags();
    setControlWord(static_cast<ControlWord>(previous | kExceptionMasks));
    compute();
    Environment env = environment();
    const std::uint32_t unmasked = ~static_cast<std::uint32_t>(previous) & kExceptionMasks;
    const std::uint32_t raised = env.status & kExceptionMasks & ~static_cast<std::uint32_t>(flagsBefore);
    env.status &= ~(raised & unmasked);
    if ((env.status & unmasked) == 0) {
        env.status &= ~(kErrorSummary | kBusy);
    }
    env.control = (env.control & 0xFFFF0000u) | previous;
    setEnvironment(env);
}

}  // namespace x87
