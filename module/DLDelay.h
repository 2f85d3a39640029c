// DLDelay: a circular delay line of float samples whose delay, given in seconds,
// may change at every sample. Beside the samples it keeps, for each stored
// sample, the older sample minus the newer one, so that a read is one
// multiply-add: buffer[i] + f * diff[i] moves from the older sample away from the
// newer one. A tick reads before it writes, so a delay of 0 samples returns the
// oldest sample and 1 sample returns the previous input.
#pragma once

#include <cmath>
#include <cstdint>

#include "x87.h"

class DLDelay final {
public:
    // [voice open] Sizes the line for maxSeconds at fs and zero-fills it.
    // Throws std::bad_alloc when the arrays cannot be created.
    DLDelay(float maxSeconds, float fs);
    virtual ~DLDelay();
    DLDelay(const DLDelay&) = delete;
    DLDelay& operator=(const DLDelay&) = delete;

    // [voice loop, rounding toward zero] One step: reads the sample `delay`
    // seconds back into *output, then stores `input`. Needs length() >= 1.
    virtual void tick(float input, float delay, float* output);

    std::uint32_t length() const { return length_; }
    float maxDelay() const { return maxDelay_; }
    float delaySamples() const { return delaySamples_; }
    float lastDelay() const { return lastDelay_; }
    std::uint32_t writeIndex() const { return writeIndex_; }
    std::uint32_t prevIndex() const { return prevIndex_; }
    const float* samples() const { return buffer_; }
    const float* differences() const { return diff_; }

    // Longest line made: each array takes at most 1 GiB, which a 32-bit host
    // process could not hold twice over anyway; longer lines count as unallocatable.
    static constexpr std::uint32_t kMaxLength = 1u << 28;

private:
    virtual void allocate();
    void release();
    // The read position brought into [0, length) when the single wrap left it outside.
    float reducePosition(float p) const;

    float* buffer_ = nullptr;
    float* diff_ = nullptr;
    std::uint32_t length_ = 0;
    float lengthF_ = 0.0f;
    float lastInput_ = 0.0f;
    float lastDelay_ = 1.0f;
    float maxDelay_ = 0.0f;
    float delaySamples_ = 0.0f;
    float maxSeconds_;
    float fs_;
    std::uint32_t writeIndex_ = 0;
    std::uint32_t prevIndex_ = 0;
};

// Inline: the voice steps two lines in every frame.
inline void DLDelay::tick(float input, float delay, float* output)
{
    // The ordered test: a NaN on either side and +0 against -0 count as equal.
    if (std::islessgreater(delay, lastDelay_)) {
        lastDelay_ = delay;
        delaySamples_ = x87::narrow(static_cast<long double>(delay) * fs_);
        if (delaySamples_ > maxDelay_) {
            delaySamples_ = maxDelay_;
        }
    }

    // writeIndex is below kMaxLength, so converting it as a signed 32-bit integer is
    // exact and loads it straight from memory; as unsigned it would go through a
    // 64-bit load of two 32-bit stores, which the 32-bit build cannot forward.
    float p = x87::narrow(static_cast<long double>(static_cast<std::int32_t>(writeIndex_)) - delaySamples_);
    if (p < 0.0f) {
        p = x87::narrow(static_cast<long double>(p) + lengthF_);
    } else if (p > maxDelay_) {
        p = x87::narrow(static_cast<long double>(p) - lengthF_);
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
    const float f = x87::narrow(static_cast<long double>(p) - i);
    *output = x87::narrow(static_cast<long double>(buffer_[i]) + static_cast<long double>(f) * diff_[i]);

    diff_[prevIndex_] = x87::narrow(static_cast<long double>(lastInput_) - input);
    lastInput_ = input;
    buffer_[writeIndex_] = input;

    prevIndex_ = writeIndex_;
    writeIndex_ = writeIndex_ + 1u == length_ ? 0u : writeIndex_ + 1u;
}
