// The locating pass in SSE2. Only the functions marked for SSE2 use it, so
// the i686 library still runs, frame by frame, on a CPU without it.
//
// Why its bits are DLDelay::locate's under the loop's x87 word (rounding toward
// zero, precision 53 or 64 bits, a 15-bit exponent; a narrowing is a store,
// toward zero, to float):
// - On the x87 every narrowed value is the exact value rounded toward zero to
//   float once. mod × 10 (at most 27 significant bits) and delay × fs (48) are
//   exact in the register. A difference is rounded toward zero at 53 or 64
//   bits and then to float, which is toward zero to float at once: every float
//   is among the finer values, so the largest float not beyond x is also the
//   largest not beyond the finer rounding of x. (At 24 bits mod1 × 10 is
//   rounded before the subtraction rounds again: two roundings, so no pass.)
// - Here every double operation is exact, with a result whose float is normal:
//   the products always; mod1 × 10 − correction while the exponents of mod1
//   and the correction differ by -28 to 24, so that the difference spans at
//   most 53 bits, and both are at least 2^-103, so that it is a multiple of
//   2^-126; delay × fs below 2^128 while mod's and fs's exponents are small
//   enough. Each frame's modulation samples are checked against these bounds
//   (Window) first; a sample outside them (zero, denormal, not finite, too
//   large) ends the pass before its frame, for locate() to take. Cutting an
//   exact double's 29 low significand bits rounds it toward zero to a value a
//   float holds, which converts to float exactly.
// - The ordered test needs no state here. Every line's delay in samples is
//   setDelay's of its last delay (the pass checks that, since a fresh line's is
//   not), and no delay here is zero or NaN: a delay ordered-equal to the last
//   one is then the same float, and keeping the state leaves the bits that
//   setting it anew would. So each frame's state is its own delay's.
// - A delay in samples from 2^-1 to maxDelay (else the pass ends) makes
//   writeIndex − samples a multiple of 2^-24 below 2^28 in magnitude: exact.
//   An exact zero is +0 toward zero and to nearest alike. The clamp and the
//   range test compare exact values. A position in [+0, maxDelay] has its index
//   cut from its bits, which converts back exactly, and its fraction, position
//   − index, is exact. A position outside goes to DLDelay::pointAt.
// Exact operations raise no inexact flag, so the pass runs under the thread's
// MXCSR when that rounds to nearest, masks every exception and keeps denormals;
// else under its own. A flag raised on the way (a denormal or signalling
// correction) is cleared by putting the MXCSR back.
#include "LocatePass.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>
#if defined(__i386__)
#include <cpuid.h>
#endif

#include "VoiceConstants.h"

#define LOCATE_SSE2 __attribute__((target("sse2")))

namespace {

constexpr std::uint32_t kMasked = 0x1F80;          // every exception masked, rounding to nearest
constexpr std::uint32_t kRounding = 0x6000;
constexpr std::uint32_t kKeepsDenormals = 0x8040;  // flush to zero, denormals are zero: both clear

// Read as bits from memory, never through the x87.
std::uint32_t bitsAt(const float& x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

std::uint32_t exponentField(std::uint32_t bits)
{
    return (bits >> 23) & 0xFFu;
}

// The modulation samples the pass takes for one line: floats whose exponent
// field lies in [lowest, lowest + width).
struct Window {
    std::uint32_t lowest = 1;
    std::uint32_t width = 0;

    // Fields from `from` to `to`, both included, if any.
    void span(std::int32_t from, std::int32_t to)
    {
        lowest = static_cast<std::uint32_t>(from);
        width = to >= from ? static_cast<std::uint32_t>(to - from + 1) : 0u;
    }
    bool admits(std::uint32_t bits) const { return ((bits & 0x7FFFFFFFu) >> 23) - lowest < width; }
};

// delayA = mod2 × 10 (fields: E + 127): a normal mod2 whose exponent and fs's
// sum to at most 122 keeps delay × fs below 2^128.
Window windowA(const float& fs)
{
    Window w;
    w.span(1, 376 - static_cast<std::int32_t>(exponentField(bitsAt(fs))));
    return w;
}

// delayB = mod1 × 10 − correction: exponents of mod1 and the correction from
// -103, to keep the difference a multiple of 2^-126, and small enough for fs.
Window windowB(const float& fs, const float& correction)
{
    const auto f = static_cast<std::int32_t>(exponentField(bitsAt(fs)));
    const auto c = static_cast<std::int32_t>(exponentField(bitsAt(correction)));
    Window w;
    if ((bitsAt(correction) & 0x7FFFFFFFu) == 0u) {
        w.span(1, 375 - f);
    } else if (c >= 24 && c <= 379 - f) {
        w.span(std::max(24, c - 28), std::min(375 - f, c + 24));
    }
    return w;
}

// One line's constants, as doubles.
struct Line {
    __m128d fs;
    __m128d maxDelay;
};

LOCATE_SSE2 inline std::uint32_t bitsOf(__m128 x)
{
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(x)));
}

