// The locating pass four frames at a time against its definition, the pass two
// frames at a time (which the fast-loop test holds to the reference loop), on
// seeded random calls: every point, every line's state, the answer and the
// thread's MXCSR after the call. The samples crowd where the pass is delicate:
// reads about the line's ends, binade edges and the write, samples at the
// edges of what the pass takes, samples it refuses inside a block of four,
// write indexes that wrap inside one, short lines, unusual host MXCSRs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fastloop/LocatePass.h"
#include "fastloop/ScalarKernel.h"
#include "Mxcsr.h"

namespace {

using Random = std::mt19937_64;

std::uint32_t bits(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

float fromBits(std::uint32_t b)
{
    return std::bit_cast<float>(b);
}

double uniform(Random& r)
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(r);
}

std::uint32_t below(Random& r, std::uint32_t n)
{
    return static_cast<std::uint32_t>(r() % n);
}

// A double toward zero to float, from its rounding to nearest.
float towardZero(double x)
{
    const float f = static_cast<float>(x);
    return std::fabs(static_cast<double>(f)) > std::fabs(x) ? std::nextafter(f, 0.0f) : f;
}

// What a line's delay in samples is once `delay` was set: the product, exact in
// a double, toward zero to float, limited to maxDelay.
float delaySamples(float delay, float fs, float maxDelay)
{
    const float samples = towardZero(static_cast<double>(delay) * fs);
    return samples > maxDelay ? maxDelay : samples;
}

// The least "Modulation 2" sample whose delay is half a sample or more at fs
// (the delay its sample × 10 toward zero to float, the samples that × fs),
// searched a few floats either side of 0.05 / fs.
float leastTaken(float fs)
{
    float m = static_cast<float>(0.05 / fs);
    const auto taken = [fs](float x) { return towardZero(static_cast<double>(towardZero(x * 10.0)) * fs) >= 0.5f; };
    for (int step = 0; step < 64 && taken(m); ++step) {
        m = std::nextafter(m, 0.0f);
    }
    for (int step = 0; step < 128 && !taken(m); ++step) {
        m = std::nextafter(m, 1.0f);
    }
    return m;
}

// A float with random significand and the binary exponent e, either sign.
float withExponent(Random& r, int e, bool negative)
{
    const float x = std::ldexp(1.0f + static_cast<float>(uniform(r)), e);
    return negative ? -x : x;
}

float unusual(Random& r)
{
    constexpr float kValues[] = {0.0f,
                                 -0.0f,
                                 1e-40f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -1.0f};
    return r() % 4 == 0 ? fromBits(static_cast<std::uint32_t>(r())) : kValues[below(r, std::size(kValues))];
}

struct Call {
    std::vector<float> mod1;
    std::vector<float> mod2;
    LocateFrames frames;
    mxcsr::Word host;
};

// How far back the frame writing at w reads, in samples, in one of six ways:
// about the write index (reads about position 0, where they wrap), about
// maxDelay, binade edges of the position, about the write itself and half a
// sample, whole samples, or anywhere. A call keeps to one way in most frames.
double samplesBack(Random& r, std::uint32_t way, std::uint32_t w, std::uint32_t length, float maxDelay)
{
    const double jitter = (uniform(r) - 0.5) * (r() % 2 == 0 ? 4.0 : 0.01);
    switch (r() % 64 == 0 ? below(r, 6) : way) {
    case 0:
        return w + jitter;
    case 1:
        return maxDelay + jitter;
    case 2:
        return w - std::ldexp(1.0, static_cast<int>(below(r, 1 + static_cast<std::uint32_t>(std::ilogb(w + 1.0))))) + jitter;
    case 3:
        return r() % 4 == 0 ? 0.5 : 0.5 + below(r, 8) + std::fabs(jitter);
    case 4:
        return 1.0 + below(r, length);
    default:
        return uniform(r) * (length + 4.0) - 2.0;
    }
}

Call randomCall(Random& r)
{
    Call c{};
    constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f, 100.0f};
    const float fs = r() % 8 != 0 ? kRates[below(r, 4)] : withExponent(r, static_cast<int>(below(r, 250)) - 126, false);
    constexpr std::uint32_t kLengths[] = {1, 2, 3, 4, 5, 7, 1000, 441001, 1u << 24, (1u << 28) - 1};
    const std::uint32_t length = r() % 4 == 0 ? kLengths[below(r, std::size(kLengths))] : 1 + below(r, 1u << 22);
    const std::uint32_t writeIndex = below(r, length);
    const auto maxDelay = [&] {
        return r() % 8 != 0 ? static_cast<float>(length - 1)
                            : (r() % 2 == 0 ? fromBits(below(r, 0x7F800000u)) : 0.0f);
    };
    DLDelay::Delay a{0.0f, 0.0f, fs, maxDelay()};
    DLDelay::Delay b{0.0f, 0.0f, fs, maxDelay()};
    const std::int32_t count = r() % 2 == 0 ? 64 : 1 + static_cast<std::int32_t>(below(r, 64));
    c.mod1.resize(static_cast<std::size_t>(count));
    c.mod2.resize(static_cast<std::size_t>(count));

