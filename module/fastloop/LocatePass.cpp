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
//   enough (the constants below derive each bound). Each frame's modulation
//   samples are checked against these bounds (Window) first; a sample outside
//   them (zero, denormal, not finite, too large) ends the pass before its
//   frame, for locate() to take. Cutting an
//   exact double's 29 low significand bits rounds it toward zero to a value a
//   float holds, which converts to float exactly.
// - The ordered test needs no state here. Every line's delay in samples is
//   setDelay's of its last delay (the pass checks that, since a fresh line's is
//   not), and no delay here is zero or NaN: a delay ordered-equal to the last
//   one is then the same float, and keeping the state leaves the bits that
//   setting it anew would. So each frame's state is its own delay's.
// - A delay in samples from 2^-1 to maxDelay (else the pass ends) makes
//   writeIndex − samples a multiple of 2^-24 below 2^28 in magnitude: exact.
//   An exact zero is +0 toward zero and to nearest alike. The clamp is the
//   minimum of exact values; the range test reads the position's bits as
//   signed integers, 0 to maxDelay's for [+0, maxDelay]. There the whole part
//   is the position with its bits below 1 cleared, and the fraction, position −
//   whole part, is exact; a position outside goes to DLDelay::pointAt.
// Frames go two at a time, one in each lane; in the AVX form four at a time,
// with the same operations on wider registers, and mod1 × 10 − correction as
// one fused multiply-add: the product is exact, and so is the difference.
// Exact operations raise no inexact flag, so the pass runs under the thread's
// MXCSR when that rounds to nearest, masks every exception and keeps denormals;
// else under its own. Exact results do not depend on the rounding either (an
// exact zero difference is +0 to nearest and toward zero alike), so the pass
// also gives its bits under the scalar kernel's word, which rounds toward
// zero. A flag raised on the way (a denormal or signalling correction) is
// cleared by putting the MXCSR back.
#include "LocatePass.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <immintrin.h>
#if defined(__i386__)
#include <cpuid.h>
#endif

#include "Mxcsr.h"
#include "VoiceConstants.h"

#define LOCATE_SSE2 __attribute__((target("sse2")))
#define LOCATE_SSE2_INLINE __attribute__((target("sse2"), always_inline))
#define LOCATE_AVX __attribute__((target("avx,fma")))
#define LOCATE_AVX_INLINE __attribute__((target("avx,fma"), always_inline))

namespace {

// The fields the pass needs as a thread's default has them: every exception
// masked, rounding to nearest, denormals kept.
constexpr mxcsr::Word kPassFields =
    mxcsr::kExceptionMasks | mxcsr::kRoundingField | mxcsr::kFlushToZero | mxcsr::kDenormalsAreZero;

// The bounds of the argument above, derived here alone, in binary exponents:
// a normal float x lies in [2^E, 2^(E + 1)) and its exponent field is E + kBias.
// A float's bits take the positions E − 23 to E; a modulation sample times 10
// (below 20 × 2^E) E − 23 to E + 4; a sum or a difference may carry into one
// position above its higher operand's; a product lies below 2^(E1 + E2 + 2).
constexpr std::int32_t kBias = 127;
constexpr std::int32_t kFloatDigits = std::numeric_limits<float>::digits;
constexpr std::int32_t kDoubleDigits = std::numeric_limits<double>::digits;
constexpr std::int32_t kFloatRange = std::numeric_limits<float>::max_exponent;  // every float lies below 2^128
constexpr std::int32_t kLowestNormal = std::numeric_limits<float>::min_exponent - 1;
constexpr std::int32_t kTimesTenTop = 4;  // mod × 10's top position above E

// delay × fs below 2^128, for the sum of the exponents of the two factors:
// delayA = mod2 × 10, its top at Emod + 4;
constexpr std::int32_t kModAndRateA = kFloatRange - 2 - kTimesTenTop;
// delayB = mod1 × 10 − correction, its top at max(Emod + 4, Ecorrection) + 1;
constexpr std::int32_t kModAndRateB = kFloatRange - 2 - kTimesTenTop - 1;
constexpr std::int32_t kCorrectionAndRate = kFloatRange - 2 - 1;
// a line's last delay, a float.
constexpr std::int32_t kDelayAndRate = kFloatRange - 2;
// mod1 × 10 − correction exact in a double: from the lower operand's lowest
// position to one above the higher one's top, at most 53 positions. With
// Emod ≥ Ecorrection that is (Emod + 4 + 1) − (Ecorrection − 23) + 1, with
// Emod < Ecorrection (Ecorrection + 1) − (Emod − 23) + 1.
constexpr std::int32_t kModAboveCorrection = kDoubleDigits - (kTimesTenTop + 1 + (kFloatDigits - 1) + 1);
constexpr std::int32_t kModBelowCorrection = kDoubleDigits - (1 + (kFloatDigits - 1) + 1);
// Both operands from 2^-103, so that the difference's lowest position is a
// normal float's at least: a multiple of 2^-126.
constexpr std::int32_t kLowestOperand = kLowestNormal + (kFloatDigits - 1);
static_assert(kModAndRateA == 122 && kModAndRateB == 121 && kCorrectionAndRate == 125 && kDelayAndRate == 126);
static_assert(kModAboveCorrection == 24 && kModBelowCorrection == 28 && kLowestOperand == -103);

// The highest exponent field x may have when Ex + Efs must not pass `sum`.
constexpr std::int32_t highestField(std::int32_t sum, std::int32_t rateField)
{
    return sum + 2 * kBias - rateField;
}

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
};

