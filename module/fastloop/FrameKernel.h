// The arguments of the assembly frame kernel (FrameKernel.S) and its entry.
// The layout is the assembly's (FrameKernelLayout.h), checked here field by
// field, with the voice's state it steps and its constants; pointers sit in
// 8-byte slots in both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <bit>

#include "DLDelay.h"
#include "FilterSection.h"
#include "FrameKernelLayout.h"
#include "VoiceConstants.h"
#include "VoiceState.h"

// The inputs of one call. The voice's state the frames step lives in the
// voice (VoiceState), which `voice` points to; the kernel's own scratch lives
// in its stack frame.
struct FrameKernelArgs {
    std::uint64_t voice = 0;    // VoiceState*, as every slot below: a pointer's bits
    std::uint64_t bufferA = 0;  // float*: the lines' arrays (DLDelay::Cursor)
    std::uint64_t diffA = 0;
    std::uint64_t bufferB = 0;
    std::uint64_t diffB = 0;
    std::uint64_t pointA = 0;  // const DLDelay::ReadPoint*, one per frame; null: the steady form
    std::uint64_t pointB = 0;
    std::uint64_t air = 0;     // const float*, frame 0 of this call
    std::uint64_t cutoff = 0;  // const float*
    std::uint64_t out = 0;     // float*
    std::uint32_t writeIndex = 0;  // the lines' position at the first frame; on return after the last rendered
    std::uint32_t prevIndex = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;       // frames asked for
    float level = 0.0f;            // "Feedback Level"
    std::uint32_t pipelined = 0;   // nonzero: frames in flight together (see kFramesInFlight)
    // The steady form (pointA null): each line reads at its index with its
    // fraction in the first frame, one sample further in each frame after.
    std::int32_t indexA = 0;
    float fractionA = 0.0f;
    std::int32_t indexB = 0;
    float fractionB = 0.0f;
};

// The pipelined form renders a frame in four stages, one iteration apart
// (FrameKernel.S): a frame's reads come before the line writes of the
// FK_WRITES_BEHIND frames before it, which write at the indexes up to that many
// behind its own and their differences one index further behind. Its reads
// must therefore lie at least this many samples behind its write.
inline constexpr std::int32_t kFramesInFlight = FK_WRITES_BEHIND + 2;
// The fewest frames the caller hands the pipelined form: worth its three
// iterations to fill the pipeline and three to drain it.
inline constexpr std::int32_t kPipelinedRun = 8;

static_assert(offsetof(FrameKernelArgs, voice) == FK_VOICE);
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
static_assert(offsetof(FrameKernelArgs, level) == FK_LEVEL);
static_assert(offsetof(FrameKernelArgs, pipelined) == FK_PIPELINED);
static_assert(offsetof(FrameKernelArgs, indexA) == FK_INDEX_A);
static_assert(offsetof(FrameKernelArgs, fractionA) == FK_FRACTION_A);
static_assert(offsetof(FrameKernelArgs, indexB) == FK_INDEX_B);
static_assert(offsetof(FrameKernelArgs, fractionB) == FK_FRACTION_B);
static_assert(sizeof(FrameKernelArgs) == FK_SIZE);
static_assert(offsetof(VoiceState, lowPass) == VS_LOW && offsetof(VoiceState, highPass) == VS_HIGH &&
              offsetof(VoiceState, feedback) == VS_FEEDBACK && offsetof(VoiceState, lastLpCutoff) == VS_LAST_CUTOFF);
static_assert(offsetof(FilterSection, b0) == FS_B0 && offsetof(FilterSection, b1) == FS_B1 &&
              offsetof(FilterSection, a1) == FS_A1 && offsetof(FilterSection, x1) == FS_X1 &&
              offsetof(FilterSection, y1) == FS_Y1);
static_assert(sizeof(DLDelay::ReadPoint) == 8 && offsetof(DLDelay::ReadPoint, fraction) == 4);
// The kernel's constants are the frame's.
static_assert(std::bit_cast<std::uint32_t>(kDenormalGuard) == FK_GUARD_BITS);
static_assert(std::bit_cast<std::uint32_t>(kLineSeconds) == FK_TEN_BITS);
static_assert(std::bit_cast<std::uint32_t>(-1.0f) == FK_MINUS_ONE_BITS &&
              std::bit_cast<std::uint32_t>(1.0f) == FK_ONE_BITS && std::bit_cast<std::uint32_t>(0.5f) == FK_HALF_BITS);

// [voice loop; called by the fast loop inside processSamples, on the host's
// processing thread, under the loop's control word; `args` and the voice's
// state it points to belong to that call alone] FrameKernel.S.
extern "C" std::uint32_t windbore_frame_kernel(FrameKernelArgs* args);
// [any thread, under the control word the kernel would run under; called by
// the fast loop's frames outside the kernel and by the kernel's tests] Its
// definition, with the same arguments and results (FrameKernelReference.cpp);
// only the pointer form's pointB is read when pointA is set, as in the kernel.
std::uint32_t windbore_frame_kernel_reference(FrameKernelArgs* args);

// One frame of the kernel's steps on the voice's state, reads located
// beforehand, "Air In" already taken (a finite sample's value): what both the
// definition and the fast loop's frames outside the kernel run.
void renderPlainFrame(VoiceState& voice, const DLDelay::Cursor& cursorA, const DLDelay::Cursor& cursorB,
                      DLDelay::ReadPoint pointA, DLDelay::ReadPoint pointB, long double airIn, float level,
                      DLDelay::Position& at, float& out);

// A pointer's bits, for one of the record's 8-byte pointer fields.
template <class T>
std::uint64_t pointerBits(T* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer);
}
