// DLDelay: a circular delay line of float samples whose delay, given in seconds,
// may change at every sample. Beside the samples it keeps, for each stored
// sample, the older sample minus the newer one, so that a read is one
// multiply-add: buffer[i] + f * diff[i] moves from the older sample away from the
// newer one. A tick reads before it writes, so a delay of 0 samples returns the
// oldest sample and 1 sample returns the previous input.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "x87.h"

// The line's table of virtual operations (destructor, tick, allocate, in that
// order) is part of its defined object layout, so the three stay virtual; nothing
// derives from the line, and `final` lets every call bind directly.
class DLDelay final {
public:
    // [voice open] Sizes the line for maxSeconds at fs and zero-fills it.
    // Throws std::bad_alloc when the arrays cannot be created.
    DLDelay(float maxSeconds, float fs);
    virtual ~DLDelay();
    DLDelay(const DLDelay&) = delete;
    DLDelay& operator=(const DLDelay&) = delete;

    // [voice loop, rounding toward zero] One step: reads the sample `delay`
    // seconds back into *output, then stores `input`. Needs length() >= 1.
    virtual void tick(float input, float delay, float* output);
    // What the voice's loop keeps in registers for a run of frames: where the
    // line writes, and its arrays with maxDelay's bits for the range test of a
    // read position. Lines of one length ticked in lockstep share a Position.
    struct Position {
        std::uint32_t length;
        std::uint32_t writeIndex;
        std::uint32_t prevIndex;
    };
    struct Cursor {
        float* buffer;
        float* diff;
        std::uint32_t maxDelayBits;
    };
    // [voice loop] Taken before a run of steps; setPosition() puts it back after.
    Position position() const { return {length, writeIndex, prevIndex}; }
    Cursor cursor() const;
    void setPosition(const Position& position);
    // Where a tick reads: the index and the fraction.
    struct ReadPoint {
        std::int32_t index;
        float fraction;
    };
    // tick in parts without its advance, inlined into the voice's loop. locate()
    // takes the delay (a float value on the x87 stack) and finds where to read;
    // readAt() answers the sample there; write() stores the input. A tick is a
    // locate, a read, then a write; locate depends on nothing but the delay and
    // the position, so the loop may locate a few frames ahead.
    ReadPoint locate(const Cursor& cursor, const Position& position, long double delay);
    // Where locate() reads once the delay in samples is known: at writeIndex − samples.
    ReadPoint pointAt(const Cursor& cursor, const Position& position, float samples) const;
    static long double readAt(const Cursor& cursor, ReadPoint point);
    static void write(const Cursor& cursor, const Position& position, long double input);
    // The advance of writeIndex and prevIndex that ends every tick.
    static void advance(Position& position);
    // What locate() keeps from one frame to the next and the constants it
    // reads, for a pass that locates many frames at once; setDelayState() puts the
    // first two back.
    struct Delay {
        float lastDelay;
        float delaySamples;
        float fs;
        float maxDelay;
    };
    Delay delay() const { return {lastDelay, delaySamples, fs, maxDelay}; }
    void setDelayState(const Delay& delay);

    // The state, read by the voice and its tests.
    std::uint32_t size() const { return length; }
    float maxDelaySamples() const { return maxDelay; }
    float currentDelaySamples() const { return delaySamples; }
    float lastDelaySeconds() const { return lastDelay; }
    std::uint32_t nextWrite() const { return writeIndex; }
    std::uint32_t lastWrite() const { return prevIndex; }
    const float* samples() const { return buffer; }
    const float* differences() const { return diff; }

    // Longest line made: each array takes at most 1 GiB, which a 32-bit host
    // process could not hold twice over anyway; longer lines count as unallocatable.
    static constexpr std::uint32_t kMaxLength = 1u << 28;

private:
    virtual void allocate();
    void release();
    // A delay argument other than the last one: the delay in samples, limited
    // above. Inline: a call out of the loop would spill the x87 stack.
    void setDelay(float delay);
    // The read position brought into [0, length) when the single wrap left it outside.
    float reducePosition(float p) const;
    // A read position outside [+0, maxDelay]: the single wrap, then reducePosition
    // for what the wrap cannot bring inside.
    long double wrapPosition(long double p) const;
    // The index truncated from a wrapped position, held inside the arrays whatever
    // the rounding in force.
    std::int32_t holdIndex(std::int32_t i) const;
    // The read point of a position outside [+0, maxDelay].
    ReadPoint wrappedPoint(long double p) const;

