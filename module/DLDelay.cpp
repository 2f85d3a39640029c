#include "DLDelay.h"

#include <cmath>
#include <new>

#include "x87.h"

using x87::narrow;

DLDelay::DLDelay(float longestSeconds, float rate) : maxSeconds(longestSeconds), fs(rate)
{
    allocate();
    delaySamples = 0.0f;
    prevIndex = length - 1u;
}

DLDelay::~DLDelay()
{
    release();
}

void DLDelay::release()
{
    delete[] buffer;
    delete[] diff;
    buffer = nullptr;
    diff = nullptr;
}

void DLDelay::allocate()
{
    release();
    // Low 32 bits of the 64-bit truncations, toward zero whatever the thread's rounding.
    const auto truncated = [](long double x) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(x87::truncateToInt64(x)));
    };
    length = truncated(static_cast<long double>(fs) * maxSeconds);
    const std::uint32_t wholeRate = truncated(fs);
    if (length == 0) {
        length = wholeRate;
    }
    const std::uint32_t cap = wholeRate * 60u;
    if (cap < length) {
        length = cap;
    }
    if (length > kMaxLength) {
        throw std::bad_alloc();
    }
    buffer = new float[length]();
    try {
        diff = new float[length]();
    } catch (...) {
        release();
        throw;
    }
    // Up to 2^24 samples lengthF is length exactly: the fast loop's stepping
    // reads (kSteppingLength, FastLoop.cpp) rely on that and step no longer line.
    lengthF = narrow(static_cast<long double>(length));
    maxDelay = narrow(static_cast<long double>(lengthF) - 1.0L);
}

float DLDelay::reducePosition(float p) const
{
    if (!x87::isFinite(p)) {
        return 0.0f;
    }
    // fmod is exact; a negative remainder lies in (-lengthF, 0) and the loop's
    // rounding toward zero keeps remainder + lengthF below lengthF.
    long double r = std::fmod(static_cast<long double>(p), static_cast<long double>(lengthF));
    if (r < 0.0L) {
        r += lengthF;
    }
    const float reduced = narrow(r);
    return x87::loadFloat(reduced) < x87::loadFloat(lengthF) ? reduced : 0.0f;
}

long double DLDelay::wrapPosition(long double p) const
{
    if (p < 0.0L) {
        p = x87::roundToFloat(p + lengthF);
    } else if (p > maxDelay) {
        p = x87::roundToFloat(p - lengthF);
    }
    // Every delay above -(length + 1) samples lands here in (-1, lengthF).
    if (!(p > -1.0L && p < lengthF)) {
        p = reducePosition(static_cast<float>(p));
    }
    return p;
}

std::int32_t DLDelay::holdIndex(std::int32_t i) const
{
    // Truncation keeps i in [0, length); a rounding other than the loop's could not.
    if (static_cast<std::uint32_t>(i) >= length) {
        i = i < 0 ? 0 : static_cast<std::int32_t>(length - 1u);
    }
    return i;
}

void DLDelay::tick(float input, float delay, float* output)
{
    Position at = position();
    const Cursor c = cursor();
    // Through the x87: as a float, the ordered test would compile to an SSE
    // compare, which reads denormals as zero when the host has set the MXCSR so.
    *output = static_cast<float>(readAt(c, locate(c, at, x87::loadFloat(delay))));
    write(c, at, input);
    advance(at);
    setPosition(at);
}
