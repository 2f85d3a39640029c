// First-order filter sections and the clamp of the voice. Each section is the
// bilinear transform of an analogue one-pole with angular cutoff w = 2π·cutoff,
// not pre-warped, and K = 2·fs:
//   y = b0·x + b1·x1 + a1·y1   (a1 is the pole itself and is added)
// Every value named here is a float; the sums inside a tick run at the x87's
// extended precision and are rounded only where the code says so.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "x87.h"

struct FilterSection {
    float b0;
    float b1;
    float a1;
    float x1;  // previous input
    float y1;  // previous output, rounded to float
};

// The float nearest 2π.
inline constexpr float kTwoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDB});
// Added first and removed last in every tick: contributions far below its last
// place at the working precision vanish from the result instead of lingering.
inline constexpr float kDenormalGuard = std::bit_cast<float>(std::uint32_t{0x219392EF});

// Low-pass: b0 = b1 = w / (K + w), a1 = (K − w) / (K + w). Writes b0, b1, a1 only.
void setLowPass(FilterSection& section, float cutoff, float twoFs);
// High-pass: b0 = K / (K + w), b1 = −b0, a1 = (K − w) / (K + w). Writes b0, b1, a1 only.
void setHighPass(FilterSection& section, float cutoff, float twoFs);

// One sample through the section; updates x1 and y1, answers y unrounded and
// sets `stored` to y1, the float it rounded y to. x holds a float value.
inline long double filterTick(FilterSection& s, long double x, long double& stored)
{
    const long double p = x87::roundToFloat(x87::loadFloat(s.b1) * s.x1);
    s.x1 = static_cast<float>(x);
    const long double y =
        (((x87::loadFloat(s.b0) * x + kDenormalGuard) + p) + x87::loadFloat(s.a1) * s.y1) - kDenormalGuard;
    stored = x87::roundToFloat(y);
    s.y1 = static_cast<float>(stored);
    return y;
}

inline long double filterTick(FilterSection& s, long double x)
{
    long double stored;
    return filterTick(s, x, stored);
}

// Limits x to [lo, hi] without a comparison: ((|x − lo| + lo + hi) − |x − hi|) / 2,
// each distance rounded to double and then to float. x holds a float value.
inline long double clamp(long double x, float lo, float hi)
{
    const auto distance = [x](float to) { return x87::roundToFloat(std::fabs(x87::roundToDouble(x - to))); };
    const long double a = distance(lo);
    const long double b = distance(hi);
    return (((a + lo) + hi) - b) * 0.5L;
}
