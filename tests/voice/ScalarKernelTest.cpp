// The scalar kernel against the x87, under the loop's word at precision 53:
// each step of ScalarSteps.h that takes one float, over every finite float
// (ScalarKernelLong, the long suite); the whole kernel against the frame
// kernel's plain definition (the x87 steps) on seeded random arguments over
// every finite float, field by field; and the gate that decides where it may run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FilterSection.h"
#include "fastloop/FrameKernel.h"
#include "fastloop/ScalarKernel.h"
#include "fastloop/ScalarSteps.h"
#include "Mxcsr.h"
#include "VoiceConstants.h"
#include "VoiceState.h"
#include "x87.h"

namespace {

// The loop's word when the host's has precision 53 (0x027F | 0x0C3F).
constexpr x87::ControlWord kLoopWord53 =
    x87::makeControlWord(x87::kExceptionMasks, x87::Precision::Double, x87::Rounding::TowardZero);

std::uint32_t bits(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

bool finiteBits(std::uint32_t b)
{
    return (b & 0x7F800000u) != 0x7F800000u;
}

SCALAR_SSE2 std::uint32_t lowBits(__m128 x)
{
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(x)));
}

SCALAR_SSE2 std::uint64_t lowBits(scalar::Wide x)
{
    double d;
    _mm_store_sd(&d, x.v);
    return std::bit_cast<std::uint64_t>(d);
}

// The bits of an x87 value that holds 53 significant bits in binary64's range.
std::uint64_t doubleBits(long double x)
{
    return std::bit_cast<std::uint64_t>(static_cast<double>(x));
}

// The one-operand steps, each on the x87 (as the reference loop and the x87
// kernel compute it) and in binary64.
struct StepResults {
    std::uint64_t output;  // 0.1 × w, rounded
    std::uint64_t cube;    // t × t × t, rounded
    std::uint64_t clamp;   // the clamp of x to [-1, 1], unrounded
};

StepResults x87Steps(float x)
{
    const long double v = x87::loadFloat(x);
    return {bits(x87::narrow(kOutputGain * v)), bits(x87::narrow(x87::roundToFloat(v * v * v))),
            doubleBits(clamp(v, -1.0f, 1.0f))};
}

SCALAR_SSE2 StepResults scalarSteps(float x)
{
    const scalar::Wide v = scalar::load(&x);
    return {lowBits(scalar::outputSample(v)), lowBits(scalar::narrow(scalar::cube(v))),
            lowBits(scalar::clamp(v, scalar::constant(-1.0), scalar::constant(1.0)))};
}