LOCATE_SSE2 inline __m128d wide(const float& x)
{
    return _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(&x));
}

LOCATE_SSE2 inline __m128 single(__m128d x)
{
    return _mm_cvtsd_ss(_mm_setzero_ps(), x);
}

// An exact x, whose float is normal, toward zero to a value that float holds.
LOCATE_SSE2 inline __m128d cut(__m128d x)
{
    return _mm_and_pd(x, _mm_castsi128_pd(_mm_set_epi32(0, 0, -1, static_cast<std::int32_t>(0xE0000000u))));
}

// setDelay's delay in samples for a delay whose float is normal and below
// 2^127 / fs: the product, exact, toward zero to float, limited to maxDelay.
LOCATE_SSE2 inline __m128d samplesFor(const Line& line, __m128d delay)
{
    return _mm_min_sd(cut(_mm_mul_sd(delay, line.fs)), line.maxDelay);
}

// The whole part of a float position from +0 below 2^28, from its bits: the
// significand shifted by the exponent, none left below 1.
inline std::int32_t wholePart(std::uint32_t bits)
{
    const std::uint32_t shift = 157u - (bits >> 23);
    const std::uint32_t significand = ((bits & 0x7FFFFFu) | 0x800000u) << 7;
    return static_cast<std::int32_t>(significand >> (shift < 31u ? shift : 31u));
}

// The read point at writeIndex − samples, for a delay in samples from 2^-1 on
// (and at most maxDelay), which makes the difference exact; answers 1 for a
// position that needs the wrap, left to DLDelay::pointAt, marked with index −1
// and the delay in samples.
LOCATE_SSE2 inline std::int32_t pointAt(__m128d writeIndex, __m128d samples, std::uint32_t maxDelayBits,
                                        DLDelay::ReadPoint& point)
{
    const __m128 p = single(cut(_mm_sub_sd(writeIndex, samples)));
    const std::uint32_t bits = bitsOf(p);
    if (bits <= maxDelayBits) [[likely]] {
        const std::int32_t i = wholePart(bits);
        point.index = i;
        _mm_store_ss(&point.fraction, _mm_sub_ss(p, _mm_cvtsi32_ss(_mm_setzero_ps(), i)));
        return 0;
    }
    point.index = -1;
    _mm_store_ss(&point.fraction, single(samples));
    return 1;
}

// The line as the pass takes it: its last delay one the pass computes with,
// and its delay in samples set from it as setDelay sets it (a fresh line has
// not been set yet).
LOCATE_SSE2 inline bool takes(const DLDelay::Delay& d, const Line& line)
{
    const std::uint32_t last = bitsAt(d.lastDelay) & 0x7FFFFFFFu;
    const std::uint32_t highest = 380u - exponentField(bitsAt(d.fs));
    return (last >> 23) - 1u < highest &&
           bitsOf(single(samplesFor(line, wide(d.lastDelay)))) == bitsAt(d.delaySamples);
}

}  // namespace

