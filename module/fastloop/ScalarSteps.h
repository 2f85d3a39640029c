// The steps of a frame in binary64 (SSE2 scalar doubles) rounding toward zero,
// for the scalar kernel (ScalarKernel.h). Under the loop's x87 word at
// precision 53 (0x027F | 0x0C3F) each step gives the bits the x87 gives.
//
// Why, claim by claim (tests/voice/ScalarStepsTest.cpp checks each one):
//
// 1. One operation. At precision 53 the x87 rounds every add, subtract and
//    multiply to a 53-bit significand, toward zero, keeping its 15-bit
//    exponent; binary64 does the same with an 11-bit exponent. For operands
//    that hold at most 53 significant bits and an exact result that is zero or
//    lies in binary64's normal range [2^-1022, 2^1024), both round the same
//    exact value to the same grid: the same bits, the sign of a zero included
//    (both follow IEEE 754). A float loaded into either is exact.
// 2. Every operand has at most 53 bits: floats, products of two floats (48),
//    and the 53-bit results of earlier steps. The one exception is the
//    extended 0.1 of the output gain (64 bits), see 5.
// 3. Every intermediate stays in the normal range, for any finite floats in
//    the state, the lines and the streams. Below: every float is a multiple of
//    2^-149, a product of two of 2^-298, the cube of 2^-447 and z · level of
//    2^-447 too; sums of such multiples, rounded, stay multiples. So a nonzero
//    magnitude is at least 2^-447. Above: floats are below 2^128, so products
//    of two below 2^256, the cube below 2^384, a section's sum of three terms
//    below 2^258 and z · level below 2^386. Both bounds lie well inside
//    [2^-1022, 2^1024). (The low-pass set-up, whose division could leave it,
//    stays on the x87: the kernel stops before a new "LP Cutoff".)
// 4. Narrowing. Rounding toward zero at 53 bits and then to a float is
//    rounding toward zero to a float at once: floats are among the 53-bit
//    values, so the largest float not beyond x is also the largest not beyond
//    x's truncation. cvtsd2ss under toward-zero narrows so, subnormal floats
//    included (flush-to-zero off), and overflows to the largest float as the
//    x87 does. Where the result is known to be zero or a normal float, clearing
//    the double's low 29 significand bits is the same narrowing (the clamp's
//    distances: for a finite float x, |x ± 1| is 0 or at least 2^-24, and
//    truncates to at most the largest float).
// 5. The output gain. The x87 forms RZf(T · w), T the extended 0.1; here it is
//    RZf(D · w), D the double nearest 0.1 (0x3FB999999999999A; by 4 the
//    rounding of the product to a double does not matter). Both lie above
//    0.1: D = 0.1 · (1 + 2^-54) exactly, T = 0.1 · (1 + 2^-66). So both
//    products lie in (e, e · (1 + 2^-54)] for e = w / 10 > 0 (by symmetry for
//    w < 0). No float lies there: for a float f above e, 10f − w is a nonzero
//    multiple of the smaller ulp of f and w, at least ulp(w) / 16, which is
//    above 2^-28 · w for a normal w (2^-149 for a subnormal one); so f − e >
//    2^-28 · e. Both products truncate to the same float. (The
//    truncated double 0x3FB9999999999999 lies below 0.1 and fails whenever e is
//    itself a float: one w in five.)
// 6. Not-a-number. x87 and SSE2 differ only where two NaNs meet (the x87 keeps
//    the larger significand, SSE2 the first operand); with every value finite,
//    no NaN arises at all (3: no overflow, and no infinity to meet a zero). The
//    kernel therefore runs only on finite state and on lines known clean
//    (ScalarGate), and stops, as the x87 kernel does, before a frame whose "Air
//    In" is not finite.
// 7. Flags. The x87 sets its inexact and denormal flags in the status word
//    where these steps set the MXCSR's; the kernel puts the host's MXCSR back
//    whole, and nothing in the voice or its hosts reads the x87 flags the loop
//    raises (every exception is masked in the loop).
// 8. Fused. Where a product a × b is exact in binary64 (two floats' product
//    has at most 48 bits; a double times 0.5 only moves its exponent, and by
//    claim 3 stays in the normal range), a × b + c rounds once in the
//    add: a fused multiply-add rounds the same exact sum once, the sign of a
//    zero included (IEEE 754 gives the fused zero the sign a × b + c would
//    have). So does an add a + c done as a × 1 + c, on the multiplier's pipes.
//    Only a CPU with FMA and an OS that saves the AVX state takes that form;
//    the SSE2 form stays for the rest.
// 9. The low-pass output, narrowed by AND. A section's y is RZ(S − D), D the
//    guard, a float in [2^-60, 2^-59). For S below D / 2 or above 2D, |y|
//    exceeds D / 2; between them S − D is exact and a multiple of S's last
//    place, at least 2^-113. So y is zero or at least 2^-113: never below the
//    floats' normal range. Rounding toward zero never makes a magnitude grow,
//    so |y| ≤ |b0|·|x| + |b1|·|x1| + |a1|·|y1| + 2D, each of x, x1 and y1 a
//    finite float. When σ, the sum |b0| + |b1| + |a1| rounded toward zero
//    twice, is at most 1, the exact sum is below 1 + 2^-51, and |y| ≤ (1 +
//    2^-51) · (2^128 − 2^104) + 2D < 2^128: clearing the 29 low bits is claim
//    4's narrowing. The kernel checks σ once a call (the coefficients change
//    only with a new "LP Cutoff", which ends the call); a low-pass made from a
//    cutoff from 0 to about a third of the rate has it.
#pragma once

