// The voice's fast loop: the frames of the reference loop (ModuleProcess.cpp),
// bit for bit, scheduled so that a frame waits on as little as it can.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Module.h"
#include "VoiceConstants.h"

using x87::narrow;

namespace {

// The loop locates both lines' reads for up to this many frames ahead of the
// frames it renders, which shortens what each frame waits for.
constexpr std::int32_t kLocateAhead = 32;

// A modulation stream read ahead must not be one the output overwrites first:
// true when the output shares memory with it other than sample for sample.
bool overwrittenAhead(const float* out, const float* in, std::int32_t frames)
{
    const auto o = reinterpret_cast<std::uintptr_t>(out);
    const auto i = reinterpret_cast<std::uintptr_t>(in);
    const auto bytes = static_cast<std::uintptr_t>(frames) * sizeof(float);
    return o != i && o < i + bytes && i < o + bytes;
}

}  // namespace

void Module::renderFast(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    using x87::loadFloat;
    using x87::roundToFloat;
    const float* air = airInBuffer + bufferOffset;
    const float* mod1 = modulation1Buffer + bufferOffset;
    const float* mod2 = modulation2Buffer + bufferOffset;
    const float* cutoff = lpCutoffBuffer + bufferOffset;
    float* out = outputBuffer + bufferOffset;
    DLDelay& lineA = *delayA;
    DLDelay& lineB = *delayB;
    const DLDelay::Cursor cursorA = lineA.cursor();
    const DLDelay::Cursor cursorB = lineB.cursor();
    // Both lines have one length (one rate, one duration) and are ticked only
    // here, together: they write at the same place in every frame.
    DLDelay::Position at = lineA.position();
    const std::int32_t ahead = overwrittenAhead(out, mod1, sampleFrames) || overwrittenAhead(out, mod2, sampleFrames)
                                   ? 1
                                   : kLocateAhead;
    DLDelay::ReadPoint pointA[kLocateAhead];
    DLDelay::ReadPoint pointB[kLocateAhead];

    // Every value below that holds a float stays on the x87 stack: each narrowing
    // is one store and reload, and none goes through an SSE register.
    for (std::int32_t first = 0; first < sampleFrames; first += ahead) {
        const std::int32_t count = std::min(ahead, sampleFrames - first);

        DLDelay::Position located = at;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t n = first + k;
            const long double timeA = roundToFloat(loadFloat(mod2[n]) * kLineSeconds);
            pointA[k] = lineA.locate(cursorA, located, timeA);
            const long double timeB = roundToFloat(loadFloat(mod1[n]) * kLineSeconds - loadFloat(pitchCorrection));
            pointB[k] = lineB.locate(cursorB, located, timeB);
            DLDelay::advance(located);
        }

        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t n = first + k;
            // All inputs are read before the output is written: a buffer may serve as both.
            // A sample that is not finite counts as silence: one NaN or infinity
            // entering a line would stay in the loop for good.
            const float airSample = air[n];
            const long double airIn = std::isfinite(airSample) ? loadFloat(airSample) : 0.0L;
            const float lpCutoff = cutoff[n];

            // Ordered test: a NaN never updates, and +0 equals -0. An infinite
            // cutoff would make the coefficients NaN, so it changes nothing either.
            if (std::islessgreater(lpCutoff, lastLpCutoff) && std::isfinite(lpCutoff)) [[unlikely]] {
                setLowPass(narrow(static_cast<long double>(lpCutoff) * kCutoffScale));
                lastLpCutoff = lpCutoff;
            }

            // Both lines read before either writes; the reads lean on nothing of
            // this frame, so the two chains that follow them can overlap.
            const long double fed = loadFloat(feedback);
            const long double t = DLDelay::readAt(cursorA, pointA[k]);
            const long double s = DLDelay::readAt(cursorB, pointB[k]);
            DLDelay::write(cursorA, at, roundToFloat(airIn * kLineSeconds - fed));

            const long double cube = roundToFloat(t * t * t);
            const long double shaped = clamp(cube, -1.0f, 1.0f);
            DLDelay::write(cursorB, at, roundToFloat(shaped + fed));

            // w is the low-pass result rounded to float, which the section has
            // just rounded the same way for its y1.
            long double w;
            lowPassTick(s, w);
            const long double z = highPassTick(-w);
            x87::storeFloat(feedback, z * loadFloat(feedbackLevel));
            x87::storeFloat(out[n], kOutputGain * w);
            DLDelay::advance(at);
        }
    }
    lineA.park(at);
    lineB.park(at);
}