bool canLocateFrames()
{
#if defined(__x86_64__)
    return true;
#else
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (d & bit_SSE2) != 0;
#endif
}

// Not inlined, and the MXCSR read and written with the memory clobbered: the
// pass's operations work on values loaded after the first and are stored
// before the last.
LOCATE_SSE2 __attribute__((noinline)) std::int32_t locateFrames(LocateFrames& f, std::int32_t count)
{
    std::uint32_t saved;
    asm volatile("stmxcsr %0" : "=m"(saved) : : "memory");
    const bool switches = (saved & (kMasked | kRounding | kKeepsDenormals)) != kMasked;
    if (switches) [[unlikely]] {
        const std::uint32_t own = kMasked;
        asm volatile("ldmxcsr %0" : : "m"(own) : "memory");
    }

    const Window admitsA = windowA(f.a.fs);
    const Window admitsB = windowB(f.b.fs, f.correction);
    const Line a{wide(f.a.fs), wide(f.a.maxDelay)};
    const Line b{wide(f.b.fs), wide(f.b.maxDelay)};
    const std::uint32_t maxDelayBitsA = bitsAt(f.a.maxDelay);
    const std::uint32_t maxDelayBitsB = bitsAt(f.b.maxDelay);
    const __m128d ten = _mm_set_sd(kLineSeconds);
    const __m128d correction = wide(f.correction);
    const __m128d half = _mm_set_sd(0.5);
    // In locals: the points' stores could otherwise alias every field of f.
    const float* const mod1 = f.mod1;
    const float* const mod2 = f.mod2;
    DLDelay::ReadPoint* const pointA = f.pointA;
    DLDelay::ReadPoint* const pointB = f.pointB;
    const std::uint32_t length = f.length;
    std::int32_t j = 0;
    std::int32_t unfinished = 0;
    __m128d delayA = _mm_setzero_pd();
    __m128d delayB = _mm_setzero_pd();
    __m128d samplesA = _mm_setzero_pd();
    __m128d samplesB = _mm_setzero_pd();
    std::uint32_t w = f.writeIndex;
    std::uint32_t located = w;
    if (takes(f.a, a) && takes(f.b, b)) {
        for (; j < count; ++j) {
            if (!(admitsA.admits(bitsAt(mod2[j])) & admitsB.admits(bitsAt(mod1[j])))) [[unlikely]] {
                break;
            }
            const __m128d nextA = cut(_mm_mul_sd(wide(mod2[j]), ten));
            const __m128d nextB = cut(_mm_sub_sd(_mm_mul_sd(wide(mod1[j]), ten), correction));
            const __m128d toA = samplesFor(a, nextA);
            const __m128d toB = samplesFor(b, nextB);
            if (_mm_movemask_pd(_mm_and_pd(_mm_cmple_sd(half, toA), _mm_cmple_sd(half, toB))) == 0) [[unlikely]] {
                break;
            }
            delayA = nextA;
            delayB = nextB;
            samplesA = toA;
            samplesB = toB;
            const __m128d at = _mm_cvtsi32_sd(_mm_setzero_pd(), static_cast<std::int32_t>(w));
            unfinished += pointAt(at, samplesA, maxDelayBitsA, pointA[j]);
            unfinished += pointAt(at, samplesB, maxDelayBitsB, pointB[j]);
            located = w;
            w = w + 1u == length ? 0u : w + 1u;
        }
    }
    f.unfinished = unfinished;
    if (j > 0) {
        f.writeIndex = located;
        _mm_store_ss(&f.a.lastDelay, single(delayA));
        _mm_store_ss(&f.b.lastDelay, single(delayB));
        _mm_store_ss(&f.a.delaySamples, single(samplesA));
        _mm_store_ss(&f.b.delaySamples, single(samplesB));
    }

    std::uint32_t now;
    asm volatile("stmxcsr %0" : "=m"(now) : : "memory");
    if (switches || now != saved) [[unlikely]] {
        asm volatile("ldmxcsr %0" : : "m"(saved) : "memory");
    }
    return j;
}