#include <bit>
#include <cstdint>

#include <emmintrin.h>

#include "Mxcsr.h"

#define SCALAR_SSE2 __attribute__((target("sse2")))
#define SCALAR_STEP __attribute__((target("sse2"), always_inline)) inline
// A lambda's call operator, marked as SCALAR_STEP marks a function.
#define SCALAR_LAMBDA __attribute__((target("sse2"), always_inline))
// The FMA form's own entry; its loop is the SSE2 form's with Fused below.
#define SCALAR_FMA __attribute__((target("sse2,avx,fma")))

namespace scalar {

// Every exception masked, rounding toward zero, denormals kept on input and
// output (DAZ and FTZ clear).
inline constexpr mxcsr::Word kMxcsr = mxcsr::kExceptionMasks | mxcsr::kRoundingField;
// The double nearest 0.1 (claim 5).
inline constexpr std::uint64_t kTenthBits = 0x3FB999999999999Aull;
// The sign cleared and a double's significand cut to a float's 24 bits.
inline constexpr std::uint64_t kDistanceMask = 0x7FFFFFFFE0000000ull;
// A double's significand cut to a float's 24 bits, the sign kept (claim 9).
inline constexpr std::uint64_t kFloatMask = 0xFFFFFFFFE0000000ull;

// A binary64 in the low lane; the high lane carries nothing the step reads.
struct Wide {
    __m128d v;
};

SCALAR_STEP Wide operator+(Wide a, Wide b)
{
    return {_mm_add_sd(a.v, b.v)};
}

SCALAR_STEP Wide operator-(Wide a, Wide b)
{
    return {_mm_sub_sd(a.v, b.v)};
}

SCALAR_STEP Wide operator*(Wide a, Wide b)
{
    return {_mm_mul_sd(a.v, b.v)};
}

SCALAR_STEP Wide constant(double x)
{
    return {_mm_set_sd(x)};
}

SCALAR_STEP Wide constantBits(std::uint64_t bits)
{
    return {_mm_set_sd(std::bit_cast<double>(bits))};
}

// A float, in the low lane of an SSE register, never through the x87.
SCALAR_STEP __m128 loadFloat(const float* x)
{
    return _mm_load_ss(x);
}

SCALAR_STEP void storeFloat(float* to, __m128 x)
{
    _mm_store_ss(to, x);
}

// A float's value as a double: exact.
SCALAR_STEP Wide widen(__m128 x)
{
    return {_mm_cvtss_sd(_mm_setzero_pd(), x)};
}

SCALAR_STEP Wide load(const float* x)
{
    return widen(loadFloat(x));
}

// Rounded to a float under the MXCSR's rounding (toward zero in the kernel).
SCALAR_STEP __m128 narrow(Wide x)
{
    return _mm_cvtsd_ss(_mm_setzero_ps(), x.v);
}

// The narrowed value, kept as a double for the steps that use it.
SCALAR_STEP Wide narrowed(Wide x)
{
    return widen(narrow(x));
}

// The narrowed value of an x known to be zero or a normal float once
// truncated, by one AND (claims 4 and 9).
SCALAR_STEP Wide cut(Wide x)
{
    return {_mm_and_pd(x.v, _mm_set_sd(std::bit_cast<double>(kFloatMask)))};
}

SCALAR_STEP Wide negated(Wide x)
{
    return {_mm_xor_pd(x.v, _mm_set_sd(-0.0))};
}

// The clamp's distance |x − to|, rounded to a double and then to a float, as
// one AND (claim 4).
SCALAR_STEP Wide distance(Wide x, Wide to)
{
    return {_mm_and_pd((x - to).v, constantBits(kDistanceMask).v)};
}

// Twice the clamp of the cube to [lo, hi]: ((a + lo) + hi) − b, unrounded.
SCALAR_STEP Wide twiceClamped(Wide x, Wide lo, Wide hi)
{
    return ((distance(x, lo) + lo) + hi) - distance(x, hi);
}

// The clamp itself, × 0.5: exact (claim 8).
SCALAR_STEP Wide clamp(Wide x, Wide lo, Wide hi)
{
    return twiceClamped(x, lo, hi) * constant(0.5);
}

// The cube of a read sample t, rounded: (t × t) × t.
SCALAR_STEP Wide cube(Wide t)
{
    return narrowed((t * t) * t);
}

// The output sample of the low-pass result w: 0.1 × w, rounded (claim 5).
SCALAR_STEP __m128 outputSample(Wide w)
{
    return narrow(w * constantBits(kTenthBits));
}

// Two binary64, line A's in the low lane and line B's in the high one: the
// steps both lines take alike, one instruction for the two. Each lane rounds
// as the scalar step does.
struct Pair {
    __m128d v;
};

SCALAR_STEP Pair operator+(Pair a, Pair b)
{
    return {_mm_add_pd(a.v, b.v)};
}

SCALAR_STEP Pair operator-(Pair a, Pair b)
{
    return {_mm_sub_pd(a.v, b.v)};
}

SCALAR_STEP Pair operator*(Pair a, Pair b)
{
    return {_mm_mul_pd(a.v, b.v)};
}

SCALAR_STEP Pair pairOf(Wide a, Wide b)
{
    return {_mm_unpacklo_pd(a.v, b.v)};
}

SCALAR_STEP Wide lineA(Pair p)
{
    return {p.v};
}

SCALAR_STEP Wide lineB(Pair p)
{
    return {_mm_unpackhi_pd(p.v, p.v)};
}

// Two floats, A's and B's, in the two low lanes of an SSE register.
SCALAR_STEP __m128 loadFloats(const float* a, const float* b)
{
    return _mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b));
}

