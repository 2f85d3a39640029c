// The voice's fast loop: the frames of the reference loop (ModuleProcess.cpp),
// bit for bit, scheduled so that a frame waits on as little as it can. Reads
// are located a block of frames ahead of the frames that use them; while a
// line's delay holds still, a read is a step from the last one instead of a
// new conversion. The frames themselves run in the assembly kernel
// (FrameKernel.S), all but those with a non-finite "Air In" or a new "LP
// Cutoff", which renderFrame below renders as the reference loop does.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FrameKernel.h"
#include "LocatePass.h"
#include "FastLoop.h"
#include "VoiceConstants.h"

using x87::narrow;

namespace {

// The loop locates both lines' reads for up to this many frames ahead of the
// frames it renders, which shortens what each frame waits for.
constexpr std::int32_t kLocateAhead = 64;

// In a line no longer than this every read position lies below 2^24, where the
// float's spacing divides one sample.
constexpr std::uint32_t kSteppingLength = 1u << 24;

// A modulation stream read ahead must not be one the output overwrites first:
// true when the output shares memory with it other than sample for sample.
bool overwrittenAhead(const float* out, const float* in, std::int32_t frames)
{
    const auto o = reinterpret_cast<std::uintptr_t>(out);
    const auto i = reinterpret_cast<std::uintptr_t>(in);
    const auto bytes = static_cast<std::uintptr_t>(frames) * sizeof(float);
    return o != i && o < i + bytes && i < o + bytes;
}

// With the delay d unchanged, the position writeIndex − d rounded toward zero
// is writeIndex − d', d' being d rounded up to the spacing of the position's
// binade (writeIndex is a multiple of it). One frame later the position is
// therefore one more, with the same fraction, as long as it stays in its binade
// (index + 1 is no power of two) and inside [0, maxDelay] with no wrap, and the
// write index moves on by one (readPoint checks that). True when the frame after
// one that read at `index` may step so.
bool stepsOn(std::int32_t index, std::uint32_t length)
{
    const auto i = static_cast<std::uint32_t>(index);
    return length <= kSteppingLength && i >= 1 && (i & (i + 1)) != 0 && i + 4 <= length;
}

// Decides whether the frame after the point `line` located last steps from it:
// the position was inside [0, maxDelay], not wrapped, exactly when delaySamples
// lies in (writeIndex − index − 2, writeIndex − index]; for an index from 1 to
// length − 3 a wrapped position cannot meet that. The line's delay is still the one of that frame.
void decideSteps(ReadStep& step, const DLDelay& line, std::uint32_t length)
{
    if (step.decided) {
        return;
    }
    const long double back = static_cast<long double>(static_cast<std::int64_t>(step.writeIndex) - step.index);
    const long double d = line.currentDelaySamples();
    step.steps = d <= back && d > back - 2.0L && stepsOn(step.index, length);
    step.decided = true;
}

// The read point of one frame: a step from the last frame's when its delay
// holds still and the step is exact, else located afresh from `time()`.
template <class Time>
DLDelay::ReadPoint readPoint(ReadStep& step, std::uint32_t delayBits, DLDelay& line, const DLDelay::Cursor& cursor,
                             const DLDelay::Position& at, Time time)
{
    if (delayBits == step.delayBits && at.writeIndex == step.writeIndex + 1) {
        decideSteps(step, line, at.length);
        if (step.steps) {
            step.writeIndex = at.writeIndex;
            step.index += 1;
            step.steps = stepsOn(step.index, at.length);
            return {step.index, step.fraction};
        }
    }
    const DLDelay::ReadPoint point = line.locate(cursor, at, time());
    step = {delayBits, at.writeIndex, point.index, point.fraction, false, false};
    return point;
}

// Fewer frames are located faster one by one than through the pass, whose
// setting up costs about what locating two frames does.
constexpr std::int32_t kFewestToPass = 4;

// True when the SSE2 pass finds locate's bits: under the loop's word at 53-
// or 64-bit precision.
bool passLocatesExactly(const FastLoopState& state)
{
    const x87::ControlWord word = x87::controlWord();
    return state.locatesFrames && (x87::hasPrecision(word, x87::Precision::Double) ||
                                   x87::hasPrecision(word, x87::Precision::Extended));
}

// Read points for frames from `first` on through the SSE2 pass in `form`: it answers
// how many it located, and each line's state, and its step state, end as
// locating the last of them leaves them. The points it leaves unfinished are
// found on the x87 as locate() finds them. `clearOfFlight`: every point it located it
// found in the pass, clear of the frames in flight.
std::int32_t locateAhead(LocateForm form, ReadStep& stepA, ReadStep& stepB, DLDelay& lineA, DLDelay& lineB,
                         const DLDelay::Cursor& cursorA, const DLDelay::Cursor& cursorB, const float* mod1,
                         const float* mod2, float correction, std::int32_t first, std::int32_t count,
                         const DLDelay::Position& at, DLDelay::ReadPoint* pointA, DLDelay::ReadPoint* pointB,
                         bool& clearOfFlight)
{
    LocateFrames f{mod1 + first, mod2 + first, correction, at.length, at.writeIndex, lineA.delay(),
                   lineB.delay(), pointA, pointB, kFramesInFlight, 0, false};
    const std::int32_t located = locateFrames(f, count, form);
    clearOfFlight = f.clearOfFlight && f.unfinished == 0;
    if (located == 0) {
        return 0;
    }
    if (f.unfinished != 0) [[unlikely]] {
        DLDelay::Position position = at;
        for (std::int32_t j = 0; j < located; ++j) {
            if (pointA[j].index < 0) {
                pointA[j] = lineA.pointAt(cursorA, position, pointA[j].fraction);
            }
            if (pointB[j].index < 0) {
                pointB[j] = lineB.pointAt(cursorB, position, pointB[j].fraction);
            }
            DLDelay::advance(position);
        }
    }
    lineA.setDelayState(f.a);
    lineB.setDelayState(f.b);
    const std::int32_t last = first + located - 1;
    const DLDelay::ReadPoint a = pointA[located - 1];
    const DLDelay::ReadPoint b = pointB[located - 1];
    stepA = {std::bit_cast<std::uint32_t>(mod2[last]), f.writeIndex, a.index, a.fraction, false, false};
    stepB = {std::bit_cast<std::uint32_t>(mod1[last]), f.writeIndex, b.index, b.fraction, false, false};
    return located;
}

// One frame on the voice's state, for the frames the kernel leaves: its
// "LP Cutoff" taken and a non-finite "Air In" counted as silence, then the
// kernel's own steps. Hands the lines' position on in `k`.
void renderFrame(VoiceState& voice, FrameKernelArgs& k, const DLDelay::Cursor& cursorA,
                 const DLDelay::Cursor& cursorB, DLDelay::ReadPoint pointA, DLDelay::ReadPoint pointB,
                 float airSample, float lpCutoff, float* out, float twoFs)
{
    // Ordered test: a NaN never updates, and +0 equals -0. An infinite cutoff
    // would make the coefficients NaN, so it changes nothing either.
    if (x87::orderedDifferent(lpCutoff, voice.lastLpCutoff) && x87::isFinite(lpCutoff)) {
        setLowPass(voice.lowPass, narrow(static_cast<long double>(lpCutoff) * kCutoffScale), twoFs);
        voice.lastLpCutoff = lpCutoff;
    }
    const long double airIn = x87::isFinite(airSample) ? x87::loadFloat(airSample) : 0.0L;
    DLDelay::Position at{k.length, k.writeIndex, k.prevIndex};
    renderPlainFrame(voice, cursorA, cursorB, pointA, pointB, airIn, k.level, at, *out);
    k.writeIndex = at.writeIndex;
    k.prevIndex = at.prevIndex;
}

// How many frames from the next one on both lines step with no check in the
// frame while their delays hold still: each read staying in its binade and clear
// of the line's end, the write index not wrapping. 0 unless both lines' last
// reads step on to the next frame.
std::uint32_t steadyReach(ReadStep& a, ReadStep& b, const DLDelay& lineA, const DLDelay& lineB,
                          const DLDelay::Position& at)
{
    if (at.writeIndex != a.writeIndex + 1 || at.writeIndex != b.writeIndex + 1) {
        return 0;
    }
    decideSteps(a, lineA, at.length);
    decideSteps(b, lineB, at.length);
    if (!a.steps || !b.steps) {
        return 0;
    }
    const auto inBinade = [&](const ReadStep& step) {
        const auto i = static_cast<std::uint32_t>(step.index);
        return std::min(std::bit_ceil(i + 1) - 1 - i, at.length - 3 - i);
    };
    return std::min({at.length - at.writeIndex, inBinade(a), inBinade(b)});
}

// How many frames from `first` on both lines step with no check in the frame:
// within the steady reach, each line's delay the same as in its last frame.
std::int32_t steadyFrames(FastLoopState& state, const DLDelay& lineA, const DLDelay& lineB, const float* mod1,
                          const float* mod2, std::int32_t first, std::int32_t end, const DLDelay::Position& at)
{
    const std::uint32_t delayA = state.stepA.delayBits;
    const std::uint32_t delayB = state.stepB.delayBits;
    const auto holds = [&](std::int32_t n) {
        return std::bit_cast<std::uint32_t>(mod2[n]) == delayA && std::bit_cast<std::uint32_t>(mod1[n]) == delayB;
    };
    // Under modulation the first frame already has new delays: nothing to decide.
    if (!holds(first)) {
        return 0;
    }
    if (state.steadyReach == 0) {
        state.steadyReach = steadyReach(state.stepA, state.stepB, lineA, lineB, at);
    }
    const std::uint32_t limit = std::min(static_cast<std::uint32_t>(end - first), state.steadyReach);
    std::uint32_t m = std::min(1u, limit);  // the first frame holds
    while (m < limit && holds(first + static_cast<std::int32_t>(m))) {
        ++m;
    }
    return static_cast<std::int32_t>(m);
}

// True when the pipelined kernel may read at `index` in the frame that writes
// at `at`: the read lies far enough behind the write, in circular terms, to
// miss every line write of the frames still in flight.
bool clearOfFramesInFlight(std::int32_t index, const DLDelay::Position& at)
{
    const auto i = static_cast<std::uint32_t>(index);
    const std::uint32_t behind = at.writeIndex >= i ? at.writeIndex - i : at.writeIndex + at.length - i;
    return behind >= kFramesInFlight;
}

// A value loaded into a register of its own, so that the compiler cannot merge
// its load with the neighbouring field's.
template <class T>
T inOwnRegister(T value)
{
    asm("" : "+r"(value));
    return value;
}

// The step state after `frames` steady frames, `reach` being the steady reach
// left after them: inside it the next frame steps on by construction.
void stepOn(ReadStep& step, std::uint32_t frames, std::uint32_t reach, std::uint32_t length)
{
    step.index += static_cast<std::int32_t>(frames);
    step.writeIndex += frames;
    step.steps = reach > 0 || stepsOn(step.index, length);
}

// `count` frames from `first` in the kernel, with the read points or steady
// indexes already in `k`: answers how many it rendered before a frame it stopped at.
std::int32_t renderKernelFrames(FastLoopState& state, FrameKernelArgs& k, const RunStreams& run, std::int32_t first,
                                std::uint32_t count)
{
    k.air = pointerBits(run.air + first);
    k.cutoff = pointerBits(run.cutoff + first);
    k.out = pointerBits(run.out + first);
    k.count = count;
    return static_cast<std::int32_t>(state.kernels.render(k));
}

// The record for a call's one frame, its reads aside.
void bindOneFrame(FrameKernelArgs& k, const RunStreams& run, float feedbackLevel)
{
    k.air = pointerBits(run.air);
    k.cutoff = pointerBits(run.cutoff);
    k.out = pointerBits(run.out);
    k.count = 1;
    k.level = feedbackLevel;
    k.pipelined = 0;
}

// Renders `count` frames from `first` whose reads are located first, all of
// them before any is rendered. Out of line: the steady frames around it keep
// their registers and a small stack frame.
[[gnu::noinline]] void renderLocated(FastLoopState& state, VoiceState& voice, FrameKernelArgs& k,
                                     const RunStreams& run, float correction, float twoFs, std::int32_t first,
                                     std::int32_t count)
{
    using x87::loadFloat;
    using x87::roundToFloat;
    DLDelay& lineA = *voice.delayA;
    DLDelay& lineB = *voice.delayB;
    const DLDelay::Cursor cursorA = lineA.cursor();
    const DLDelay::Cursor cursorB = lineB.cursor();
    DLDelay::ReadPoint pointA[kLocateAhead];
    DLDelay::ReadPoint pointB[kLocateAhead];
    DLDelay::Position position{k.length, k.writeIndex, k.prevIndex};
    // The pass first where it is exact, then frame by frame from where it stopped.
    bool clearOfFlight = false;
    const std::int32_t located = count >= kFewestToPass && passLocatesExactly(state)
                                     ? locateAhead(state.locateForm, state.stepA, state.stepB, lineA, lineB, cursorA, cursorB, run.mod1,
                                                   run.mod2, correction, first, count, position, pointA, pointB, clearOfFlight)
                                     : 0;
    // Frames all located in the pass have their reads' clearance decided there.
    bool pipelines = count >= kPipelinedRun && (located < count || clearOfFlight);
    for (std::int32_t j = 0; j < count && located < count; ++j) {
        const std::int32_t n = first + j;
        if (j >= located) {
            pointA[j] = readPoint(state.stepA, std::bit_cast<std::uint32_t>(run.mod2[n]), lineA, cursorA, position,
                                  [&] { return roundToFloat(loadFloat(run.mod2[n]) * kLineSeconds); });
            pointB[j] =
                readPoint(state.stepB, std::bit_cast<std::uint32_t>(run.mod1[n]), lineB, cursorB, position, [&] {
                    return roundToFloat(loadFloat(run.mod1[n]) * kLineSeconds - loadFloat(correction));
                });
        }
        pipelines = pipelines && clearOfFramesInFlight(pointA[j].index, position) &&
                    clearOfFramesInFlight(pointB[j].index, position);
        DLDelay::advance(position);
    }
    k.pipelined = pipelines;
    std::int32_t j = 0;
    while (j < count) {
        k.pointA = pointerBits(pointA + j);
        k.pointB = pointerBits(pointB + j);
        j += renderKernelFrames(state, k, run, first + j, static_cast<std::uint32_t>(count - j));
        if (j < count) {
            const std::int32_t n = first + j;
            renderFrame(voice, k, cursorA, cursorB, pointA[j], pointB[j], run.air[n], run.cutoff[n], run.out + n,
                        twoFs);
            state.kernels.forget();
            ++j;
        }
    }
}

// The lines hear where the record's frames left them. Each index read on its
// own: one wider load over the kernel's two stores would wait for both to
// leave the store buffer.
void handPositionOn(VoiceState& voice, const FrameKernelArgs& k)
{
    const DLDelay::Position end{k.length, inOwnRegister(k.writeIndex), inOwnRegister(k.prevIndex)};
    voice.delayA->setPosition(end);
    voice.delayB->setPosition(end);
}

// One frame of renderScalarFrame within the steady reach.
bool renderSteadyScalarFrame(FastLoopState& state, VoiceState& voice, const RunStreams& run, float feedbackLevel)
{
    FrameKernelArgs& k = state.args;
    k.pointA = 0;
    k.pointB = 0;
    k.indexA = state.stepA.index + 1;
    k.fractionA = state.stepA.fraction;
    k.indexB = state.stepB.index + 1;
    k.fractionB = state.stepB.fraction;
    bindOneFrame(k, run, feedbackLevel);
    // A frame the kernel stops at (a new "LP Cutoff", a non-finite "Air In")
    // it leaves as it found it, for the general loop.
    if (state.kernels.renderProven(k) == 0) {
        return false;
    }
    state.steadyReach -= 1;
    stepOn(state.stepA, 1, state.steadyReach, k.length);
    stepOn(state.stepB, 1, state.steadyReach, k.length);
    handPositionOn(voice, k);
    return true;
}

// One frame of renderScalarFrame with new delays: located by the pass into
// the call's record only, the lines and the steps told once the kernel has
// rendered the frame. Out of line: the steady frames keep a small stack frame.
[[gnu::noinline]] bool renderLocatedScalarFrame(FastLoopState& state, VoiceState& voice, const RunStreams& run,
                                                float pitchCorrection, float feedbackLevel)
{
    if (!state.locatesFrames) {
        return false;
    }
    FrameKernelArgs& k = state.args;
    DLDelay::ReadPoint pointA;
    DLDelay::ReadPoint pointB;
    // The two streams loaded one by one: the caller stored the run's pointers
    // in pairs, which one load across two of them would wait for.
    const float* const mod1 = inOwnRegister(run.mod1);
    const float* const mod2 = inOwnRegister(run.mod2);
    LocateFrames f;
    std::uint32_t done = 0;
    {
        const ScalarWordScope word;
        f = {mod1, mod2, pitchCorrection, k.length, k.writeIndex, voice.delayA->delay(), voice.delayB->delay(),
             &pointA, &pointB, kFramesInFlight, 0, false};
        k.pointA = pointerBits(&pointA);
        k.pointB = pointerBits(&pointB);
        bindOneFrame(k, run, feedbackLevel);
        // The pass's constants change with "Pitch Correction" alone from open on.
        const bool prepare = !state.locateConstantsReady || state.locateConstantsBits != state.pitchCorrectionBits;
        state.locateConstantsReady = true;
        state.locateConstantsBits = state.pitchCorrectionBits;
        done = state.kernels.renderLocatedFrame(f, state.locateConstants, prepare, k);
    }
    if (done == 0) {
        return false;
    }
    voice.delayA->setDelayState(f.a);
    voice.delayB->setDelayState(f.b);
    state.stepA = {std::bit_cast<std::uint32_t>(mod2[0]), f.writeIndex, pointA.index, pointA.fraction, false, false};
    state.stepB = {std::bit_cast<std::uint32_t>(mod1[0]), f.writeIndex, pointB.index, pointB.fraction, false, false};
    state.steadyReach = 0;
    handPositionOn(voice, k);
    return true;
}

}  // namespace