// delayA = mod2 × 10: any normal mod2 small enough for fs.
Window windowA(const float& fs)
{
    Window w;
    w.span(1, highestField(kModAndRateA, static_cast<std::int32_t>(exponentField(bitsAt(fs)))));
    return w;
}

// delayB = mod1 × 10 − correction: mod1's exponent from kModBelowCorrection
// below the correction's to kModAboveCorrection above, so that the difference
// is exact; both from kLowestOperand; both small enough for fs.
Window windowB(const float& fs, const float& correction)
{
    const auto f = static_cast<std::int32_t>(exponentField(bitsAt(fs)));
    const auto c = static_cast<std::int32_t>(exponentField(bitsAt(correction)));
    const std::int32_t lowest = kLowestOperand + kBias;
    Window w;
    if ((bitsAt(correction) & 0x7FFFFFFFu) == 0u) {
        w.span(1, highestField(kModAndRateB, f));
    } else if (c >= lowest && c <= highestField(kCorrectionAndRate, f)) {
        w.span(std::max(lowest, c - kModBelowCorrection),
               std::min(highestField(kModAndRateB, f), c + kModAboveCorrection));
    }
    return w;
}

// One line's constants, as doubles in both lanes.
struct Line {
    __m128d fs;
    __m128d maxDelay;
};

LOCATE_SSE2 inline std::uint32_t bitsOf(__m128 x)
{
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(x)));
}

// A float as a double in both lanes, never through the x87.
LOCATE_SSE2 inline __m128d wide(const float& x)
{
    const __m128d d = _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(&x));
    return _mm_unpacklo_pd(d, d);
}

// The samples of one frame, or of two, as bits in the low lanes.
LOCATE_SSE2 inline __m128i load(const float* x, bool two)
{
    return two ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)) : _mm_castps_si128(_mm_load_ss(x));
}

// Exact values, whose floats are normal, toward zero to values that float holds.
LOCATE_SSE2 inline __m128d cut(__m128d x)
{
    return _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(0xFFFFFFFFE0000000ull))));
}

// setDelay's delay in samples for delays whose floats are normal and below
// 2^127 / fs: the product, exact, toward zero to float, limited to maxDelay.
LOCATE_SSE2 inline __m128d samplesFor(const Line& line, __m128d delay)
{
    return _mm_min_pd(cut(_mm_mul_pd(delay, line.fs)), line.maxDelay);
}

// The line as the pass takes it: its last delay one the pass computes with,
// and its delay in samples set from it as setDelay sets it (a fresh line has
// not been set yet).
LOCATE_SSE2 inline bool takes(const DLDelay::Delay& d, const Line& line)
{
    const std::uint32_t last = bitsAt(d.lastDelay) & 0x7FFFFFFFu;
    const auto highest =
        static_cast<std::uint32_t>(highestField(kDelayAndRate, static_cast<std::int32_t>(exponentField(bitsAt(d.fs)))));
    return (last >> 23) - 1u < highest &&
           bitsOf(_mm_cvtpd_ps(samplesFor(line, wide(d.lastDelay)))) == bitsAt(d.delaySamples);
}