SCALAR_STEP void storeFloats(float* a, float* b, __m128 x)
{
    _mm_store_ss(a, x);
    _mm_store_ss(b, _mm_shuffle_ps(x, x, 1));
}

// Two adjacent floats, x[0] and x[1], in one load that needs no alignment.
SCALAR_STEP __m128 loadAdjacent(const float* x)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)));
}

// Both floats' values: exact.
SCALAR_STEP Pair widen2(__m128 x)
{
    return {_mm_cvtps_pd(x)};
}

SCALAR_STEP Pair load2(const float* a, const float* b)
{
    return widen2(loadFloats(a, b));
}

// Both rounded to floats under the MXCSR's rounding.
SCALAR_STEP __m128 narrow2(Pair x)
{
    return _mm_cvtpd_ps(x.v);
}

// A multiply-add a × b + c whose product is exact (claim 8), in two forms.
struct Unfused {
    SCALAR_STEP static Wide mulAdd(Wide a, Wide b, Wide c)
    {
        return a * b + c;
    }
    SCALAR_STEP static Pair mulAdd(Pair a, Pair b, Pair c)
    {
        return a * b + c;
    }
};

// One fused instruction, written out: the loop around it is the SSE2 form's
// (a function marked for SSE2 alone cannot take the FMA intrinsics), compiled
// once more for the FMA form's entry, the only one that runs it.
struct Fused {
    SCALAR_STEP static Wide mulAdd(Wide a, Wide b, Wide c)
    {
        asm("vfmadd231sd %2, %1, %0" : "+x"(c.v) : "x"(a.v), "xm"(b.v));
        return c;
    }
    SCALAR_STEP static Pair mulAdd(Pair a, Pair b, Pair c)
    {
        asm("vfmadd231pd %2, %1, %0" : "+x"(c.v) : "x"(a.v), "xm"(b.v));
        return c;
    }
};

