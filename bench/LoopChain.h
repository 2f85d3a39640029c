// The floor under the voice's per-frame time: the low-pass recurrence alone,
// y = (((b0·x + D) + p) + a1·y1) − D with p = b1·x1 and y1 narrowed to float,
// on the x87 under rounding toward zero. Each frame's y1 waits for the previous
// one through a multiply, three additions and a narrowing store, so no way of
// issuing the voice's operations can make a frame shorter than this chain.
#pragma once

#include <cstdint>

#include "../module/x87.h"

namespace bench {

struct ChainSection {
    float b0;
    float b1;
    float a1;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

// The low-pass section of the sustained tone: 3000 Hz at 44100 Hz, as the
// voice computes its coefficients (w = 2π·f, K = 2·fs, no pre-warping).
inline ChainSection toneLowPass()
{
    const long double w = 6.2831855f * 3000.0f;
    const long double k = 2.0f * 44100.0f;
    const long double n = 1.0f / static_cast<float>(w + k);
    return {static_cast<float>(w * n), static_cast<float>(w * n), static_cast<float>((k - w) * n)};
}

// Runs the recurrence over `frames` input samples under rounding toward zero
// and restores the thread's control word.
inline void runChain(ChainSection& section, const float* input, std::int64_t frames)
{
    const x87::ControlWord saved = x87::controlWord();
    x87::setControlWord(saved | x87::kExceptionMasks | x87::kRoundTowardZero);
    long double d = 1e-18f;
    long double b0 = section.b0;
    long double b1 = section.b1;
    long double a1 = section.a1;
    // Hidden from the optimiser as floats, so that no product of two floats is
    // moved to the SSE unit, which would round it to nearest.
    asm("" : "+m"(d), "+m"(b0), "+m"(b1), "+m"(a1));
    float x1 = section.x1;
    float p;
    float y1 = section.y1;
    for (std::int64_t i = 0; i < frames; ++i) {
        x87::storeFloat(p, b1 * x87::loadFloat(x1));
        x1 = input[i];
        const long double y = (((b0 * x87::loadFloat(x1) + d) + x87::loadFloat(p)) + a1 * x87::loadFloat(y1)) - d;
        x87::storeFloat(y1, y);
    }
    section.x1 = x1;
    section.y1 = y1;
    x87::setControlWord(saved);
}

}  // namespace bench