// The whole parts of positions from +0 below 2^28, exactly and so without the
// inexact flag that truncating them would raise: each position's bits below 1
// cleared by a mask, the negated power of two 2^(23 − exponent), itself built
// from the exponent; none left below 1 (nor for a negative position, whose
// sign makes its field negative).
LOCATE_SSE2 inline __m128 wholePart(__m128 p)
{
    const __m128i bits = _mm_castps_si128(p);
    const __m128i field = _mm_srai_epi32(bits, 23);
    constexpr std::int32_t kOne = kBias;                            // the field of 1
    constexpr std::int32_t kWhole = kBias + kFloatDigits - 1;        // of 2^23, whose floats are all whole
    const __m128i bounded = _mm_min_epi16(_mm_max_epi16(field, _mm_set1_epi32(kOne)), _mm_set1_epi32(kWhole));
    const __m128i power = _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(kOne + kWhole), bounded), kFloatDigits - 1);
    const __m128i mask = _mm_sub_epi32(_mm_setzero_si128(), _mm_cvttps_epi32(_mm_castsi128_ps(power)));
    const __m128i belowOne = _mm_cmpgt_epi32(_mm_set1_epi32(kOne), field);
    return _mm_castsi128_ps(_mm_andnot_si128(belowOne, _mm_and_si128(bits, mask)));
}

// The lane of the later frame, in both lanes.
LOCATE_SSE2 inline __m128d lastLane(__m128d x, bool two)
{
    return two ? _mm_unpackhi_pd(x, x) : _mm_unpacklo_pd(x, x);
}

// Line A's value in lanes 0 and 1, B's in 2 and 3.
LOCATE_SSE2 inline __m128i pairs(std::uint32_t a, std::uint32_t b)
{
    return _mm_set_epi32(static_cast<std::int32_t>(b), static_cast<std::int32_t>(b), static_cast<std::int32_t>(a),
                         static_cast<std::int32_t>(a));
}

// What the pass carries from frame to frame.
struct Lines {
    __m128d delayA;  // the last frame's, in both lanes
    __m128d delayB;
    __m128d samplesA;
    __m128d samplesB;
};

// The pass's constants.
struct Pass {
    __m128i lowest;  // the windows: line A's in lanes 0 and 1, B's in 2 and 3
    __m128i width;
    Line a;
    Line b;
    __m128i maxDelayBits;  // line A's in lanes 0 and 1, B's in 2 and 3
    __m128i length;
    __m128i nearest;       // clearance − 1
    __m128d ten;
    __m128d correction;
    __m128d half;
};