// Both lines' reads: buffer[i] + f × diff[i], rounded.
template <class Ops>
SCALAR_STEP Pair readSamples(Pair samples, Pair fractions, Pair differences)
{
    return widen2(narrow2(Ops::mulAdd(fractions, differences, samples)));
}

// The cube and the clamp of two samples, lane by lane, as cube() and
// twiceClamped() take one.
SCALAR_STEP Pair cube2(Pair t)
{
    return widen2(narrow2((t * t) * t));
}

SCALAR_STEP Pair twiceClamped2(Pair x)
{
    const Pair lo{_mm_set1_pd(-1.0)};
    const Pair hi{_mm_set1_pd(1.0)};
    const Pair mask{_mm_set1_pd(std::bit_cast<double>(kDistanceMask))};
    const Pair a{_mm_and_pd((x - lo).v, mask.v)};
    const Pair b{_mm_and_pd((x - hi).v, mask.v)};
    return ((a + lo) + hi) - b;
}

// A filter section's coefficients, and its state as it moves from frame to
// frame (floats held as doubles).
struct Section {
    Wide b0;
    Wide b1;
    Wide a1;
    Wide x1;
    Wide y1;
};

// The section fed with −x where it is fed x: b0, b1 and x1 negated, so that
// each product, exact, is the same value (claim 8).
SCALAR_STEP Section fedNegated(Section s)
{
    return {negated(s.b0), negated(s.b1), s.a1, negated(s.x1), s.y1};
}

// One tick on x (a float's value): p = b1 × x1 rounded; y = (((b0 × x + D) +
// p) + a1 × y1) − D unrounded; x1 = x, y1 = y rounded, by AND where `Cut`
// says claim 9 holds. (Pairing the two sections' p would put the high-pass's
// x1, the frame's sound, on the low-pass's chain.)
template <class Ops, bool Cut>
SCALAR_STEP Wide tick(Section& s, Wide x, Wide guard)
{
    const Wide p = narrowed(s.b1 * s.x1);
    s.x1 = x;
    const Wide y = Ops::mulAdd(s.a1, s.y1, Ops::mulAdd(s.b0, x, guard) + p) - guard;
    s.y1 = Cut ? cut(y) : narrowed(y);
    return y;
}

// The low-pass's σ of claim 9 is at most 1: its output may be cut.
SCALAR_STEP bool cutsOutput(const Section& s)
{
    const __m128d magnitude = _mm_set_sd(std::bit_cast<double>(0x7FFFFFFFFFFFFFFFull));
    const Wide sum = (Wide{_mm_and_pd(s.b0.v, magnitude)} + Wide{_mm_and_pd(s.b1.v, magnitude)}) +
                     Wide{_mm_and_pd(s.a1.v, magnitude)};
    return _mm_comile_sd(sum.v, _mm_set_sd(1.0)) != 0;
}

}  // namespace scalar