// Runs `body(thread, first, end)` over the 2^32 float bit patterns split among
// every core's thread, each thread under the loop's x87 word and the kernel's MXCSR.
template <class Body>
void overEveryFloat(Body body)
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t total = std::uint64_t{1} << 32;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&body, t, threads, total] {
            const x87::ControlWord word = x87::controlWord();
            const std::uint32_t savedMxcsr = mxcsr::word();
            x87::setControlWord(kLoopWord53);
            mxcsr::setWord(scalar::kMxcsr);
            body(t, total * t / threads, total * (t + 1) / threads);
            mxcsr::setWord(savedMxcsr);
            x87::setControlWord(word);
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// Claims 1 to 5 of ScalarSteps.h where one operand ranges: the output gain with
// the double nearest 0.1, the cube, and the clamp with its distances narrowed
// by AND, for every finite float.
TEST(ScalarKernelLong, EveryOneOperandStepMatchesTheX87OnEveryFloat)
{
    struct Miss {
        std::atomic<std::uint64_t> count{0};
        std::atomic<std::uint32_t> first{0};
    };
    Miss output;
    Miss cube;
    Miss clamped;
    std::atomic<std::uint64_t> finite{0};
    const auto miss = [](Miss& m, std::uint32_t x) {
        if (m.count.fetch_add(1) == 0) {
            m.first = x;
        }
    };
    overEveryFloat([&](unsigned, std::uint64_t first, std::uint64_t end) {
        std::uint64_t seen = 0;
        for (std::uint64_t b = first; b < end; ++b) {
            const auto x = static_cast<std::uint32_t>(b);
            if (!finiteBits(x)) {
                continue;
            }
            ++seen;
            const float f = std::bit_cast<float>(x);
            const StepResults want = x87Steps(f);
            const StepResults got = scalarSteps(f);
            if (want.output != got.output) {
                miss(output, x);
            }
            if (want.cube != got.cube) {
                miss(cube, x);
            }
            if (want.clamp != got.clamp) {
                miss(clamped, x);
            }
        }
        finite += seen;
    });
    EXPECT_EQ(finite.load(), (std::uint64_t{1} << 32) - (std::uint64_t{1} << 24));
    EXPECT_EQ(output.count.load(), 0u) << "0.1 x w, first at w bits " << std::hex << output.first.load();
    EXPECT_EQ(cube.count.load(), 0u) << "t x t x t, first at t bits " << std::hex << cube.first.load();
    EXPECT_EQ(clamped.count.load(), 0u) << "clamp, first at x bits " << std::hex << clamped.first.load();
}

// Claim 5's counterexample, so that the exhaustive check above is known to see
// a wrong constant: the truncated double below 0.1 gives the float below w / 10
// wherever w / 10 is itself a float (w = 10 gives 1 on the x87).
SCALAR_SSE2 std::uint32_t truncatedTenth(float w)
{
    const scalar::Wide tenth = scalar::constantBits(0x3FB9999999999999ull);
    return lowBits(scalar::narrow(scalar::load(&w) * tenth));
}

TEST(ScalarKernel, TheOutputGainNeedsTheDoubleAboveATenth)
{
    const x87::ControlWord word = x87::controlWord();
    const std::uint32_t saved = mxcsr::word();
    x87::setControlWord(kLoopWord53);
    mxcsr::setWord(scalar::kMxcsr);
    for (const float w : {10.0f, 30.0f, -50.0f, 1.25f, 0x1p-140f * 10.0f}) {
        const std::uint32_t want = x87Steps(w).output;
        EXPECT_EQ(scalarSteps(w).output, want) << w;
        EXPECT_NE(truncatedTenth(w), want) << w << ": w / 10 is a float, just below the truncated product";
    }
    EXPECT_EQ(x87Steps(10.0f).output, bits(1.0f));
    mxcsr::setWord(saved);
    x87::setControlWord(word);
}

// A finite float drawn from every region the proofs reason about: any bit
// pattern, audio-sized values, subnormals and the edges.
float anyFinite(std::mt19937& r)
{
    switch (r() % 8) {
    case 0:
    case 1: {
        std::uint32_t b;
        do {
            b = static_cast<std::uint32_t>(r());
        } while (!finiteBits(b));
        return std::bit_cast<float>(b);
    }
    case 2:
        return std::bit_cast<float>(static_cast<std::uint32_t>(r() % 0x00800000u) | (r() % 2 != 0 ? 0x80000000u : 0u));
    case 3: {
        constexpr float edges[] = {0.0f,     -0.0f,   1.0f,    -1.0f, 0.5f, -0.5f, std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(), 0x1p-126f, -0x1p-126f, 0x1p-149f, 2.0f};
        return edges[r() % std::size(edges)];
    }
    default: {
        const float u = static_cast<float>(r() >> 8) / 8388608.0f - 1.0f;  // [-1, 1)
        return std::ldexp(u, -static_cast<int>(r() % 40) + 4);
    }
    }
}

float unit(std::mt19937& r)
{
    return static_cast<float>(r() >> 8) / 16777216.0f;
}

// One low-pass tick from a section and an input, on the x87 and in each form
// with the output cut by AND (claim 9): the bits of the output rounded, as the
// double the frame goes on with, and unrounded.
struct TickResult {
    std::uint64_t y1;
    std::uint64_t y;
    bool operator==(const TickResult&) const = default;
};

TickResult x87Tick(FilterSection s, float x)
{
    const long double y = filterTick(s, x87::loadFloat(x));
    return {doubleBits(s.y1), doubleBits(y)};
}

template <class Ops>
SCALAR_STEP TickResult cutTick(const FilterSection& f, float x)
{
    using scalar::load;
    scalar::Section s{load(&f.b0), load(&f.b1), load(&f.a1), load(&f.x1), load(&f.y1)};
    const scalar::Wide y = scalar::tick<Ops, true>(s, load(&x), scalar::constant(kDenormalGuard));
    return {lowBits(s.y1), lowBits(y)};
}

SCALAR_SSE2 TickResult unfusedCutTick(const FilterSection& f, float x)
{
    return cutTick<scalar::Unfused>(f, x);
}

SCALAR_FMA TickResult fusedCutTick(const FilterSection& f, float x)
{
    return cutTick<scalar::Fused>(f, x);
}

SCALAR_SSE2 bool cutsOutput(const FilterSection& f)
{
    using scalar::load;
    return scalar::cutsOutput({load(&f.b0), load(&f.b1), load(&f.a1), load(&f.x1), load(&f.y1)});
}

// Runs `body` under the loop's x87 word and the kernel's MXCSR.
template <class Body>
auto underKernelWords(Body body)
{
    const x87::ControlWord word = x87::controlWord();
    const std::uint32_t saved = mxcsr::word();
    x87::setControlWord(kLoopWord53);
    mxcsr::setWord(scalar::kMxcsr);
    const auto result = body();
    mxcsr::setWord(saved);
    x87::setControlWord(word);
    return result;
}

// Claim 9's bound is needed: with σ above 1 the output passes the largest
// float, where the x87 stops at it and the AND does not; at σ = 1 it holds at
// the largest floats and at the smallest outputs the guard leaves.
TEST(ScalarKernel, TheLowPassIsCutOnlyWhereItsCoefficientsSumToOneAtMost)
{
    constexpr float kMax = std::numeric_limits<float>::max();
    struct Case {
        FilterSection section;
        float x;
        bool cuts;
    };
    const Case cases[] = {
        {{0.75f, 0.75f, 0.0f, kMax, kMax}, kMax, false},
        {{0.5f, 0.25f, -0.5f, kMax, -kMax}, kMax, false},
        {{0.25f, 0.25f, 0.5f, kMax, kMax}, kMax, true},
        {{-0.25f, -0.25f, -0.5f, -kMax, -kMax}, -kMax, true},
        {{0.0f, 0.0f, 1.0f, 0.0f, kMax}, 0.0f, true},
        {{0.25f, 0.25f, 0.5f, 0x1p-149f, -0x1p-149f}, 0x1p-149f, true},
        {{0x1p-25f, 0x1p-25f, 1.0f - 0x1p-24f, 0.0f, 0x1p-126f}, -0x1p-140f, true},
    };
    for (const Case& c : cases) {
        const bool cuts = underKernelWords([&] { return cutsOutput(c.section); });
        EXPECT_EQ(cuts, c.cuts) << c.section.b0 << " " << c.section.b1 << " " << c.section.a1;
        const TickResult want = underKernelWords([&] { return x87Tick(c.section, c.x); });
        const TickResult got = underKernelWords([&] { return unfusedCutTick(c.section, c.x); });
        EXPECT_EQ(got == want, c.cuts) << "x " << c.x << ": x87 y1 " << std::hex << want.y1 << ", cut " << got.y1;
    }
}

// One call's arguments with a voice's state, lines, streams and read points of its own.
struct KernelCase {
    std::vector<float> bufferA, diffA, bufferB, diffB, air, cutoff, out;
    std::vector<DLDelay::ReadPoint> pointA, pointB;
    VoiceState voice;
    FrameKernelArgs args;

    KernelCase() = default;
    KernelCase(const KernelCase& other) { *this = other; }
    KernelCase& operator=(const KernelCase& other)
    {
        bufferA = other.bufferA;
        diffA = other.diffA;
        bufferB = other.bufferB;
        diffB = other.diffB;
        air = other.air;
        cutoff = other.cutoff;
        out = other.out;
        pointA = other.pointA;
        pointB = other.pointB;
        voice = other.voice;
        args = other.args;
        bind();
        return *this;
    }

    void bind()
    {
        args.voice = pointerBits(&voice);
        args.bufferA = pointerBits(bufferA.data());
        args.diffA = pointerBits(diffA.data());
        args.bufferB = pointerBits(bufferB.data());
        args.diffB = pointerBits(diffB.data());
        args.air = pointerBits(air.data());
        args.cutoff = pointerBits(cutoff.data());
        args.out = pointerBits(out.data());
        const bool steady = args.pointA == 0;
        args.pointA = steady ? 0 : pointerBits(pointA.data());
        args.pointB = steady ? 0 : pointerBits(pointB.data());
    }
};

FilterSection randomSection(std::mt19937& r, bool highPass)
{
    if (r() % 3 == 0) {
        return {anyFinite(r), anyFinite(r), anyFinite(r), anyFinite(r), anyFinite(r)};
    }
    const float b0 = highPass ? 1.0f - 1e-3f * unit(r) : 0.6f * unit(r);
    return {b0, highPass ? -b0 : b0, highPass ? 1.0f - 2e-3f * unit(r) : 1.0f - 2.0f * b0, anyFinite(r), anyFinite(r)};
}

KernelCase randomCase(std::mt19937& r)
{
    KernelCase c;
    const std::uint32_t length = 8 + static_cast<std::uint32_t>(r() % 90);
    const bool steady = r() % 3 == 0;
    // Steady reads move on from their index by one sample a frame, inside the line.
    const std::uint32_t count = 1 + static_cast<std::uint32_t>(r() % (steady ? std::min(64u, length) : 64u));
    for (auto* line : {&c.bufferA, &c.diffA, &c.bufferB, &c.diffB}) {
        line->resize(length);
        for (float& x : *line) {
            x = anyFinite(r);
        }
    }
    FrameKernelArgs& k = c.args;
    k.length = length;
    k.count = count;
    k.writeIndex = static_cast<std::uint32_t>(r() % length);
    k.prevIndex = k.writeIndex == 0 ? length - 1 : k.writeIndex - 1;
    VoiceState& v = c.voice;
    v.lowPass = randomSection(r, false);
    v.highPass = randomSection(r, true);
    v.feedback = anyFinite(r);
    v.lastLpCutoff = anyFinite(r);
    k.level = r() % 2 == 0 ? unit(r) : anyFinite(r);
    const bool typicalFractions = r() % 2 == 0;
    const auto fraction = [&] { return typicalFractions ? 2.0f * unit(r) - 1.0f : anyFinite(r); };
    // The frames the kernel must leave, now and then.
    const std::uint32_t stopEvery = r() % 2 == 0 ? 0 : 2 + static_cast<std::uint32_t>(r() % 200);
    constexpr float kStops[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (std::uint32_t n = 0; n < count; ++n) {
        const bool stops = stopEvery != 0 && r() % stopEvery == 0;
        c.air.push_back(stops && r() % 2 == 0 ? kStops[r() % 3] : anyFinite(r));
        c.cutoff.push_back(stops && r() % 2 == 0 ? (v.lastLpCutoff == 0.0f ? -v.lastLpCutoff : anyFinite(r))
                                                 : v.lastLpCutoff);
        c.pointA.push_back({static_cast<std::int32_t>(r() % length), fraction()});
        c.pointB.push_back({static_cast<std::int32_t>(r() % length), fraction()});
    }
    c.out.assign(count, -7.0f);
    k.pointA = steady ? 0 : 1;
    if (steady) {
        k.indexA = static_cast<std::int32_t>(r() % (length - count + 1));
        k.indexB = static_cast<std::int32_t>(r() % (length - count + 1));
        k.fractionA = fraction();
        k.fractionB = fraction();
    }
    // Half the calls pipelined, where every frame's reads lie kFramesInFlight
    // or more behind its write, round the line, as the fast loop allows it.
    const auto behind = [&](std::int32_t index, std::uint32_t frame) {
        return (k.writeIndex + frame + length - static_cast<std::uint32_t>(index)) % length;
    };
    const auto clear = [&](std::int32_t index, std::uint32_t frame) {
        return behind(index, frame) >= static_cast<std::uint32_t>(kFramesInFlight);
    };
    if (r() % 2 == 0) {
        k.pipelined = 1;
        if (steady) {
            // The distance stays as it is from frame to frame; where no read
            // inside the line has it, the call is not pipelined.
            for (std::int32_t* index : {&k.indexA, &k.indexB}) {
                for (int tries = 0; tries < 64 && !clear(*index, 0); ++tries) {
                    *index = static_cast<std::int32_t>(r() % (length - count + 1));
                }
                k.pipelined = k.pipelined != 0 && clear(*index, 0) ? 1 : 0;
            }
        } else {
            for (std::uint32_t n = 0; n < count; ++n) {
                for (DLDelay::ReadPoint* p : {&c.pointA[n], &c.pointB[n]}) {
                    while (!clear(p->index, n)) {
                        p->index = static_cast<std::int32_t>(r() % length);
                    }
                }
            }
        }
    }
    c.bind();
    return c;
}

// The first field in which two calls' results differ, named; empty when none.
std::string firstDifference(const KernelCase& want, std::uint32_t wantDone, const KernelCase& got,
                            std::uint32_t gotDone)
{
    std::ostringstream o;
    if (wantDone != gotDone) {
        o << "frames rendered: definition " << wantDone << ", scalar " << gotDone;
        return o.str();
    }
    const auto floats = [&](const char* name, const std::vector<float>& a, const std::vector<float>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (bits(a[i]) != bits(b[i])) {
                o << name << "[" << i << "]: definition " << std::hexfloat << a[i] << ", scalar " << b[i];
                return true;
            }
        }
        return false;
    };
    if (floats("out", want.out, got.out) || floats("bufferA", want.bufferA, got.bufferA) ||
        floats("diffA", want.diffA, got.diffA) || floats("bufferB", want.bufferB, got.bufferB) ||
        floats("diffB", want.diffB, got.diffB)) {
        return o.str();
    }
    const VoiceState& a = want.voice;
    const VoiceState& b = got.voice;
    const std::pair<const char*, std::pair<float, float>> state[] = {
        {"feedback", {a.feedback, b.feedback}},
        {"low.x1", {a.lowPass.x1, b.lowPass.x1}},
        {"low.y1", {a.lowPass.y1, b.lowPass.y1}},
        {"high.x1", {a.highPass.x1, b.highPass.x1}},
        {"high.y1", {a.highPass.y1, b.highPass.y1}},
    };
    for (const auto& [name, values] : state) {
        if (bits(values.first) != bits(values.second)) {
            o << name << ": definition " << std::hexfloat << values.first << ", scalar " << values.second;
            return o.str();
        }
    }
    const FrameKernelArgs& ka = want.args;
    const FrameKernelArgs& kb = got.args;
    if (ka.writeIndex != kb.writeIndex || ka.prevIndex != kb.prevIndex) {
        o << "write indexes: definition " << ka.writeIndex << "/" << ka.prevIndex << ", scalar " << kb.writeIndex << "/"
          << kb.prevIndex;
    }
    return o.str();
}

// The host MXCSRs the kernel must neither depend on nor leave changed: to
// nearest, every flag raised, denormals flushed, rounding up, an exception unmasked.
constexpr std::uint32_t kHostMxcsrs[] = {0x1F80u, 0x1FBFu, 0x9FC0u, 0x5F80u, 0x1F00u};

struct Comparison {
    std::uint64_t frames = 0;
    std::uint64_t rendered = 0;  // by both kernels, before a frame they leave
    std::string failure;
};

// The forms of the scalar kernel this CPU runs.
std::vector<ScalarForm> formsOfThisCpu()
{
    std::vector<ScalarForm> forms{ScalarForm::Sse2};
    if (cpuHasFma()) {
        forms.push_back(ScalarForm::Fused);
    }
    return forms;
}

const char* formName(ScalarForm form)
{
    return form == ScalarForm::Fused ? "fused" : "SSE2";
}

// `cases` seeded random calls through the definition and each form of the
// scalar kernel, up to the first difference.
Comparison compareKernels(std::uint32_t seed, std::uint64_t cases)
{
    std::mt19937 r(seed);
    Comparison result;
    const std::vector<ScalarForm> forms = formsOfThisCpu();
    for (std::uint64_t i = 0; i < cases && result.failure.empty(); ++i) {
        const KernelCase base = randomCase(r);
        KernelCase definitionCase = base;
        const x87::ControlWord word = x87::controlWord();
        x87::setControlWord(kLoopWord53);
        const std::uint32_t definitionDone = windbore_frame_kernel_reference(&definitionCase.args);
        x87::setControlWord(word);
        for (const ScalarForm form : forms) {
            KernelCase scalarCase = base;
            const std::uint32_t host = kHostMxcsrs[i % std::size(kHostMxcsrs)];
            x87::setControlWord(kLoopWord53);
            const std::uint32_t saved = mxcsr::word();
            mxcsr::setWord(host);
            const std::uint32_t scalarDone = scalarFrameKernel(scalarCase.args, form);
            const std::uint32_t after = mxcsr::word();
            mxcsr::setWord(saved);
            x87::setControlWord(word);
            std::ostringstream where;
            where << "seed " << seed << ", case " << i << " (" << formName(form) << ", "
                  << (base.args.pointA == 0 ? "steady" : "read points") << (base.args.pipelined != 0 ? ", pipelined" : "")
                  << ", " << base.args.count
                  << " frames, length " << base.args.length << "): ";
            if (after != host) {
                result.failure = where.str() + "the host's MXCSR changed";
            } else if (const std::string d = firstDifference(definitionCase, definitionDone, scalarCase, scalarDone);
                       !d.empty()) {
                result.failure = where.str() + d;
            }
            if (!result.failure.empty()) {
                break;
            }
        }
        result.frames += base.args.count;
        result.rendered += definitionDone;
    }
    return result;
}

// Seeded random calls on every core; answers the frames rendered.
std::uint64_t compareKernelsOnEveryCore(std::uint64_t casesPerThread)
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Comparison> results(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&results, t, casesPerThread] { results[t] = compareKernels(1000 + t, casesPerThread); });
    }
    std::uint64_t rendered = 0;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        EXPECT_EQ(results[t].failure, "");
        rendered += results[t].rendered;
    }
    return rendered;
}