    // "Modulation 1" against a correction about its own size, the correction
    // standing in for nearly all of the delay (its modulation about 2^-28 of
    // it, the least the pass takes), for little of it (about 2^24 below), or
    // as it comes.
    const std::uint32_t against = below(r, 4);
    const double usual = 1.0 + below(r, std::min(length, 20000u));
    float correction = 0.000125f;
    if (against == 1) {
        correction = -static_cast<float>(usual / fs);
    } else if (against == 2) {
        const int above = 24 - static_cast<int>(below(r, 5)) + (r() % 8 == 0 ? 1 : 0);
        correction = withExponent(r, std::ilogb(usual / fs / 10.0) - above, r() % 2 == 0);
    } else if (against == 3) {
        switch (below(r, 3)) {
        case 0:
            correction = r() % 2 == 0 ? 0.0f : -0.0f;
            break;
        case 1:
            correction = withExponent(r, static_cast<int>(below(r, 160)) - 130, r() % 2 == 0);
            break;
        default:
            correction = unusual(r);
            break;
        }
    }
    // Now and then a sample the pass may refuse: about the edges of what it
    // takes (the lowest normal, 2^-103, the rate's bound) or unusual.
    const double refused = r() % 2 == 0 ? 0.0 : 1.0 / (4 + below(r, 400));
    const int rateBound = 121 - std::ilogb(fs);
    const std::uint32_t way = below(r, 6);
    const float least = way == 3 ? leastTaken(fs) : 0.0f;
    std::uint32_t w = writeIndex;
    for (std::int32_t j = 0; j < count; ++j) {
        const auto n = static_cast<std::size_t>(j);
        c.mod2[n] = static_cast<float>(samplesBack(r, way, w, length, a.maxDelay) / fs / 10.0);
        if (way == 3 && r() % 8 == 0) {
            // Half a sample exactly, or just short of it.
            c.mod2[n] = r() % 4 == 0 ? std::nextafter(least, 0.0f) : least;
        }
        if (against == 2) {
            c.mod1[n] = static_cast<float>(((usual + w % 3) / fs + correction) / 10.0);
        } else if (against == 1) {
            // Mostly inside the pass's window, at times just below it.
            const int below28 = r() % 16 == 0 ? -1 - static_cast<int>(below(r, 4)) : static_cast<int>(below(r, 5));
            c.mod1[n] = withExponent(r, std::ilogb(correction) - 28 + below28, false);
        } else {
            c.mod1[n] = static_cast<float>((samplesBack(r, way, w, length, b.maxDelay) / fs + correction) / 10.0);
        }
        if (uniform(r) < refused) {
            const int edges[] = {-126, -103, rateBound};
            float& sample = r() % 2 == 0 ? c.mod1[n] : c.mod2[n];
            sample = r() % 2 == 0 ? unusual(r) : withExponent(r, edges[below(r, 3)] + static_cast<int>(below(r, 9)) - 4, false);
        }
        w = w + 1 == length ? 0 : w + 1;
    }
    // The lines as the frame before left them: mostly the first frame's delay
    // or one near it, set as setDelay sets it; now and then not (a fresh line).
    for (auto [line, mod] : {std::pair{&a, c.mod2[0]}, std::pair{&b, c.mod1[0]}}) {
        line->lastDelay = r() % 32 == 0 ? unusual(r) : mod * 10.0f * (r() % 2 == 0 ? 1.0f : 1.001f);
        line->delaySamples =
            r() % 32 == 0 ? fromBits(static_cast<std::uint32_t>(r())) : delaySamples(line->lastDelay, fs, line->maxDelay);
    }
    constexpr mxcsr::Word kHosts[] = {0x1FBFu, 0x3F80u, 0x9FC0u, 0x1F00u, 0x5F80u};
    c.host = r() % 4 != 0 ? mxcsr::kDefault : kHosts[below(r, std::size(kHosts))];
    c.frames = {c.mod1.data(), c.mod2.data(), correction, length, writeIndex, a, b, nullptr, nullptr,
                static_cast<std::int32_t>(below(r, 9)), 0, false};
    return c;
}

