#include "FilterSection.h"

#include "x87.h"

using x87::narrow;

namespace {

struct Warp {
    float w;  // 2π·cutoff
    float n;  // 1 / (w + K)
};

Warp warp(float cutoff, float twoFs)
{
    const float w = narrow(static_cast<long double>(kTwoPi) * cutoff);
    const float n = narrow(1.0L / (static_cast<long double>(w) + twoFs));
    return {w, n};
}

float pole(Warp v, float twoFs)
{
    return narrow((static_cast<long double>(twoFs) - v.w) * v.n);
}

}  // namespace

void setLowPass(FilterSection& section, float cutoff, float twoFs)
{
    const Warp v = warp(cutoff, twoFs);
    section.b0 = narrow(static_cast<long double>(v.w) * v.n);
    section.b1 = section.b0;
    section.a1 = pole(v, twoFs);
}

void setHighPass(FilterSection& section, float cutoff, float twoFs)
{
    const Warp v = warp(cutoff, twoFs);
    const long double gain = static_cast<long double>(twoFs) * v.n;
    section.b0 = narrow(gain);
    section.b1 = narrow(-gain);
    section.a1 = pole(v, twoFs);
}