FastLoopState::FastLoopState()
    : locatesFrames(canLocateFrames()),
      fastestLocateForm(locatesFrames && cpuHasFma() ? LocateForm::Quads : LocateForm::Pairs),
      locateForm(fastestLocateForm)
{
}

void FastLoopState::restart(VoiceState& voice)
{
    stepA = {};
    stepB = {};
    pitchCorrectionBits = 0;
    steadyReach = 0;
    locateConstantsReady = false;
    kernels.restart();
    args = {};
    args.voice = pointerBits(&voice);
    if (voice.delayA != nullptr && voice.delayB != nullptr) {
        const DLDelay::Cursor cursorA = voice.delayA->cursor();
        const DLDelay::Cursor cursorB = voice.delayB->cursor();
        args.bufferA = pointerBits(cursorA.buffer);
        args.diffA = pointerBits(cursorA.diff);
        args.bufferB = pointerBits(cursorB.buffer);
        args.diffB = pointerBits(cursorB.diff);
        const DLDelay::Position start = voice.delayA->position();
        args.length = start.length;
        args.writeIndex = start.writeIndex;
        args.prevIndex = start.prevIndex;
    }
}

bool FastLoopState::renderScalarFrame(VoiceState& voice, const RunStreams& run, float pitchCorrection,
                                      float feedbackLevel, x87::ControlWord word)
{
    if (std::bit_cast<std::uint32_t>(pitchCorrection) != pitchCorrectionBits || !kernels.proven(word)) {
        return false;
    }
    // Delays holding still step on within the steady reach, found as the
    // general loop finds it (its tests are exact at any rounding).
    const bool holds = std::bit_cast<std::uint32_t>(run.mod2[0]) == stepA.delayBits &&
                       std::bit_cast<std::uint32_t>(run.mod1[0]) == stepB.delayBits;
    if (holds && steadyReach == 0) {
        const DLDelay::Position at{args.length, args.writeIndex, args.prevIndex};
        steadyReach = ::steadyReach(stepA, stepB, *voice.delayA, *voice.delayB, at);
    }
    return holds && steadyReach != 0 ? renderSteadyScalarFrame(*this, voice, run, feedbackLevel)
                                     : renderLocatedScalarFrame(*this, voice, run, pitchCorrection, feedbackLevel);
}

