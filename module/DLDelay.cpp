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

void DLDelay::tick(float input, float delay, float* output)
{
    // The ordered test: a NaN on either side and +0 against -0 count as equal.
    if (std::islessgreater(delay, lastDelay_)) {
        lastDelay_ = delay;
        delaySamples_ = narrow(static_cast<long double>(delay) * fs_);
        if (delaySamples_ > maxDelay_) {
            delaySamples_ = maxDelay_;
        }
    }

    float p = narrow(static_cast<long double>(writeIndex_) - delaySamples_);
    if (p < 0.0f) {
        p = narrow(static_cast<long double>(p) + lengthF_);
    } else if (p > maxDelay_) {
        p = narrow(static_cast<long double>(p) - lengthF_);
    }
    // Every delay above -(length + 1) samples lands here in (-1, lengthF); only
    // positions the single wrap cannot bring inside take the cold path.
    if (!(p > -1.0f && p < lengthF_)) [[unlikely]] {
        p = reducePosition(p);
    }

    std::int32_t i = x87::toInt32(p);
    // Truncation keeps i in [0, length); a rounding other than the loop's could
    // not, so the index is held inside the arrays whatever the thread does.
    if (static_cast<std::uint32_t>(i) >= length_) [[unlikely]] {
        i = i < 0 ? 0 : static_cast<std::int32_t>(length_ - 1u);
    }
    const float f = narrow(static_cast<long double>(p) - i);
    *output = narrow(static_cast<long double>(buffer_[i]) + static_cast<long double>(f) * diff_[i]);

    diff_[prevIndex_] = narrow(static_cast<long double>(lastInput_) - input);
    lastInput_ = input;
    buffer_[writeIndex_] = input;

    prevIndex_ = writeIndex_;
    writeIndex_ = writeIndex_ + 1u == length_ ? 0u : writeIndex_ + 1u;
}
