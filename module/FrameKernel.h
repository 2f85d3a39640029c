// The arguments of the assembly frame kernel (FrameKernel.S) and its entry.
// The layout is the assembly's (FrameKernelLayout.h), checked here field by
// field; pointers sit in 8-byte slots in both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DLDelay.h"
#include "FilterSection.h"
#include "FrameKernelLayout.h"

struct FrameKernelArgs {
    std::uint64_t bufferA = 0;  // float*, as every slot below: a pointer's bits
    std::uint64_t diffA = 0;
    std::uint64_t bufferB = 0;
    std::uint64_t diffB = 0;
    std::uint64_t pointA = 0;  // const DLDelay::ReadPoint*, one per frame
    std::uint64_t pointB = 0;
    std::uint64_t air = 0;     // const float*, frame 0 of this call
    std::uint64_t cutoff = 0;  // const float*
    std::uint64_t out = 0;     // float*
    std::uint32_t writeIndex = 0;
    std::uint32_t prevIndex = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;       // frames asked for
    float lastCutoff = 0.0f;  // the last "LP Cutoff" sample taken, compared by its bits
    float feedback = 0.0f;
    float level = 0.0f;            // "Feedback Level"
    float pLow = 0.0f;             // scratch of the kernel from here to `low`
    float pHigh = 0.0f;
    float narrowed = 0.0f;
    double narrowedDouble = 0.0;
    FilterSection low{};
    FilterSection high{};
    float ten = 10.0f;
    float guard = kDenormalGuard;
    float minusOne = -1.0f;
    float one = 1.0f;
    float half = 0.5f;
    std::uint32_t pipelined = 0;  // nonzero: frames in flight together (see kFramesInFlight)
    unsigned char tenth[16] = {};  // the 80-bit 0.1 of the output gain
    // Without read points (pointA null): each line reads at its index with its
    // fraction in the first frame, one sample further in each frame after.
    std::int32_t indexA = 0;
    float fractionA = 0.0f;
    std::int32_t indexB = 0;
    float fractionB = 0.0f;
    // Scratch of the pipelined form: values handed from one stage of a frame to
    // a later one, by frame where two frames' values are alive at once (the
    // "Air In" sample because the output may overwrite it first), and the
    // frames to render.
    float ringT[2] = {};
    float ringS[2] = {};
    float slotX = 0.0f;
    float slotA = 0.0f;
    float slotB = 0.0f;
    std::uint32_t limit = 0;
    float ringFeedback[4] = {};
    float ringAir[4] = {};
};

// The pipelined form renders a frame in four stages, one iteration apart: a
// frame's reads come before the line writes of the three frames before it, and
// a frame writes its difference one sample behind its write index. Its reads
// must therefore lie at least this many samples behind the write.
inline constexpr std::int32_t kFramesInFlight = 5;

static_assert(offsetof(FrameKernelArgs, bufferA) == FK_BUFFER_A);
static_assert(offsetof(FrameKernelArgs, diffA) == FK_DIFF_A);
static_assert(offsetof(FrameKernelArgs, bufferB) == FK_BUFFER_B);
static_assert(offsetof(FrameKernelArgs, diffB) == FK_DIFF_B);
static_assert(offsetof(FrameKernelArgs, pointA) == FK_POINT_A);
static_assert(offsetof(FrameKernelArgs, pointB) == FK_POINT_B);
static_assert(offsetof(FrameKernelArgs, air) == FK_AIR);
static_assert(offsetof(FrameKernelArgs, cutoff) == FK_CUTOFF);
static_assert(offsetof(FrameKernelArgs, out) == FK_OUT);
static_assert(offsetof(FrameKernelArgs, writeIndex) == FK_WRITE_INDEX);
static_assert(offsetof(FrameKernelArgs, prevIndex) == FK_PREV_INDEX);
static_assert(offsetof(FrameKernelArgs, length) == FK_LENGTH);
static_assert(offsetof(FrameKernelArgs, count) == FK_COUNT);
static_assert(offsetof(FrameKernelArgs, lastCutoff) == FK_LAST_CUTOFF);
static_assert(offsetof(FrameKernelArgs, feedback) == FK_FEEDBACK);
static_assert(offsetof(FrameKernelArgs, level) == FK_LEVEL);
static_assert(offsetof(FrameKernelArgs, pLow) == FK_P_LOW);
static_assert(offsetof(FrameKernelArgs, pHigh) == FK_P_HIGH);
static_assert(offsetof(FrameKernelArgs, narrowed) == FK_NARROW);
static_assert(offsetof(FrameKernelArgs, narrowedDouble) == FK_NARROW_DOUBLE);
static_assert(offsetof(FrameKernelArgs, low) == FK_LOW);
static_assert(offsetof(FrameKernelArgs, high) == FK_HIGH);
static_assert(offsetof(FrameKernelArgs, ten) == FK_TEN);
static_assert(offsetof(FrameKernelArgs, guard) == FK_GUARD);
static_assert(offsetof(FrameKernelArgs, minusOne) == FK_MINUS_ONE);
static_assert(offsetof(FrameKernelArgs, one) == FK_ONE);
static_assert(offsetof(FrameKernelArgs, half) == FK_HALF);
static_assert(offsetof(FrameKernelArgs, pipelined) == FK_PIPELINED);
static_assert(offsetof(FrameKernelArgs, tenth) == FK_TENTH);
static_assert(offsetof(FrameKernelArgs, indexA) == FK_INDEX_A);
static_assert(offsetof(FrameKernelArgs, fractionA) == FK_FRACTION_A);
static_assert(offsetof(FrameKernelArgs, indexB) == FK_INDEX_B);
static_assert(offsetof(FrameKernelArgs, fractionB) == FK_FRACTION_B);
static_assert(offsetof(FrameKernelArgs, ringT) == FK_RING_T);
static_assert(offsetof(FrameKernelArgs, ringS) == FK_RING_S);
static_assert(offsetof(FrameKernelArgs, slotX) == FK_SLOT_X);
static_assert(offsetof(FrameKernelArgs, slotA) == FK_SLOT_A);
static_assert(offsetof(FrameKernelArgs, slotB) == FK_SLOT_B);
static_assert(offsetof(FrameKernelArgs, limit) == FK_LIMIT);
static_assert(offsetof(FrameKernelArgs, ringFeedback) == FK_RING_FEEDBACK);
static_assert(offsetof(FrameKernelArgs, ringAir) == FK_RING_AIR);
static_assert(sizeof(FrameKernelArgs) == FK_SIZE);
static_assert(offsetof(FilterSection, b0) == FK_B0 && offsetof(FilterSection, b1) == FK_B1 &&
              offsetof(FilterSection, a1) == FK_A1 && offsetof(FilterSection, x1) == FK_X1 &&
              offsetof(FilterSection, y1) == FK_Y1);
static_assert(sizeof(DLDelay::ReadPoint) == 8 && offsetof(DLDelay::ReadPoint, fraction) == 4);

extern "C" std::uint32_t windbore_frame_kernel(FrameKernelArgs* args);

// A pointer's bits for a slot.
template <class T>
std::uint64_t slot(T* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer);
}