TEST(ScalarKernel, RendersTheDefinitionsBitsOnRandomCalls)
{
    const std::uint64_t rendered =
        compareKernelsOnEveryCore(40000 / std::max(1u, std::thread::hardware_concurrency()) + 1);
    EXPECT_GT(rendered, 500000u);
}

// The randomized claims (every step with two or more operands, in a whole
// frame) on at least 10^8 frames.
TEST(ScalarKernelLong, RendersTheDefinitionsBitsOnAHundredMillionFrames)
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // About 27 frames rendered per call on average.
    const std::uint64_t rendered = compareKernelsOnEveryCore(4'000'000 / threads + 1);
    EXPECT_GE(rendered, 100'000'000u);
}

// Claim 9 on at least 10^8 random ticks: wherever the low-pass's σ is at
// most 1 (sections near that bound and from setLowPass), the output cut by AND
// is the x87's, in both forms; inputs and state over every finite float.
TEST(ScalarKernelLong, TheLowPassCutMatchesTheX87OnAHundredMillionTicks)
{
    const bool fused = cpuHasFma();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t perThread = 100'000'000 / threads + 1;
    std::atomic<std::uint64_t> ticks{0};
    std::mutex failureLock;
    std::string failure;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 r(7000 + t);
            std::uint64_t done = 0;
            const x87::ControlWord word = x87::controlWord();
            const std::uint32_t saved = mxcsr::word();
            x87::setControlWord(kLoopWord53);
            mxcsr::setWord(scalar::kMxcsr);
            while (done < perThread) {
                FilterSection s{};
                if (r() % 2 == 0) {
                    // A low-pass as the voice makes them, from cutoffs over the whole range and beyond.
                    setLowPass(s, std::ldexp(unit(r), static_cast<int>(r() % 20)), 88200.0f);
                } else {
                    // |b0| + |b1| + |a1| at 1 or just over it, signs and sizes at random.
                    const float b0 = std::ldexp(unit(r), -static_cast<int>(r() % 30));
                    const float b1 = std::ldexp(unit(r), -static_cast<int>(r() % 30)) * (1.0f - b0);
                    const float a1 = std::nextafter(1.0f - b0 - b1, r() % 2 == 0 ? 0.0f : 2.0f);
                    s.b0 = r() % 2 == 0 ? b0 : -b0;
                    s.b1 = r() % 2 == 0 ? b1 : -b1;
                    s.a1 = r() % 2 == 0 ? a1 : -a1;
                }
                if (!cutsOutput(s)) {
                    continue;
                }
                // A quarter of the values at the largest floats, where the bound is tight.
                const auto big = [&] {
                    const float m = std::numeric_limits<float>::max();
                    return r() % 4 != 0 ? anyFinite(r) : r() % 2 == 0 ? m : -std::nextafter(m, 0.0f);
                };
                s.x1 = big();
                s.y1 = big();
                const float x = big();
                const TickResult want = x87Tick(s, x);
                const TickResult got = unfusedCutTick(s, x);
                const TickResult gotFused = fused ? fusedCutTick(s, x) : want;
                if (got != want || gotFused != want) {
                    std::ostringstream o;
                    o << std::hexfloat << "b0 " << s.b0 << " b1 " << s.b1 << " a1 " << s.a1 << " x1 " << s.x1 << " y1 "
                      << s.y1 << " x " << x << ": x87 y1 " << std::hex << want.y1 << ", cut " << got.y1 << ", fused "
                      << gotFused.y1;
                    const std::lock_guard lock(failureLock);
                    failure = o.str();
                    break;
                }
                ++done;
            }
            mxcsr::setWord(saved);
            x87::setControlWord(word);
            ticks += done;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failure, "");
    EXPECT_GE(ticks.load(), 100'000'000u);
}

