// The voice's fast loop: the frames of the reference loop (ModuleProcess.cpp),
// bit for bit, scheduled so that a frame waits on as little as it can. Reads
// are located a block of frames ahead of the frames that use them; while a
// line's delay holds still, a read is a step from the last one instead of a
// new conversion; the filter sections and the feedback stay in locals for the
// run.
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

// The step state of a point `line` has just located. The position was inside
// [0, maxDelay], not wrapped, exactly when delaySamples lies in
// (writeIndex − index − 2, writeIndex − index]; for an index from 1 to
// length − 3 a wrapped position cannot meet that.
ReadStep recordStep(std::uint32_t delayBits, const DLDelay& line, const DLDelay::Position& at, DLDelay::ReadPoint point)
{
    const long double back = static_cast<long double>(static_cast<std::int64_t>(at.writeIndex) - point.index);
    const long double d = line.currentDelaySamples();
    const bool inside = d <= back && d > back - 2.0L;
    return {delayBits, at.writeIndex, point.index, point.fraction,
            inside && stepsOn(point.index, at.length)};
}

// The read point of one frame: a step from the last frame's when its delay
// holds still and the step is exact, else located afresh from `time()`.
template <class Time>
DLDelay::ReadPoint readPoint(ReadStep& step, std::uint32_t delayBits, DLDelay& line, const DLDelay::Cursor& cursor,
                             const DLDelay::Position& at, Time time)
{
    if (delayBits == step.delayBits && step.steps && at.writeIndex == step.writeIndex + 1) [[likely]] {
        step.writeIndex = at.writeIndex;
        step.index += 1;
        step.steps = stepsOn(step.index, at.length);
        return {step.index, step.fraction};
    }
    const DLDelay::ReadPoint point = line.locate(cursor, at, time());
    step = recordStep(delayBits, line, at, point);
    return point;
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

    // delayB's time also depends on "Pitch Correction", which an event may have changed.
    const auto correctionBits = std::bit_cast<std::uint32_t>(pitchCorrection);
    if (correctionBits != fastLoop.pitchCorrectionBits) {
        fastLoop.pitchCorrectionBits = correctionBits;
        fastLoop.lineB.steps = false;
    }
    ReadStep stepA = fastLoop.lineA;
    ReadStep stepB = fastLoop.lineB;
    FilterSection low = lowPass;
    FilterSection high = highPass;
    float fed = feedback;
    float lastCutoff = lastLpCutoff;
    const float level = feedbackLevel;
    const float correction = pitchCorrection;

    // Every value below that holds a float stays on the x87 stack: each narrowing
    // is one store and reload, and none goes through an SSE register.
    for (std::int32_t first = 0; first < sampleFrames; first += ahead) {
        const std::int32_t count = std::min(ahead, sampleFrames - first);

        DLDelay::Position located = at;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t n = first + k;
            pointA[k] = readPoint(stepA, std::bit_cast<std::uint32_t>(mod2[n]), lineA, cursorA, located,
                                  [&] { return roundToFloat(loadFloat(mod2[n]) * kLineSeconds); });
            pointB[k] = readPoint(stepB, std::bit_cast<std::uint32_t>(mod1[n]), lineB, cursorB, located, [&] {
                return roundToFloat(loadFloat(mod1[n]) * kLineSeconds - loadFloat(correction));
            });
            DLDelay::advance(located);
        }

        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t n = first + k;
            // All inputs are read before the output is written: a buffer may serve as both.
            // A sample that is not finite counts as silence.
            const float airSample = air[n];
            const long double airIn = std::isfinite(airSample) ? loadFloat(airSample) : 0.0L;
            const float lpCutoff = cutoff[n];

            if (std::islessgreater(lpCutoff, lastCutoff) && std::isfinite(lpCutoff)) [[unlikely]] {
                ::setLowPass(low, narrow(static_cast<long double>(lpCutoff) * kCutoffScale), twoFs);
                lastCutoff = lpCutoff;
            }

            // Both lines read before either writes; the reads lean on nothing of
            // this frame, so the two chains that follow them can overlap.
            const long double fedIn = loadFloat(fed);
            const long double t = DLDelay::readAt(cursorA, pointA[k]);
            const long double s = DLDelay::readAt(cursorB, pointB[k]);
            DLDelay::write(cursorA, at, roundToFloat(airIn * kLineSeconds - fedIn));

            const long double cube = roundToFloat(t * t * t);
            const long double shaped = clamp(cube, -1.0f, 1.0f);
            DLDelay::write(cursorB, at, roundToFloat(shaped + fedIn));

            // w is the low-pass result rounded to float, which the section has
            // just rounded the same way for its y1.
            long double w;
            filterTick(low, s, w);
            const long double z = filterTick(high, -w);
            x87::storeFloat(fed, z * loadFloat(level));
            x87::storeFloat(out[n], kOutputGain * w);
            DLDelay::advance(at);
        }
    }
    lineA.park(at);
    lineB.park(at);
    fastLoop.lineA = stepA;
    fastLoop.lineB = stepB;
    lowPass = low;
    highPass = high;
    feedback = fed;
    lastLpCutoff = lastCutoff;
}