    float* buffer = nullptr;
    float* diff = nullptr;
    std::uint32_t length = 0;
    float lengthF = 0.0f;
    float lastInput = 0.0f;
    float lastDelay = 1.0f;
    float maxDelay = 0.0f;
    float delaySamples = 0.0f;
    float maxSeconds;
    float fs;
    std::uint32_t writeIndex = 0;
    std::uint32_t prevIndex = 0;
};

inline DLDelay::Cursor DLDelay::cursor() const
{
    return {buffer, diff, std::bit_cast<std::uint32_t>(maxDelay)};
}

inline void DLDelay::setPosition(const Position& position)
{
    writeIndex = position.writeIndex;
    prevIndex = position.prevIndex;
    lastInput = buffer[prevIndex];
}

inline void DLDelay::setDelayState(const Delay& d)
{
    lastDelay = d.lastDelay;
    delaySamples = d.delaySamples;
}

inline void DLDelay::setDelay(float delay)
{
    lastDelay = delay;
    delaySamples = x87::narrow(static_cast<long double>(delay) * fs);
    if (x87::loadFloat(delaySamples) > x87::loadFloat(maxDelay)) {
        delaySamples = maxDelay;
    }
}

inline DLDelay::ReadPoint DLDelay::locate(const Cursor& c, const Position& at, long double delay)
{
    // The ordered test: a NaN on either side and +0 against -0 count as equal.
    if (std::islessgreater(delay, static_cast<long double>(lastDelay))) [[unlikely]] {
        setDelay(static_cast<float>(delay));
    }
    return pointAt(c, at, delaySamples);
}

inline DLDelay::ReadPoint DLDelay::pointAt(const Cursor& c, const Position& at, float samples) const
{
    // writeIndex is below kMaxLength, so its conversion as a signed 32-bit integer
    // is exact, and the x87 loads it straight from memory.
    std::uint32_t bits;
    long double p = x87::roundToFloat(
        static_cast<long double>(static_cast<std::int32_t>(at.writeIndex)) - x87::loadFloat(samples), bits);
    long double whole;
    // A float from +0 to maxDelay has bits from 0 to maxDelay's, compared unsigned:
    // such a position needs no wrap and truncates to an index inside the arrays.
    if (bits > c.maxDelayBits) [[unlikely]] {
        return wrappedPoint(p);
    }
    const std::int32_t i = x87::toInt32(p, whole);
    return {i, static_cast<float>(x87::roundToFloat(p - whole))};
}

inline DLDelay::ReadPoint DLDelay::wrappedPoint(long double p) const
{
    p = wrapPosition(p);
    const std::int32_t i = holdIndex(x87::toInt32(p));
    return {i, static_cast<float>(x87::roundToFloat(p - static_cast<long double>(i)))};
}

inline long double DLDelay::readAt(const Cursor& c, ReadPoint point)
{
    return x87::roundToFloat(c.buffer[point.index] + x87::loadFloat(point.fraction) * c.diff[point.index]);
}

inline void DLDelay::write(const Cursor& c, const Position& at, long double input)
{
    // lastInput is buffer[prevIndex] between ticks; the loop reads it there and
    // setPosition() writes it back once.
    x87::storeFloat(c.diff[at.prevIndex], static_cast<long double>(c.buffer[at.prevIndex]) - input);
    c.buffer[at.writeIndex] = static_cast<float>(input);
}

inline void DLDelay::advance(Position& at)
{
    at.prevIndex = at.writeIndex;
    at.writeIndex = at.writeIndex + 1u == at.length ? 0u : at.writeIndex + 1u;
}
