// The floor under the voice's per-frame time: the voice's own low-pass tick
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

}  // namespace bench
