#include "FilterSection.h"

#include "x87.h"

using x87::narrow;

namespace {

// The two terms both sections share: the angular cutoff, used as it is, and the
// reciprocal of the transform's denominator.
struct BilinearTerms {
    float w;  // 2π·cutoff
    float n;  // 1 / (w + K)
};

BilinearTerms bilinearTerms(float cutoff, float twoFs)
{
    const float w = narrow(static_cast<long double>(kTwoPi) * cutoff);
    const float n = narrow(1.0L / (static_cast<long double>(w) + twoFs));
    return {w, n};
}

float pole(BilinearTerms v, float twoFs)
{
    return narrow((static_cast<long double>(twoFs) - v.w) * v.n);
}

}  // namespace

void setLowPass(FilterSection& section, float cutoff, float twoFs)
{
    const BilinearTerms v = bilinearTerms(cutoff, twoFs);
    section.b0 = narrow(static_cast<long double>(v.w) * v.n);
    section.b1 = section.b0;
    section.a1 = pole(v, twoFs);
}

void setHighPass(FilterSection& section, float cutoff, float twoFs)
{
    const BilinearTerms v = bilinearTerms(cutoff, twoFs);
    const long double gain = static_cast<long double>(twoFs) * v.n;
    section.b0 = narrow(gain);
    section.b1 = narrow(-gain);
    section.a1 = pole(v, twoFs);
}
