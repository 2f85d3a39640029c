// Both lines' read points for a block of frames at once, for the fast loop:
// what DLDelay::locate finds frame by frame, computed in SSE2 doubles so that
// the frames overlap instead of waiting on x87 narrowings one after another,
// two frames at a time, or four where the CPU has AVX and FMA.
// The bits are locate's when the loop's x87 word has 53- or 64-bit precision
// (LocatePass.cpp says why); at 24 bits the loop locates frame by frame.
#pragma once

#include <cstdint>

#include "DLDelay.h"

struct LocateFrames {
    const float* mod1;  // delayB's delay is mod1 × 10 − correction seconds
    const float* mod2;  // delayA's is mod2 × 10
    float correction;   // "Pitch Correction"
    std::uint32_t length;
    std::uint32_t writeIndex;  // the first frame's; on return the last located frame's
    DLDelay::Delay a;          // each line's as it stands; on return after the last located frame
    DLDelay::Delay b;
    DLDelay::ReadPoint* pointA;  // one per frame
    DLDelay::ReadPoint* pointB;
    std::int32_t clearance;      // how far behind its frame's write a read is clear of it
    std::int32_t unfinished;     // on return: not 0 when points are left for DLDelay::pointAt
    bool clearOfFlight;          // on return: every point found lies `clearance` or more behind
};

// [voice construction, any thread] True when this CPU runs the pass (SSE2);
// every x86-64 CPU does.
bool canLocateFrames();

// The pass's two forms: two frames at a time in SSE2 (the definition), and
// four at a time in AVX with FMA, on CPUs where cpuHasFma() holds. Every
// operation of the pass is exact, so both find the same bits.
enum class LocateForm { Pairs, Quads };

// [voice loop; called by the fast loop inside processSamples, on the host's
// processing thread, under the loop's control word at 53- or 64-bit
// precision, only where canLocateFrames() holds; `frames` belongs to the call]
// Locates up to `count` frames from the first on, in `form`, and answers how many: it
// stops before a frame it cannot locate exactly (LocatePass.cpp), for locate()
// to take. A point whose position needs the wrap comes back as index −1 with
// the frame's delay in samples as its fraction, for DLDelay::pointAt. Leaves
// the thread's MXCSR as it found it.
std::int32_t locateFrames(LocateFrames& frames, std::int32_t count, LocateForm form);
// The pass's constants: they follow from the lines' rates, longest delays and
// length, the clearance and "Pitch Correction" alone, so that a caller who
// locates often with those unchanged keeps them instead of letting every call
// derive them again. Opaque: the pass's own layout, at the first 16-byte
// boundary in `bytes` (a 32-bit host's heap aligns to 8 bytes only).
struct LocateConstants {
    unsigned char bytes[192 + 15];
};

// [any thread, SSE2 CPUs] The constants for frames as `frames` describes
// them: its lines' rates, longest delays and length, its clearance and correction.
void prepareLocate(const LocateFrames& frames, LocateConstants& constants);

// [as locateFrames, and under an MXCSR that masks every exception, keeps
// denormals and rounds to nearest or toward zero, which the caller puts back
// after, with any flag raised; `constants` prepared for `frames`] locateFrames
// without its own reading and switching of the MXCSR and its constants.
std::int32_t locateFramesUnderWord(LocateFrames& frames, std::int32_t count, LocateForm form,
                                   const LocateConstants& constants);