// One frame, or two (in the two lanes), from frame j on: false, with nothing
// changed, when one of them is not the pass's to take.
LOCATE_SSE2_INLINE inline bool locate(const Pass& pass, const LocateFrames& f, std::int32_t j, bool two,
                                      std::uint32_t writeIndex, std::uint32_t nextIndex, Lines& lines,
                                      std::int32_t& unfinished, int& nearWrite)
{
    // The modulation samples: "Modulation 2" (delayA's) in lanes 0 and 1, "Modulation 1" in 2 and 3.
    const __m128i mods = _mm_unpacklo_epi64(load(f.mod2 + j, two), load(f.mod1 + j, two));
    const int lanes4 = two ? 0xF : 0x5;
    // Each sample's exponent field in its line's window: 0 <= field − lowest < width.
    const __m128i field = _mm_srli_epi32(_mm_and_si128(mods, _mm_set1_epi32(0x7FFFFFFF)), 23);
    const __m128i above = _mm_sub_epi32(field, pass.lowest);
    const __m128i admitted =
        _mm_and_si128(_mm_cmpgt_epi32(above, _mm_set1_epi32(-1)), _mm_cmpgt_epi32(pass.width, above));
    if ((_mm_movemask_ps(_mm_castsi128_ps(admitted)) & lanes4) != lanes4) [[unlikely]] {
        return false;
    }
    const __m128 floats = _mm_castsi128_ps(mods);
    const __m128d delayA = cut(_mm_mul_pd(_mm_cvtps_pd(floats), pass.ten));
    const __m128d delayB =
        cut(_mm_sub_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(floats, floats)), pass.ten), pass.correction));
    const __m128d samplesA = samplesFor(pass.a, delayA);
    const __m128d samplesB = samplesFor(pass.b, delayB);
    const int lanes = two ? 3 : 1;
    if ((_mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(pass.half, samplesA), _mm_cmple_pd(pass.half, samplesB))) &
         lanes) != lanes) [[unlikely]] {
        return false;
    }

    const __m128i writes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<std::int32_t>(writeIndex)),
                                              _mm_cvtsi32_si128(static_cast<std::int32_t>(nextIndex)));
    const __m128d at = _mm_cvtepi32_pd(writes);
    // Positions and delays in samples as floats: line A's in lanes 0 and 1, B's in 2 and 3.
    const __m128 p =
        _mm_movelh_ps(_mm_cvtpd_ps(cut(_mm_sub_pd(at, samplesA))), _mm_cvtpd_ps(cut(_mm_sub_pd(at, samplesB))));
    const __m128 samples = _mm_movelh_ps(_mm_cvtpd_ps(samplesA), _mm_cvtpd_ps(samplesB));
    // Outside [+0, maxDelay]: the bits, as signed integers, negative or beyond maxDelay's.
    const __m128i bits = _mm_castps_si128(p);
    const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(bits, pass.maxDelayBits),
                                         _mm_cmpgt_epi32(_mm_setzero_si128(), bits));
    const __m128 whole = wholePart(p);
    const __m128i index = _mm_or_si128(_mm_cvttps_epi32(whole), outside);
    const __m128 fraction = _mm_sub_ps(p, whole);
    const __m128i marked = _mm_castps_si128(_mm_or_ps(_mm_and_ps(_mm_castsi128_ps(outside), samples),
                                                      _mm_andnot_ps(_mm_castsi128_ps(outside), fraction)));
    const __m128i pointsA = _mm_unpacklo_epi32(index, marked);
    const __m128i pointsB = _mm_unpackhi_epi32(index, marked);
    if (two) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f.pointA + j), pointsA);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f.pointB + j), pointsB);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f.pointA + j), pointsA);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f.pointB + j), pointsB);
    }
    unfinished |= _mm_movemask_ps(_mm_castsi128_ps(outside)) & lanes4;
    // How far each read lies behind its frame's write, round the line.
    const __m128i behind = _mm_sub_epi32(_mm_unpacklo_epi64(writes, writes), index);
    const __m128i around =
        _mm_add_epi32(behind, _mm_and_si128(pass.length, _mm_cmpgt_epi32(_mm_setzero_si128(), behind)));
    nearWrite |= ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(around, pass.nearest))) & lanes4;

    lines = {lastLane(delayA, two), lastLane(delayB, two), lastLane(samplesA, two), lastLane(samplesB, two)};
    return true;
}

// How far the pass has come: frames located, and what they leave.
struct Progress {
    std::uint32_t w;     // the next frame's write index
    std::uint32_t last;  // the last located frame's
    std::int32_t j = 0;
    std::int32_t unfinished = 0;
    int nearWrite = 0;  // lanes whose read lay within the clearance of its write
    Lines lines{};

    explicit Progress(std::uint32_t writeIndex) : w(writeIndex), last(writeIndex) {}
};

inline std::uint32_t following(std::uint32_t i, std::uint32_t length)
{
    return i + 1u == length ? 0u : i + 1u;
}

// Two frames from at.j on; one where two are not to be had: false, with
// nothing located, when the next frame is not the pass's to take.
LOCATE_SSE2_INLINE inline bool locatePairs(const Pass& pass, const LocateFrames& f, std::int32_t count, Progress& at)
{
    const std::uint32_t w1 = following(at.w, f.length);
    bool two = at.j + 1 < count;
    if (!locate(pass, f, at.j, two, at.w, w1, at.lines, at.unfinished, at.nearWrite)) [[unlikely]] {
        if (!two || !locate(pass, f, at.j, false, at.w, w1, at.lines, at.unfinished, at.nearWrite)) {
            return false;
        }
        two = false;
    }
    at.last = two ? w1 : at.w;
    at.w = two ? following(w1, f.length) : w1;
    at.j += two ? 2 : 1;
    return true;
}