// A case for the gate: finite state, silent lines of 16 samples, 4 steady
// frames per call.
KernelCase gateCase()
{
    KernelCase c;
    for (auto* line : {&c.bufferA, &c.diffA, &c.bufferB, &c.diffB}) {
        line->assign(16, 0.0f);
    }
    c.air.assign(4, 0.08f);
    c.cutoff.assign(4, 0.3f);
    c.out.assign(4, 0.0f);
    FrameKernelArgs& k = c.args;
    k.length = 16;
    k.count = 4;
    k.writeIndex = 8;
    k.prevIndex = 7;
    c.voice.lastLpCutoff = 0.3f;
    c.voice.lowPass = {0.2f, 0.2f, 0.6f, 0.1f, 0.1f};
    c.voice.highPass = {0.99f, -0.99f, 0.98f, 0.0f, 0.0f};
    c.voice.feedback = 0.01f;
    k.level = 0.5f;
    k.pointA = 0;
    k.indexA = 0;
    k.indexB = 3;
    c.bind();
    return c;
}

TEST(ScalarKernel, TheGateAdmitsOnlyPrecision53FiniteStateAndCleanLines)
{
    const x87::ControlWord word = x87::controlWord();
    KernelCase c = gateCase();
    ScalarGate gate;
    for (const auto& [loopWord, admitted] :
         {std::pair{kLoopWord53, true},
          std::pair{x87::makeControlWord(x87::kExceptionMasks, x87::Precision::Extended, x87::Rounding::TowardZero),
                    false},
          std::pair{x87::makeControlWord(x87::kExceptionMasks, x87::Precision::Single, x87::Rounding::TowardZero),
                    false}}) {
        x87::setControlWord(loopWord);
        EXPECT_EQ(gate.admits(c.args), admitted) << "word " << std::hex << loopWord;
    }
    x87::setControlWord(kLoopWord53);
    gate.allowScalar(false);
    EXPECT_FALSE(gate.admits(c.args)) << "switched off";
    gate.allowScalar(true);

    // The largest finite values, of either sign, and the smallest denormal are admitted:
    // the check looks at the exponent field alone, all ones for infinity and NaN only.
    for (const float edge : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min()}) {
        for (float FilterSection::*field :
             {&FilterSection::b0, &FilterSection::b1, &FilterSection::a1, &FilterSection::x1, &FilterSection::y1}) {
            KernelCase edgy = c;
            edgy.voice.lowPass.*field = edge;
            edgy.voice.highPass.*field = edge;
            EXPECT_TRUE(gate.admits(edgy.args)) << edge;
        }
        KernelCase edgy = c;
        edgy.voice.feedback = edge;
        edgy.args.level = edge;
        EXPECT_TRUE(gate.admits(edgy.args)) << edge;
    }
    // A state that is not finite, anywhere: not admitted, and once finite again
    // not before two line lengths of frames have gone through the x87.
    for (float FilterSection::*field :
         {&FilterSection::b0, &FilterSection::b1, &FilterSection::a1, &FilterSection::x1, &FilterSection::y1}) {
        // Each from fresh lines: a gate already waiting would refuse any state.
        KernelCase dirty = c;
        dirty.voice.lowPass.*field = std::numeric_limits<float>::quiet_NaN();
        gate.restart();
        EXPECT_FALSE(gate.admits(dirty.args));
        dirty = c;
        dirty.voice.highPass.*field = -std::numeric_limits<float>::infinity();
        gate.restart();
        EXPECT_FALSE(gate.admits(dirty.args));
    }
    KernelCase dirty = c;
    dirty.args.level = std::numeric_limits<float>::infinity();
    gate.restart();
    EXPECT_FALSE(gate.admits(dirty.args));
    dirty = c;
    gate.restart();
    dirty.voice.feedback = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(gate.admits(dirty.args));
    // Line A clean after a line length and its difference one frame later,
    // line B as long again after that: 2 x (16 + 1) frames.
    for (std::uint32_t frames = 0; frames < 2 * (16 + 1); frames += 4) {
        EXPECT_FALSE(gate.admits(c.args)) << frames << " frames after";
        c.args.indexA = 0;
        c.args.indexB = 3;
        EXPECT_EQ(gate.render(c.args), 4u);
    }
    EXPECT_TRUE(gate.admits(c.args)) << "two line lengths after";
    // Fresh lines are clean at once.
    EXPECT_FALSE(gate.admits(dirty.args));
    gate.restart();
    EXPECT_TRUE(gate.admits(c.args));
    x87::setControlWord(word);
}

