// The plain definition of the frame kernel: windbore_frame_kernel's arguments
// and results, frame by frame in the reference loop's steps (ModuleProcess.cpp,
// renderReference), with reads located beforehand. Both read forms; the
// pipelined flag changes when the kernel does each step, not what it computes,
// so the definition has no second form for it.
#include <bit>
#include <cstdint>

#include "FrameKernel.h"

namespace {

template <class T>
T* pointerIn(std::uint64_t slot)
{
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(slot));
}

}  // namespace

void renderPlainFrame(VoiceState& voice, const DLDelay::Cursor& cursorA, const DLDelay::Cursor& cursorB,
                      DLDelay::ReadPoint pointA, DLDelay::ReadPoint pointB, long double airIn, float level,
                      DLDelay::Position& at, float& out)
{
    using x87::loadFloat;
    using x87::roundToFloat;
    const long double fed = loadFloat(voice.feedback);
    // delayA's read and write, the cube and the clamp, delayB's read and write:
    // each line reads before it writes, as its tick does.
    const long double t = DLDelay::readAt(cursorA, pointA);
    DLDelay::write(cursorA, at, roundToFloat(airIn * kLineSeconds - fed));
    const long double shaped = clamp(roundToFloat(t * t * t), -1.0f, 1.0f);
    const long double s = DLDelay::readAt(cursorB, pointB);
    DLDelay::write(cursorB, at, roundToFloat(shaped + fed));
    // The low-pass to "Output", the high-pass back as the next frame's feedback.
    long double w;
    filterTick(voice.lowPass, s, w);
    const long double z = filterTick(voice.highPass, -w);
    x87::storeFloat(voice.feedback, z * loadFloat(level));
    x87::storeFloat(out, kOutputGain * w);
    DLDelay::advance(at);
}

std::uint32_t windbore_frame_kernel_reference(FrameKernelArgs* args)
{
    FrameKernelArgs& k = *args;
    VoiceState& voice = *pointerIn<VoiceState>(k.voice);
    const DLDelay::Cursor cursorA{pointerIn<float>(k.bufferA), pointerIn<float>(k.diffA), 0};
    const DLDelay::Cursor cursorB{pointerIn<float>(k.bufferB), pointerIn<float>(k.diffB), 0};
    const auto* pointA = pointerIn<const DLDelay::ReadPoint>(k.pointA);
    const auto* pointB = pointerIn<const DLDelay::ReadPoint>(k.pointB);
    const float* air = pointerIn<const float>(k.air);
    const float* cutoff = pointerIn<const float>(k.cutoff);
    float* out = pointerIn<float>(k.out);
    DLDelay::Position at{k.length, k.writeIndex, k.prevIndex};
    std::uint32_t n = 0;
    for (; n < k.count; ++n) {
        // The frames the caller renders itself: a non-finite "Air In", a new "LP Cutoff".
        if (!x87::isFinite(air[n]) ||
            std::bit_cast<std::uint32_t>(cutoff[n]) != std::bit_cast<std::uint32_t>(voice.lastLpCutoff)) {
            break;
        }
        const auto step = static_cast<std::int32_t>(n);
        const DLDelay::ReadPoint a = pointA != nullptr ? pointA[n] : DLDelay::ReadPoint{k.indexA + step, k.fractionA};
        const DLDelay::ReadPoint b = pointB != nullptr ? pointB[n] : DLDelay::ReadPoint{k.indexB + step, k.fractionB};
        renderPlainFrame(voice, cursorA, cursorB, a, b, x87::loadFloat(air[n]), k.level, at, out[n]);
    }
    k.writeIndex = at.writeIndex;
    k.prevIndex = at.prevIndex;
    return n;
}
