// The third frame kernel: the frames of windbore_frame_kernel (FrameKernel.S)
// in SSE2 scalar doubles rounding toward zero, the x87's bits when the loop's
// word has precision 53 (ScalarSteps.h says why), without the x87's store and
// reload at every narrowing. The x87 kernels stay the definition; ScalarGate
// decides, call by call, where this one may stand in for them.
#pragma once

#include <cstdint>

struct FrameKernelArgs;

// The kernel's two forms: SSE2 alone, and with fused multiply-adds where the
// product is exact (the same bits, ScalarSteps.h claim 8).
enum class ScalarForm { Sse2, Fused };

// [any thread] True when the CPU has FMA and the OS saves the AVX state.
bool cpuHasFma();

// [voice loop, SSE2 CPUs only; Fused: cpuHasFma()] The same arguments, answer
// and steps of the voice's state as windbore_frame_kernel, `pipelined` aside
// (the frames go one after another and the CPU overlaps them). Runs under its
// own MXCSR and puts the thread's back whole before it returns.
std::uint32_t scalarFrameKernel(FrameKernelArgs& args, ScalarForm form);

// Where the scalar kernel gives the x87's bits: the CPU has SSE2, the loop's
// x87 word has precision 53, and every value the frames start from is finite:
// the voice's sections and feedback, "Feedback Level", and every sample in
// both lines. The lines are known clean from open on until a call finds a
// state that is not finite. Once it is finite again, line A takes only finite
// inputs ("Air In" and the feedback), so every sample of it is finite one line
// length of frames later (the difference a frame after); line B's input is
// finite from then on, so line B is clean one line length after that. A state
// that turns non-finite stays so (a filter's y1 never leaves infinity or NaN),
// except the feedback through a non-finite "Feedback Level": that is why the
// wait starts anew whenever a call starts from a state that is not finite.
class ScalarGate {
public:
    // [voice construction] Asks the CPU once.
    ScalarGate();
    // [voice open] Fresh lines, all zero.
    void restart() { waitingFrames = 0; }
    // [voice open] False keeps every call on the x87 kernels.
    void allowScalar(bool allowed) { scalarAllowed = allowed; }
    // [voice loop] Renders the call's frames in the kernel that gives the
    // reference bits fastest; answers what the kernel answered.
    std::uint32_t render(FrameKernelArgs& args);
    // [voice loop] Whether the next call would take the scalar kernel.
    bool admits(const FrameKernelArgs& args);

private:
    bool hasSse2;
    ScalarForm form;  // the fastest form the CPU runs
    bool scalarAllowed = true;
    // Frames with finite state to render before the lines count as clean again.
    std::uint32_t waitingFrames = 0;
};

// True when every value of the state a call starts from is finite.
bool finiteState(const FrameKernelArgs& args);