// The gate keeps its check of the state from one call to the next because the
// kernel cannot leave a finite state non-finite: from the largest floats
// everywhere (state, lines, "Air In", "Feedback Level"), rounding toward zero
// stops every overflow at the largest finite value. Under rounding to nearest
// the same frames overflow to infinity.
TEST(ScalarKernel, FromFiniteStateEveryFrameLeavesFiniteStateAndLines)
{
    const auto finiteAll = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
    };
    for (const float edge : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 3.0e38f,
                             -1.0e30f}) {
        KernelCase c = gateCase();
        for (auto* line : {&c.bufferA, &c.diffA, &c.bufferB, &c.diffB}) {
            for (std::size_t i = 0; i < line->size(); ++i) {
                (*line)[i] = i % 2 == 0 ? edge : -edge;
            }
        }
        c.air.assign(c.air.size(), edge);
        c.voice.lowPass = {edge, edge, edge, edge, -edge};
        c.voice.highPass = {edge, -edge, edge, edge, edge};
        c.voice.feedback = edge;
        c.args.level = edge;
        c.bind();
        for (const ScalarForm form : formsOfThisCpu()) {
            KernelCase run = c;
            const std::uint32_t done = underKernelWords([&] { return scalarFrameKernel(run.args, form); });
            EXPECT_EQ(done, 4u) << edge << " " << formName(form);
            EXPECT_TRUE(finiteState(run.args)) << edge << " " << formName(form);
            EXPECT_TRUE(finiteAll(run.bufferA) && finiteAll(run.diffA) && finiteAll(run.bufferB) &&
                        finiteAll(run.diffB) && finiteAll(run.out))
                << edge << " " << formName(form);
        }
    }
}

}  // namespace
