// What the voice carries from one frame to the next and from block to block:
// its two delay lines, its two filter sections, the feedback sample and the
// last "LP Cutoff" sample taken. The Module owns it, and the lines in it; the
// reference loop steps it frame by frame, and the fast loop's kernel steps the
// same record in place (module/fastloop/FrameKernelLayout.h gives the offsets
// it reads, FrameKernel.h checks them).
#pragma once

#include "DLDelay.h"
#include "FilterSection.h"

struct VoiceState {
    FilterSection lowPass{};   // its output is the sound
    FilterSection highPass{};  // on the negated low-pass, back into the lines
    float feedback = 0.0f;     // the next frame's feedback sample
    float lastLpCutoff = 0.0f; // the "LP Cutoff" sample the low-pass was last set from
    DLDelay* delayA = nullptr; // "Air In" in, the jet; owned by the Module
    DLDelay* delayB = nullptr; // the shaped signal in, the bore; owned by the Module
};
