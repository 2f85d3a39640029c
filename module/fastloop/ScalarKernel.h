// The third frame kernel: the frames of windbore_frame_kernel (FrameKernel.S)
// in SSE2 scalar doubles rounding toward zero, the x87's bits when the loop's
// word has precision 53 (ScalarSteps.h says why), without the x87's store and
// reload at every narrowing. The x87 kernels stay the definition; ScalarGate
// decides, call by call, where this one may stand in for them.
#pragma once

#include <cstdint>

#include "x87.h"

struct FrameKernelArgs;
struct LocateFrames;
struct LocateConstants;

// The kernel's two forms: SSE2 alone, and with fused multiply-adds where the
// product is exact (the same bits, ScalarSteps.h claim 8).
enum class ScalarForm { Sse2, Fused };

// [any thread] True when the CPU has FMA and the OS saves the AVX state.
bool cpuHasFma();

// Whether the low-pass's output is narrowed by one AND (ScalarSteps.h claim 9):
// it depends on the low-pass's coefficients alone, so a caller may keep it
// from call to call until they change.
enum class LowPassCut : std::uint8_t { Unknown, Cut, Whole };

// [voice loop, SSE2 CPUs only; Fused: cpuHasFma()] The same arguments, answer
// and steps of the voice's state as windbore_frame_kernel, `pipelined` aside
// (the frames go one after another and the CPU overlaps them). Runs under its
// own MXCSR and puts the thread's back whole before it returns. Decides `cut`
// when it is Unknown, else takes it as decided for the low-pass it renders.
std::uint32_t scalarFrameKernel(FrameKernelArgs& args, ScalarForm form, LowPassCut& cut);
// The same, the cut decided afresh.
inline std::uint32_t scalarFrameKernel(FrameKernelArgs& args, ScalarForm form)
{
    LowPassCut cut = LowPassCut::Unknown;
    return scalarFrameKernel(args, form, cut);
}

// [voice loop, SSE2 CPUs] The scalar kernel's MXCSR for a scope, the thread's
// put back whole at its end. Loading the MXCSR waits for the stores before it:
// a caller that switches before it sets up a call's record spares that wait
// (measured on a Zen 5: one-frame calls with new delays at 7.9 against 4.6
// times the chain in a layout where the switch came after).
class ScalarWordScope {
public:
    ScalarWordScope();
    ~ScalarWordScope();
    ScalarWordScope(const ScalarWordScope&) = delete;
    ScalarWordScope& operator=(const ScalarWordScope&) = delete;

private:
    std::uint32_t saved;
};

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
    void restart()
    {
        waitingFrames = 0;
        forget();
    }
    // [voice loop, wherever the voice's state is written outside the kernels:
    // a frame of the plain steps, which may set a new low-pass] What the gate
    // proved of the state, and the low-pass's cut, no longer hold. A setting
    // the voice takes needs none: it takes only a finite "Feedback Level" and
    // a high-pass whose coefficients are finite (Module::pinChanged).
    void forget()
    {
        provenState = false;
        cut = LowPassCut::Unknown;
    }
    // [voice open] False keeps every call on the x87 kernels.
    void allowScalar(bool allowed) { scalarAllowed = allowed; }
    // [voice loop] Renders the call's frames in the kernel that gives the
    // reference bits fastest; answers what the kernel answered.
    std::uint32_t render(FrameKernelArgs& args);
    // [voice loop] Whether the next call would take the scalar kernel.
    bool admits(const FrameKernelArgs& args);
    // [voice loop] Whether the next call, under the x87 word `word`, takes the
    // scalar kernel with no check of the state: the last call took it (so the
    // CPU and the switch allow it), nothing else wrote the state since, and
    // the word has precision 53. Then render() runs nothing on the x87.
    bool proven(x87::ControlWord word) const
    {
        return provenState && x87::hasPrecision(word, x87::Precision::Double);
    }
    // [voice loop] proven() for some word: false wherever the scalar kernel
    // has not rendered since the state was last written outside it.
    bool mayBeProven() const { return provenState; }
    // [voice loop, where proven() holds] render() without its checks.
    std::uint32_t renderProven(FrameKernelArgs& args) { return scalarFrameKernel(args, form, cut); }
    // [voice loop, where proven() holds, inside a ScalarWordScope; `args` for
    // one frame but its read points, `frames` for the same frame] The pass for
    // the frame, into `frames` and the points it names, with `constants`
    // (prepared for `frames` first where `prepare`), then, where it located
    // the frame whole, the kernel for it: 0 when either stops at the frame.
    std::uint32_t renderLocatedFrame(LocateFrames& frames, LocateConstants& constants, bool prepare,
                                     FrameKernelArgs& args);

private:
    // The CPU, the switch and the loop's precision admit the scalar kernel.
    bool precisionAdmits() const
    {
        return hasSse2 && scalarAllowed && x87::hasPrecision(x87::controlWord(), x87::Precision::Double);
    }

    bool hasSse2;
    ScalarForm form;  // the fastest form the CPU runs
    bool scalarAllowed = true;
    // Frames with finite state to render before the lines count as clean again.
    std::uint32_t waitingFrames = 0;
    // The state the next call starts from is finite, on clean lines, and `cut`
    // is decided for its low-pass: the scalar kernel alone has stepped it since
    // it was found so (ScalarGate::render says why that keeps it so).
    bool provenState = false;
    LowPassCut cut = LowPassCut::Unknown;
};

// True when every value of the state a call starts from is finite.
bool finiteState(const FrameKernelArgs& args);
