// What the fast loop keeps from one run to the next, so that the first frames
// of a run are as fast as the rest.
#pragma once

#include <cstdint>

#include "FrameKernel.h"

// A line's read point while its delay holds still: the position of the read
// then moves one sample per frame, and while it stays inside one binade of the
// float and clear of both ends of the line, its fraction does not change.
struct ReadStep {
    std::uint32_t delayBits = 0;  // the modulation sample, and for delayB "Pitch Correction", of the last frame
    std::uint32_t writeIndex = 0;  // where that frame wrote
    std::int32_t index = 0;        // where it read
    float fraction = 0.0f;
    bool steps = false;  // a next frame with the same delay reads at index + 1 with the same fraction
    // False for a point just located: `steps` is judged only when a frame with
    // the same delay follows, which under modulation is seldom.
    bool judged = true;

    void stop()
    {
        steps = false;
        judged = true;
    }
};

struct FastLoopState {
    FastLoopState();
    // Forgets every read point, as for a fresh instance, and gives the kernel the
    // arrays and position of both lines (one length, written in lockstep); the
    // voice's state in `kernel` stays for its owner to set.
    void restart(const DLDelay& a, const DLDelay& b);
    ReadStep lineA;
    ReadStep lineB;
    std::uint32_t pitchCorrectionBits = 0;
    // How many frames from the next one on both lines may step with no check in
    // the frame while their delays hold still; 0 when not known. Kept across runs,
    // so that a short run finds it without judging the read points again.
    std::uint32_t steadyReach = 0;
    // The kernel's arguments and constants, set up once; the voice's state goes
    // in at the start of a run and comes back at its end.
    FrameKernelArgs kernel;
    // This CPU runs the SSE2 locating pass (LocatePass.h).
    bool locatesFrames;
};