void FastLoopState::render(VoiceState& voice, const RunStreams& run, std::int32_t frames, float pitchCorrection,
                           float feedbackLevel, float twoFs)
{
    DLDelay& lineA = *voice.delayA;
    DLDelay& lineB = *voice.delayB;
    // Reading modulation samples ahead needs an output that does not overwrite
    // them first; the first frame of a run reads its own before it writes.
    const bool readsAhead = frames == 1 || (!overwrittenAhead(run.out, run.mod1, frames) &&
                                            !overwrittenAhead(run.out, run.mod2, frames));
    const std::int32_t ahead = readsAhead ? kLocateAhead : 1;

    // delayB's time also depends on "Pitch Correction", which an event may have changed.
    const auto correctionBits = std::bit_cast<std::uint32_t>(pitchCorrection);
    if (correctionBits != pitchCorrectionBits) {
        pitchCorrectionBits = correctionBits;
        stepB.stop();
        steadyReach = 0;
    }

    // The kernel's inputs for the run, beside those bound at open: "Feedback
    // Level". Where the lines write (both have one length and are written in
    // lockstep) the record keeps from the last run, which the lines heard at its
    // end: nothing else moves them. Reading it back from the lines would mean
    // loading over the stores just made there.
    FrameKernelArgs& k = args;
    k.level = feedbackLevel;

    std::int32_t first = 0;
    bool kernelStopped = false;  // the kernel stopped before frame `first` in steady frames
    while (first < frames) {
        const DLDelay::Position at{k.length, k.writeIndex, k.prevIndex};
        const std::int32_t steady =
            readsAhead && !kernelStopped ? steadyFrames(*this, lineA, lineB, run.mod1, run.mod2, first, frames, at) : 0;
        if (steady > 0) {
            k.pointA = 0;
            k.pointB = 0;
            k.indexA = stepA.index + 1;
            k.fractionA = stepA.fraction;
            k.indexB = stepB.index + 1;
            k.fractionB = stepB.fraction;
            k.pipelined = steady >= kPipelinedRun && clearOfFramesInFlight(k.indexA, at) &&
                          clearOfFramesInFlight(k.indexB, at);
            const auto done = static_cast<std::uint32_t>(
                renderKernelFrames(*this, k, run, first, static_cast<std::uint32_t>(steady)));
            steadyReach -= done;
            stepOn(stepA, done, steadyReach, at.length);
            stepOn(stepB, done, steadyReach, at.length);
            first += static_cast<std::int32_t>(done);
            kernelStopped = done < static_cast<std::uint32_t>(steady);
            continue;
        }

        // A frame the kernel stopped before goes through the locating pass alone. Located
        // reads are decided afresh before the next steady frames.
        const std::int32_t count = kernelStopped ? 1 : std::min(ahead, frames - first);
        kernelStopped = false;
        steadyReach = 0;
        renderLocated(*this, voice, k, run, pitchCorrection, twoFs, first, count);
        first += count;
    }
    handPositionOn(voice, k);
}
