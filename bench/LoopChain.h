// The floor under the voice's per-frame time, in two forms: the voice's own low-pass tick
// alone, y = (((b0·x + D) + p) + a1·y1) − D with p = b1·x1 and y1 narrowed to
// float, on the x87 under the loop's rounding toward zero. Each frame's y1 waits
// for the previous one through a multiply, three additions and a narrowing
// store, so no way of issuing the voice's operations can make a frame shorter
// than this chain.
#pragma once

#include <cstdint>

#include "FilterSection.h"
#include "Module.h"
#include "SustainedTone.h"
#include "x87.h"

namespace bench {

// The word the voice's loop runs under, from the thread's own.
inline x87::ControlWord loopWord(x87::ControlWord thread)
{
    return static_cast<x87::ControlWord>(thread | Module::kLoopMasksAndRounding);
}

// The low-pass section of the sustained tone with the coefficients the voice
// computes for it: K = 2·fs narrowed at open, then the section set inside the
// loop for the 3000 Hz that "LP Cutoff" 0.3 gives.
inline FilterSection toneLowPass()
{
    const float twoFs = x87::narrow(2.0L * kSampleRate);
    FilterSection section{};
    const x87::ControlWord saved = x87::controlWord();
    x87::setControlWord(loopWord(saved));
    setLowPass(section, 3000.0f, twoFs);
    x87::setControlWord(saved);
    return section;
}

// Runs the section over `frames` input samples under the loop's rounding and
// restores the thread's control word.
inline void runChain(FilterSection& section, const float* input, std::int64_t frames)
{
    const x87::ControlWord saved = x87::controlWord();
    x87::setControlWord(loopWord(saved));
    for (std::int64_t i = 0; i < frames; ++i) {
        filterTick(section, x87::loadFloat(input[i]));
    }
    x87::setControlWord(saved);
}

// The same recurrence as an independent timing host writes it: plain
// arithmetic on the x87 with both narrowings, p = b1·x1 and y1, through
// volatile floats, two narrowing round trips per frame.
inline void runVolatileChain(FilterSection& section, const float* input, std::int64_t frames)
{
    const x87::ControlWord saved = x87::controlWord();
    x87::setControlWord(loopWord(saved));
    const long double b0 = x87::loadFloat(section.b0);
    const long double b1 = x87::loadFloat(section.b1);
    const long double a1 = x87::loadFloat(section.a1);
    const long double d = x87::loadFloat(kDenormalGuard);
    volatile float p = 0.0f;
    volatile float y1 = section.y1;
    long double x1 = x87::loadFloat(section.x1);
    for (std::int64_t i = 0; i < frames; ++i) {
        p = static_cast<float>(b1 * x1);
        x1 = x87::loadFloat(input[i]);
        y1 = static_cast<float>((((b0 * x1 + d) + x87::loadFloat(p)) + a1 * x87::loadFloat(y1)) - d);
    }
    section.x1 = static_cast<float>(x1);
    section.y1 = y1;
    x87::setControlWord(saved);
}

}  // namespace bench
