// The scalar kernel: each frame the steps of the x87 kernel's FRAMES in the
// same order, in binary64 (ScalarSteps.h). Only the functions marked for SSE2
// use it, so the i686 library still runs on a CPU without it.
#include "ScalarKernel.h"

#include <bit>
#include <cstring>

#include <cpuid.h>

#include "FrameKernel.h"
#include "LocatePass.h"
#include "Mxcsr.h"
#include "ScalarSteps.h"
#include "x87.h"

namespace {

using namespace scalar;

constexpr std::uint32_t kExponentField = 0x7F800000u;

// Read as bits from memory, never through a floating-point register.
std::uint32_t bitsAt(const float* x)
{
    std::uint32_t bits;
    std::memcpy(&bits, x, sizeof bits);
    return bits;
}

bool finite(float x)
{
    return (bitsAt(&x) & kExponentField) != kExponentField;
}

bool finite(const FilterSection& s)
{
    return finite(s.b0) && finite(s.b1) && finite(s.a1) && finite(s.x1) && finite(s.y1);
}

template <class T>
T* pointer(std::uint64_t slot)
{
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(slot));
}

SCALAR_STEP Section section(const FilterSection& s)
{
    return {load(&s.b0), load(&s.b1), load(&s.a1), load(&s.x1), load(&s.y1)};
}

// The state a section carries on: floats held as doubles, so narrowing is exact.
SCALAR_STEP void keep(FilterSection& to, const Section& s)
{
    storeFloat(&to.x1, narrow(s.x1));
    storeFloat(&to.y1, narrow(s.y1));
}

// What a frame takes from the lines, for one frame or, lane by lane, for two:
// line B's read, and line A's as twice the clamp of its cube, all of it that
// line B's input needs.
struct FrameReads {
    Pair s;
    Pair twice;
};

// The lines' reads, at read points (`Steady` false) or from one index per
// line that moves on by one sample per frame.
template <bool Steady>
struct LineReader {
    const float* bufferA;
    const float* diffA;
    const float* bufferB;
    const float* diffB;
    const DLDelay::ReadPoint* pointA;
    const DLDelay::ReadPoint* pointB;
    std::int32_t firstA;
    std::int32_t firstB;
    // The steady fractions: A's and B's, A's twice, B's twice.
    Pair steadyFractions;
    Pair steadyA;
    Pair steadyB;

    SCALAR_STEP std::int32_t indexA(std::uint32_t n) const
    {
        return Steady ? firstA + static_cast<std::int32_t>(n) : pointA[n].index;
    }
    SCALAR_STEP std::int32_t indexB(std::uint32_t n) const
    {
        return Steady ? firstB + static_cast<std::int32_t>(n) : pointB[n].index;
    }

    // Frame n's reads, line A's in the low lanes, B's in the high ones.
    template <class Ops>
    SCALAR_STEP FrameReads one(std::uint32_t n) const
    {
        const std::int32_t a = indexA(n);
        const std::int32_t b = indexB(n);
        const Pair read = readSamples<Ops>(load2(bufferA + a, bufferB + b),
                                           Steady ? steadyFractions : load2(&pointA[n].fraction, &pointB[n].fraction),
                                           load2(diffA + a, diffB + b));
        const Wide twice = twiceClamped(cube(lineA(read)), constant(-1.0), constant(1.0));
        return {{_mm_unpackhi_pd(read.v, read.v)}, {twice.v}};
    }

