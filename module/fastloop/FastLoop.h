// The voice's fast loop (FastLoop.cpp), and what it keeps from one run to the
// next so that the first frames of a run are as fast as the rest.
#pragma once

#include <cstdint>

#include "FrameKernel.h"
#include "LocatePass.h"
#include "ScalarKernel.h"
#include "VoiceState.h"

// A line's read point while its delay holds still: the position of the read
// then moves one sample per frame, and while it stays inside one binade of the
// float and clear of both ends of the line, its fraction does not change.
struct ReadStep {
    std::uint32_t delayBits = 0;  // the modulation sample, and for delayB "Pitch Correction", of the last frame
    std::uint32_t writeIndex = 0;  // where that frame wrote
    std::int32_t index = 0;        // where it read
    float fraction = 0.0f;
    bool steps = false;  // a next frame with the same delay reads at index + 1 with the same fraction
    // False for a point just located: `steps` is decided only when a frame with
    // the same delay follows, which under modulation is seldom.
    bool decided = true;

    void stop()
    {
        steps = false;
        decided = true;
    }
};

// The streams of one run, from its first frame.
struct RunStreams {
    const float* air;
    const float* mod1;
    const float* mod2;
    const float* cutoff;
    float* out;
};

// The fast loop: the reference loop's frames, bit for bit, scheduled so that a
// frame waits on as little as it can. It steps the voice's state it is given
// and keeps only what makes the next run fast: where each line read last.
struct FastLoopState {
    FastLoopState();
    // [voice open; called by Module::open on the host's opening thread, after
    // the lines are made and before any block] Forgets every read point, as for
    // a fresh instance, and binds the kernel's record to `voice` and its lines.
    void restart(VoiceState& voice);
    // [voice loop; called by Module::renderFast inside processSamples, on the
    // host's processing thread, under the loop's control word; opened, both
    // lines present] Renders `frames` frames (at least one) of `run` on
    // `voice`, with the settings as they stand for the run.
    void render(VoiceState& voice, const RunStreams& run, std::int32_t frames, float pitchCorrection,
                float feedbackLevel, float twoFs);

    // [voice loop; called by Module::processSamples on the host's processing
    // thread, opened, both lines present, under the word the call ends with,
    // `word`, not the loop's] One frame in the scalar kernel, whose gate proved the
    // state at the last call, settings unchanged: its reads stepping on from
    // the last frame's within the steady reach, or located by the pass. The
    // general loop's steps for it, none of them rounding on the x87. False,
    // with nothing rendered, for any frame that would need the x87.
    bool renderScalarFrame(VoiceState& voice, const RunStreams& run, float pitchCorrection, float feedbackLevel,
                           x87::ControlWord word);

    ReadStep stepA;  // delayA's last read
    ReadStep stepB;
    std::uint32_t pitchCorrectionBits = 0;
    // How many frames from the next one on both lines may step with no check in
    // the frame while their delays hold still; 0 when not known. Kept across runs,
    // so that a short run finds it without deciding on the read points again.
    std::uint32_t steadyReach = 0;
    // This CPU runs the SSE2 locating pass (LocatePass.h), the fastest form it
    // runs, and the form the instance takes.
    bool locatesFrames;
    LocateForm fastestLocateForm;
    LocateForm locateForm;
    // The pass's constants for one-frame calls (renderScalarFrame), kept from
    // one to the next while "Pitch Correction" holds: ready, and for which.
    LocateConstants locateConstants;
    std::uint32_t locateConstantsBits = 0;
    bool locateConstantsReady = false;
    // Which kernel renders a call's frames.
    ScalarGate kernels;
    // The kernel's record: what holds from open on (the voice's state, the
    // lines' arrays and length) is bound once; a call sets the rest.
    FrameKernelArgs args;
};