// One line's constants for four frames of it, from the pass's, whose lane
// `Lane` (0 for line A, 2 for B) holds the line's.
struct QuadLine {
    __m256d fs;
    __m256d maxDelay;
    // The window on the samples' bits, as a signed comparison: the bits without
    // their sign, less `lowest`, below `width` (the window's fields shifted into
    // place, less 2^31 each, so that the signed test is the unsigned one).
    __m128i lowest;
    __m128i width;
    __m128i maxDelayBits;
};

template <int Lane>
LOCATE_AVX_INLINE inline QuadLine quadLine(const Pass& pass, const Line& line)
{
    constexpr int kSpread = Lane * 0x55;
    const __m128i bias = _mm_set1_epi32(std::numeric_limits<std::int32_t>::min());
    const __m128i lowest = _mm_slli_epi32(_mm_shuffle_epi32(pass.lowest, kSpread), kFloatDigits - 1);
    const __m128i width = _mm_slli_epi32(_mm_shuffle_epi32(pass.width, kSpread), kFloatDigits - 1);
    return {_mm256_set_m128d(line.fs, line.fs), _mm256_set_m128d(line.maxDelay, line.maxDelay),
            _mm_add_epi32(lowest, bias), _mm_add_epi32(width, bias), _mm_shuffle_epi32(pass.maxDelayBits, kSpread)};
}

struct QuadPass {
    QuadLine a;
    QuadLine b;
    __m256d ten;
    __m256d correction;
    __m256d half;
    __m128i magnitude;  // a float's bits but its sign
    __m128i length;
    __m128i nearest;
};

// Four samples of one line, each of them in the line's window.
LOCATE_AVX_INLINE inline __m128i admitted(const QuadPass& q, __m128i mods, const QuadLine& line)
{
    return _mm_cmpgt_epi32(line.width, _mm_sub_epi32(_mm_and_si128(mods, q.magnitude), line.lowest));
}

LOCATE_AVX_INLINE inline __m256d cut4(__m256d x)
{
    return _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFFE0000000ull))));
}

LOCATE_AVX_INLINE inline __m256d samplesFor4(const QuadLine& line, __m256d delay)
{
    return _mm256_min_pd(cut4(_mm256_mul_pd(delay, line.fs)), line.maxDelay);
}

// The last of four frames, in both lanes.
LOCATE_AVX_INLINE inline __m128d fourth(__m256d x)
{
    const __m128d high = _mm256_extractf128_pd(x, 1);
    return _mm_unpackhi_pd(high, high);
}

// One line's four points from their delays in samples and the frames' write
// indexes, as the pass finds them two frames at a time. The whole part of a
// position inside [+0, maxDelay] is its truncation, here with the inexact
// exception suppressed, so that no flag is raised; a position outside takes
// index −1 and the delay in samples, whatever its whole part.
LOCATE_AVX_INLINE inline void points4(const QuadPass& q, const QuadLine& line, __m256d samples, __m256d at,
                                      __m128i writes, DLDelay::ReadPoint* to, int& unfinished, int& nearWrite)
{
    const __m128 p = _mm256_cvtpd_ps(cut4(_mm256_sub_pd(at, samples)));
    const __m128i bits = _mm_castps_si128(p);
    const __m128i outside =
        _mm_or_si128(_mm_cmpgt_epi32(bits, line.maxDelayBits), _mm_cmpgt_epi32(_mm_setzero_si128(), bits));
    const __m128 whole = _mm_round_ps(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128i index = _mm_or_si128(_mm_cvttps_epi32(whole), outside);
    __m128 fraction = _mm_sub_ps(p, whole);
    const int wrapped = _mm_movemask_ps(_mm_castsi128_ps(outside));
    if (wrapped != 0) [[unlikely]] {
        fraction = _mm_blendv_ps(fraction, _mm256_cvtpd_ps(samples), _mm_castsi128_ps(outside));
        unfinished |= wrapped;
    }
    const __m128i marked = _mm_castps_si128(fraction);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi32(index, marked));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2), _mm_unpackhi_epi32(index, marked));
    const __m128i behind = _mm_sub_epi32(writes, index);
    const __m128i around = _mm_add_epi32(behind, _mm_and_si128(q.length, _mm_cmpgt_epi32(_mm_setzero_si128(), behind)));
    nearWrite |= ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(around, q.nearest))) & 0xF;
}

