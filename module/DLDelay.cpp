#include "DLDelay.h"

#include <cmath>
#include <new>

#include "x87.h"

using x87::narrow;

DLDelay::DLDelay(float maxSeconds, float fs) : maxSeconds_(maxSeconds), fs_(fs)
{
    allocate();
    delaySamples_ = 0.0f;
    prevIndex_ = length_ - 1u;
}

DLDelay::~DLDelay()
{
    release();
}

void DLDelay::release()
{
    delete[] buffer_;
    delete[] diff_;
    buffer_ = nullptr;
    diff_ = nullptr;
}

void DLDelay::allocate()
{
    release();
    // Low 32 bits of the 64-bit truncations, toward zero whatever the thread's rounding.
    const auto truncated = [](long double x) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(x87::truncateToInt64(x)));
    };
    length_ = truncated(static_cast<long double>(fs_) * maxSeconds_);
    const std::uint32_t wholeRate = truncated(fs_);
    if (length_ == 0) {
        length_ = wholeRate;
    }
    const std::uint32_t cap = wholeRate * 60u;
    if (cap < length_) {
        length_ = cap;
    }
    if (length_ > kMaxLength) {
        throw std::bad_alloc();
    }
    buffer_ = new float[length_]();
    try {
        diff_ = new float[length_]();
    } catch (...) {
        release();
        throw;
    }
    lengthF_ = narrow(static_cast<long double>(length_));
    maxDelay_ = narrow(static_cast<long double>(lengthF_) - 1.0L);
}

float DLDelay::reducePosition(float p) const
{
    if (!std::isfinite(p)) {
        return 0.0f;
    }
    // fmod is exact; a negative remainder lies in (-lengthF, 0) and the loop's
    // rounding toward zero keeps remainder + lengthF below lengthF.
    long double r = std::fmod(static_cast<long double>(p), static_cast<long double>(lengthF_));
    if (r < 0.0L) {
        r += lengthF_;
    }
    const float reduced = narrow(r);
    return reduced < lengthF_ ? reduced : 0.0f;
}

void DLDelay::setDelay(float delay)
{
    lastDelay_ = delay;
    delaySamples_ = narrow(static_cast<long double>(delay) * fs_);
    if (delaySamples_ > maxDelay_) {
        delaySamples_ = maxDelay_;
    }
}

long double DLDelay::wrapPosition(long double p) const
{
    if (p < 0.0L) {
        p = x87::roundToFloat(p + lengthF_);
    } else if (p > maxDelay_) {
        p = x87::roundToFloat(p - lengthF_);
    }
    // Every delay above -(length + 1) samples lands here in (-1, lengthF).
    if (!(p > -1.0L && p < lengthF_)) {
        p = reducePosition(static_cast<float>(p));
    }
    return p;
}

std::int32_t DLDelay::holdIndex(std::int32_t i) const
{
    // Truncation keeps i in [0, length); a rounding other than the loop's could not.
    if (static_cast<std::uint32_t>(i) >= length_) {
        i = i < 0 ? 0 : static_cast<std::int32_t>(length_ - 1u);
    }
    return i;
}

void DLDelay::tick(float input, float delay, float* output)
{
    Position at = position();
    const Cursor c = cursor();
    *output = static_cast<float>(readAt(c, locate(c, at, delay)));
    write(c, at, input);
    advance(at);
    park(at);
}