    // Frames n and n + 1, frame n's in the low lanes: each line's two reads in
    // one pair, and the cube and clamp of line A's two in pairs too.
    template <class Ops>
    SCALAR_STEP FrameReads two(std::uint32_t n) const
    {
        Pair samplesA;
        Pair samplesB;
        Pair differencesA;
        Pair differencesB;
        Pair fractionsA;
        Pair fractionsB;
        if constexpr (Steady) {
            // Each line's two samples lie side by side.
            const std::int32_t a = indexA(n);
            const std::int32_t b = indexB(n);
            samplesA = widen2(loadAdjacent(bufferA + a));
            differencesA = widen2(loadAdjacent(diffA + a));
            samplesB = widen2(loadAdjacent(bufferB + b));
            differencesB = widen2(loadAdjacent(diffB + b));
            fractionsA = steadyA;
            fractionsB = steadyB;
        } else {
            samplesA = load2(bufferA + indexA(n), bufferA + indexA(n + 1));
            differencesA = load2(diffA + indexA(n), diffA + indexA(n + 1));
            samplesB = load2(bufferB + indexB(n), bufferB + indexB(n + 1));
            differencesB = load2(diffB + indexB(n), diffB + indexB(n + 1));
            fractionsA = load2(&pointA[n].fraction, &pointA[n + 1].fraction);
            fractionsB = load2(&pointB[n].fraction, &pointB[n + 1].fraction);
        }
        const Pair t = readSamples<Ops>(samplesA, fractionsA, differencesA);
        const Pair s = readSamples<Ops>(samplesB, fractionsB, differencesB);
        return {s, twiceClamped2(cube2(t))};
    }
};

// The frames, their reads as LineReader takes them, multiply-adds in `Ops`'
// form, the low-pass's output narrowed by AND where `Cut` (claim 9). The two
// lines' reads and writes go in pairs (ScalarSteps.h), and so do their inputs
// and the feedback, which line A takes negated: fed holds (−feedback,
// feedback). `Twos`: frames go two at a time where they can, the second
// frame's reads taken with the first's, before the first frame's line writes,
// which the caller allows with `pipelined` (every read lies far enough behind
// the write).
template <bool Steady, bool Twos, bool Cut, class Ops>
SCALAR_STEP std::uint32_t frames(FrameKernelArgs& k, VoiceState& voice)
{
    float* const bufferA = pointer<float>(k.bufferA);
    float* const diffA = pointer<float>(k.diffA);
    float* const bufferB = pointer<float>(k.bufferB);
    float* const diffB = pointer<float>(k.diffB);
    const LineReader<Steady> reader{bufferA,
                                    diffA,
                                    bufferB,
                                    diffB,
                                    pointer<const DLDelay::ReadPoint>(k.pointA),
                                    pointer<const DLDelay::ReadPoint>(k.pointB),
                                    k.indexA,
                                    k.indexB,
                                    load2(&k.fractionA, &k.fractionB),
                                    load2(&k.fractionA, &k.fractionA),
                                    load2(&k.fractionB, &k.fractionB)};
    const auto* air = pointer<const float>(k.air);
    const auto* cutoff = pointer<const float>(k.cutoff);
    auto* out = pointer<float>(k.out);
    const std::uint32_t lastCutoff = bitsAt(&voice.lastLpCutoff);
    const std::uint32_t length = k.length;
    const std::uint32_t count = k.count;
    std::uint32_t w = k.writeIndex;
    std::uint32_t prev = k.prevIndex;
    const Wide guard = constant(kDenormalGuard);
    // "Air In" × 10 − feedback and the clamp (twice it × 0.5) + feedback, as one multiply-add.
    const Pair gains = pairOf(constant(kLineSeconds), constant(0.5));
    const Wide level = load(&k.level);
    const Pair levels = pairOf(negated(level), level);
    Section low = section(voice.lowPass);
    // The high-pass takes the sound negated.
    Section high = fedNegated(section(voice.highPass));
    const Wide feedback = load(&voice.feedback);
    Pair fed = pairOf(negated(feedback), feedback);
    // Both lines' last inputs, buffer[prev]: each frame's difference is taken from them.
    Pair last = load2(bufferA + prev, bufferB + prev);

    // Frames the caller renders: a non-finite "Air In", a new "LP Cutoff".
    const auto stops = [&](std::uint32_t n) SCALAR_LAMBDA {
        return (bitsAt(air + n) & kExponentField) == kExponentField || bitsAt(cutoff + n) != lastCutoff;
    };
    // Frame n from its reads: line B's sample s in the low lane, twice the clamp
    // of line A's cube in the high lane where `twiceHigh`, else in the low one.
    const auto frame = [&](std::uint32_t n, Pair s, Pair twice, bool twiceHigh) SCALAR_LAMBDA {
        const __m128d a = load(air + n).v;
        const Pair inputs =
            Ops::mulAdd(Pair{twiceHigh ? _mm_shuffle_pd(a, twice.v, 2) : _mm_unpacklo_pd(a, twice.v)}, gains, fed);
        const __m128 rounded = narrow2(inputs);
        const Pair input = widen2(rounded);
        storeFloats(diffA + prev, diffB + prev, narrow2(last - input));
        storeFloats(bufferA + w, bufferB + w, rounded);
        last = input;
        tick<Ops, Cut>(low, lineA(s), guard);
        const Wide sound = low.y1;  // y rounded
        const Wide z = tick<Ops, false>(high, sound, guard);
        fed = widen2(narrow2(pairOf(z, z) * levels));
        storeFloat(out + n, outputSample(sound));
        prev = w;
        w = w + 1u == length ? 0u : w + 1u;
    };

    std::uint32_t n = 0;
    if constexpr (Twos) {
        for (; n + 2 <= count && !stops(n); n += 2) {
            const FrameReads r = reader.template two<Ops>(n);
            frame(n, r.s, r.twice, false);
            if (stops(n + 1)) {
                ++n;
                break;
            }
            frame(n + 1, {_mm_unpackhi_pd(r.s.v, r.s.v)}, r.twice, true);
        }
    }
    for (; n < count && !stops(n); ++n) {
        const FrameReads r = reader.template one<Ops>(n);
        frame(n, r.s, r.twice, false);
    }
    keep(voice.lowPass, low);
    keep(voice.highPass, fedNegated(high));
    storeFloat(&voice.feedback, narrow(lineB(fed)));
    k.writeIndex = w;
    k.prevIndex = prev;
    return n;
}