// Four frames from at.j on, whose write indexes are `writes`: false, with
// nothing changed, when one of them is not the pass's to take.
LOCATE_AVX_INLINE inline bool locateFour(const QuadPass& q, const LocateFrames& f, __m128i writes, Progress& at)
{
    const __m128i modsA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.mod2 + at.j));
    const __m128i modsB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.mod1 + at.j));
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(admitted(q, modsA, q.a), admitted(q, modsB, q.b)))) != 0xF)
        [[unlikely]] {
        return false;
    }
    const __m256d delayA = cut4(_mm256_mul_pd(_mm256_cvtps_pd(_mm_castsi128_ps(modsA)), q.ten));
    const __m256d delayB = cut4(_mm256_fmsub_pd(_mm256_cvtps_pd(_mm_castsi128_ps(modsB)), q.ten, q.correction));
    const __m256d samplesA = samplesFor4(q.a, delayA);
    const __m256d samplesB = samplesFor4(q.b, delayB);
    if (_mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(q.half, samplesA, _CMP_LE_OS),
                                         _mm256_cmp_pd(q.half, samplesB, _CMP_LE_OS))) != 0xF) [[unlikely]] {
        return false;
    }
    const __m256d positions = _mm256_cvtepi32_pd(writes);
    points4(q, q.a, samplesA, positions, writes, f.pointA + at.j, at.unfinished, at.nearWrite);
    points4(q, q.b, samplesB, positions, writes, f.pointB + at.j, at.unfinished, at.nearWrite);
    at.lines = {fourth(delayA), fourth(delayB), fourth(samplesA), fourth(samplesB)};
    return true;
}

// The pass four frames at a time, and two or one where four are not to be
// had. Four write indexes wrap at most once in a line of four samples or more.
LOCATE_AVX_INLINE inline void locateQuads(const Pass& pass, const LocateFrames& f, std::int32_t count,
                                          Progress& progress)
{
    const QuadPass q{quadLine<0>(pass, pass.a),
                     quadLine<2>(pass, pass.b),
                     _mm256_set1_pd(kLineSeconds),
                     _mm256_set_m128d(pass.correction, pass.correction),
                     _mm256_set1_pd(0.5),
                     _mm_set1_epi32(0x7FFFFFFF),
                     pass.length,
                     pass.nearest};
    const std::int32_t quads = f.length >= 4 ? count - 3 : 0;
    const auto wrap = [&q](__m128i i) LOCATE_AVX_INLINE {
        return _mm_sub_epi32(i, _mm_andnot_si128(_mm_cmpgt_epi32(q.length, i), q.length));
    };
    // Kept here, clear of the points stored on the way.
    Progress at = progress;
    __m128i writes = wrap(_mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(at.w)), _mm_set_epi32(3, 2, 1, 0)));
    while (at.j < count) {
        if (at.j < quads && locateFour(q, f, writes, at)) {
            at.last = static_cast<std::uint32_t>(_mm_extract_epi32(writes, 3));
            at.j += 4;
            writes = wrap(_mm_add_epi32(writes, _mm_set1_epi32(4)));
            continue;
        }
        at.w = static_cast<std::uint32_t>(_mm_cvtsi128_si32(writes));
        if (!locatePairs(pass, f, count, at)) {
            break;
        }
        writes = wrap(_mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(at.w)), _mm_set_epi32(3, 2, 1, 0)));
    }
    at.w = static_cast<std::uint32_t>(_mm_cvtsi128_si32(writes));
    progress = at;
}