struct Located {
    std::int32_t count;
    LocateFrames frames;
    std::vector<DLDelay::ReadPoint> pointA;
    std::vector<DLDelay::ReadPoint> pointB;
    mxcsr::Word after;
};

Located locate(const Call& c, LocateForm form)
{
    Located l{0, c.frames, std::vector<DLDelay::ReadPoint>(c.mod1.size()),
              std::vector<DLDelay::ReadPoint>(c.mod1.size()), 0};
    l.frames.pointA = l.pointA.data();
    l.frames.pointB = l.pointB.data();
    const mxcsr::SavedWord own;
    mxcsr::setWord(c.host);
    l.count = locateFrames(l.frames, static_cast<std::int32_t>(c.mod1.size()), form);
    l.after = mxcsr::word();
    own.restore();
    return l;
}

bool sameDelay(const DLDelay::Delay& x, const DLDelay::Delay& y)
{
    return bits(x.lastDelay) == bits(y.lastDelay) && bits(x.delaySamples) == bits(y.delaySamples);
}

// What differs between the two forms' results, or nothing.
std::string difference(const Located& pairs, const Located& quads)
{
    if (pairs.count != quads.count) {
        return "frames located " + std::to_string(pairs.count) + " and " + std::to_string(quads.count);
    }
    for (std::int32_t j = 0; j < pairs.count; ++j) {
        const auto n = static_cast<std::size_t>(j);
        for (auto [x, y] : {std::pair{pairs.pointA[n], quads.pointA[n]}, std::pair{pairs.pointB[n], quads.pointB[n]}}) {
            if (x.index != y.index || bits(x.fraction) != bits(y.fraction)) {
                return "frame " + std::to_string(j) + ": point " + std::to_string(x.index) + " " +
                       std::to_string(x.fraction) + " and " + std::to_string(y.index) + " " + std::to_string(y.fraction);
            }
        }
    }
    const LocateFrames& p = pairs.frames;
    const LocateFrames& q = quads.frames;
    if (p.writeIndex != q.writeIndex || !sameDelay(p.a, q.a) || !sameDelay(p.b, q.b)) {
        return "the lines' state";
    }
    if ((p.unfinished != 0) != (q.unfinished != 0) || p.clearOfFlight != q.clearOfFlight) {
        return "unfinished or clear of flight";
    }
    if (pairs.after != quads.after) {
        return "the MXCSR after the call";
    }
    return {};
}

class LocatePass : public testing::TestWithParam<int> {};

// 8 seeds of 1.25 × 10^7 frames located: 10^8 in all, split among CTest's shards.
TEST_P(LocatePass, FourFramesAtATimeFindTheBitsOfTwoAtATime)
{
    if (!canLocateFrames() || !cpuHasFma()) {
        GTEST_SKIP() << "this CPU runs the pass two frames at a time only";
    }
    Random r(0x10CA7E00u + static_cast<unsigned>(GetParam()));
    std::int64_t frames = 0;
    std::int64_t located = 0;
    std::int64_t stopped = 0;     // calls that stopped before their last frame
    std::int64_t unfinished = 0;  // calls that left points for pointAt
    std::int64_t near = 0;        // calls with a read within the clearance
    std::int32_t failures = 0;
    while (located < 12'500'000 && failures < 5) {
        const Call c = randomCall(r);
        const Located pairs = locate(c, LocateForm::Pairs);
        const Located quads = locate(c, LocateForm::Quads);
        const std::string differs = difference(pairs, quads);
        if (!differs.empty()) {
            ++failures;
            ADD_FAILURE() << differs << " (length " << c.frames.length << ", write " << c.frames.writeIndex << ", fs "
                          << c.frames.a.fs << ", correction " << c.frames.correction << ", MXCSR " << std::hex
                          << c.host << ")";
        }
        EXPECT_EQ(pairs.after, c.host);
        frames += static_cast<std::int64_t>(c.mod1.size());
        located += pairs.count;
        stopped += pairs.count > 0 && pairs.count < static_cast<std::int32_t>(c.mod1.size()) ? 1 : 0;
        unfinished += pairs.frames.unfinished != 0 ? 1 : 0;
        near += pairs.count > 0 && !pairs.frames.clearOfFlight ? 1 : 0;
    }
    // The calls reach every way out of the pass, and most frames are located.
    EXPECT_GT(located, frames / 4);
    EXPECT_GT(stopped, 10'000);
    EXPECT_GT(unfinished, 10'000);
    EXPECT_GT(near, 10'000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LocatePass, testing::Range(0, 8));

}  // namespace