// Each form out of line, so that bench/kernel-mca.sh finds its loop by name.
template <bool Steady, bool Twos, bool Cut>
SCALAR_SSE2 __attribute__((noinline)) std::uint32_t renderFrames(FrameKernelArgs& k, VoiceState& voice)
{
    return frames<Steady, Twos, Cut, Unfused>(k, voice);
}

template <bool Steady, bool Twos, bool Cut>
SCALAR_FMA __attribute__((noinline)) std::uint32_t renderFusedFrames(FrameKernelArgs& k, VoiceState& voice)
{
    return frames<Steady, Twos, Cut, Fused>(k, voice);
}

template <bool Steady, bool Twos>
SCALAR_STEP std::uint32_t renderForm(FrameKernelArgs& k, VoiceState& voice, ScalarForm form, bool cut)
{
    if (form == ScalarForm::Fused) {
        return cut ? renderFusedFrames<Steady, Twos, true>(k, voice) : renderFusedFrames<Steady, Twos, false>(k, voice);
    }
    return cut ? renderFrames<Steady, Twos, true>(k, voice) : renderFrames<Steady, Twos, false>(k, voice);
}

template <bool Steady>
SCALAR_STEP std::uint32_t renderReads(FrameKernelArgs& k, VoiceState& voice, ScalarForm form, bool cut)
{
    return k.pipelined != 0 ? renderForm<Steady, true>(k, voice, form, cut)
                            : renderForm<Steady, false>(k, voice, form, cut);
}

// The kernel's frames under its MXCSR, already loaded. The cut is decided
// under it, its sums rounding toward zero.
SCALAR_SSE2 std::uint32_t framesUnderKernelWord(FrameKernelArgs& k, ScalarForm form, LowPassCut& cut)
{
    VoiceState& voice = *pointer<VoiceState>(k.voice);
    if (cut == LowPassCut::Unknown) {
        cut = cutsOutput(section(voice.lowPass)) ? LowPassCut::Cut : LowPassCut::Whole;
    }
    const bool cuts = cut == LowPassCut::Cut;
    return k.pointA == 0 ? renderReads<true>(k, voice, form, cuts) : renderReads<false>(k, voice, form, cuts);
}

}  // namespace