// The pass's constants for `f`'s lines and correction.
LOCATE_SSE2_INLINE inline Pass passFor(const LocateFrames& f)
{
    const Window admitsA = windowA(f.a.fs);
    const Window admitsB = windowB(f.b.fs, f.correction);
    return {pairs(admitsA.lowest, admitsB.lowest),
            pairs(admitsA.width, admitsB.width),
            {wide(f.a.fs), wide(f.a.maxDelay)},
            {wide(f.b.fs), wide(f.b.maxDelay)},
            pairs(bitsAt(f.a.maxDelay), bitsAt(f.b.maxDelay)),
            _mm_set1_epi32(static_cast<std::int32_t>(f.length)),
            _mm_set1_epi32(f.clearance - 1),
            _mm_set1_pd(kLineSeconds),
            wide(f.correction),
            _mm_set1_pd(0.5)};
}

// What the located frames leave in `f`; answers how many they are.
LOCATE_SSE2_INLINE inline std::int32_t finish(LocateFrames& f, const Progress& at)
{
    f.unfinished = at.unfinished;
    f.clearOfFlight = at.nearWrite == 0;
    if (at.j > 0) {
        f.writeIndex = at.last;
        _mm_store_ss(&f.a.lastDelay, _mm_cvtpd_ps(at.lines.delayA));
        _mm_store_ss(&f.b.lastDelay, _mm_cvtpd_ps(at.lines.delayB));
        _mm_store_ss(&f.a.delaySamples, _mm_cvtpd_ps(at.lines.samplesA));
        _mm_store_ss(&f.b.delaySamples, _mm_cvtpd_ps(at.lines.samplesB));
    }
    return at.j;
}

// The pass four frames at a time with its constants, the whole of it in AVX.
LOCATE_AVX __attribute__((noinline)) std::int32_t locateQuadsWith(const Pass& pass, LocateFrames& f,
                                                                  std::int32_t count)
{
    Progress at{f.writeIndex};
    if (takes(f.a, pass.a) && takes(f.b, pass.b)) {
        locateQuads(pass, f, count, at);
    }
    return finish(f, at);
}

// The pass with its constants, under a word it gives its bits under.
LOCATE_SSE2_INLINE inline std::int32_t locateWith(const Pass& pass, LocateFrames& f, std::int32_t count,
                                                  LocateForm form)
{
    if (form == LocateForm::Quads) {
        return locateQuadsWith(pass, f, count);
    }
    Progress at{f.writeIndex};
    if (takes(f.a, pass.a) && takes(f.b, pass.b)) {
        while (at.j < count && locatePairs(pass, f, count, at)) {
        }
    }
    return finish(f, at);
}

// Where the constants' Pass lies: at the first 16-byte boundary in their bytes.
void* passPlace(const LocateConstants& constants)
{
    const auto at = reinterpret_cast<std::uintptr_t>(constants.bytes);
    return reinterpret_cast<void*>((at + (alignof(Pass) - 1)) & ~std::uintptr_t{alignof(Pass) - 1});
}

const Pass& passIn(const LocateConstants& constants)
{
    return *std::launder(static_cast<const Pass*>(passPlace(constants)));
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

static_assert(alignof(Pass) == 16 && sizeof(Pass) + alignof(Pass) - 1 <= sizeof(LocateConstants::bytes));

LOCATE_SSE2 void prepareLocate(const LocateFrames& f, LocateConstants& constants)
{
    new (passPlace(constants)) Pass(passFor(f));
}

LOCATE_SSE2 __attribute__((noinline)) std::int32_t locateFramesUnderWord(LocateFrames& f, std::int32_t count,
                                                                         LocateForm form,
                                                                         const LocateConstants& constants)
{
    return locateWith(passIn(constants), f, count, form);
}

// Not inlined, and the MXCSR read and written with the memory clobbered: the
// pass's operations work on values loaded after the first and are stored
// before the last.
LOCATE_SSE2 __attribute__((noinline)) std::int32_t locateFrames(LocateFrames& f, std::int32_t count, LocateForm form)
{
    const mxcsr::Word saved = mxcsr::word();
    const bool switches = (saved & kPassFields) != mxcsr::kDefault;
    if (switches) [[unlikely]] {
        mxcsr::loadWord(mxcsr::kDefault);
    }
    const std::int32_t located = locateWith(passFor(f), f, count, form);
    if (switches || mxcsr::word() != saved) [[unlikely]] {
        mxcsr::setWord(saved);
    }
    return located;
}