// Not inlined, and the MXCSR read and written with the memory clobbered: the
// frames work on values loaded after the switch and stored before the return.
SCALAR_SSE2 __attribute__((noinline)) std::uint32_t scalarFrameKernel(FrameKernelArgs& k, ScalarForm form,
                                                                      LowPassCut& cut)
{
    const mxcsr::SavedWord saved;
    mxcsr::loadWord(kMxcsr);
    const std::uint32_t done = framesUnderKernelWord(k, form, cut);
    saved.restore();
    return done;
}

ScalarWordScope::ScalarWordScope()
{
    asm volatile("stmxcsr %0" : "=m"(saved) : : "memory");
    mxcsr::loadWord(kMxcsr);
}

ScalarWordScope::~ScalarWordScope()
{
    mxcsr::loadWord(saved);
}

SCALAR_SSE2 __attribute__((noinline)) std::uint32_t ScalarGate::renderLocatedFrame(LocateFrames& f,
                                                                                   LocateConstants& constants,
                                                                                   bool prepare, FrameKernelArgs& k)
{
    if (prepare) {
        prepareLocate(f, constants);
    }
    if (locateFramesUnderWord(f, 1, LocateForm::Pairs, constants) != 1 || f.unfinished != 0) {
        return 0;
    }
    return framesUnderKernelWord(k, form, cut);
}

bool finiteState(const FrameKernelArgs& k)
{
    const VoiceState& voice = *pointer<const VoiceState>(k.voice);
    return finite(voice.lowPass) && finite(voice.highPass) && finite(voice.feedback) && finite(k.level);
}

bool cpuHasFma()
{
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return false;
    }
    constexpr unsigned kFma = 1u << 12;
    constexpr unsigned kOsSavesState = 1u << 27;
    constexpr unsigned kAvx = 1u << 28;
    if ((c & (kFma | kOsSavesState | kAvx)) != (kFma | kOsSavesState | kAvx)) {
        return false;
    }
    // The OS saves and restores the SSE and AVX registers: XCR0 bits 1 and 2.
    unsigned low = 0;
    unsigned high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6u) == 6u;
}

// SSE2 is what the locating pass needs too.
ScalarGate::ScalarGate() : hasSse2(canLocateFrames()), form(hasSse2 && cpuHasFma() ? ScalarForm::Fused : ScalarForm::Sse2)
{
}

bool ScalarGate::admits(const FrameKernelArgs& k)
{
    if (!finiteState(k)) {
        waitingFrames = 2 * (k.length + 1);
        return false;
    }
    return waitingFrames == 0 && precisionAdmits();
}

// Each frame of the scalar kernel that starts from a finite state, on clean
// lines, with a finite "Air In" (it stops before any other) is finite all
// through: every operand is finite, no step divides or takes a root, and under
// rounding toward zero an overflow gives the largest finite value, never an
// infinity. So what it leaves, and what it writes into the lines, is finite
// again, and its next call needs no new check while nothing else has written
// the state (forget()). The x87 kernels may run on lines not yet clean: the
// gate checks the state after each of their calls.
std::uint32_t ScalarGate::render(FrameKernelArgs& k)
{
    if (provenState ? precisionAdmits() : admits(k)) {
        provenState = true;
        return scalarFrameKernel(k, form, cut);
    }
    // The cut holds: the x87 kernels leave the coefficients as they are.
    if (provenState) {
        provenState = false;
    }
    const std::uint32_t done = windbore_frame_kernel(&k);
    if (waitingFrames != 0 && finiteState(k)) {
        waitingFrames -= done < waitingFrames ? done : waitingFrames;
    }
    return done;
}
