#include "Decimator.h"

#include <algorithm>

namespace instrument {

Decimator::Decimator(const Oversampling& oversampling) : setup(oversampling)
{
    if (setup.factor > 1) {
        table = design::designFilter(setup.factor, setup.delayFrames);
    }
}

void Decimator::clear()
{
    history.fill(0.0f);
    write = 0;
}

void Decimator::process(const float* in, float* out, std::uint32_t frames)
{
    if (setup.factor == 1) {
        std::copy_n(in, frames, out);
        return;
    }
    const std::uint32_t n = setup.taps();
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Host frame f is the voice's frame f * M: the output follows its first input,
        // the group's others wait in the history for the next one.
        take(*in++);
        // history[write .. write + n) holds the inputs oldest first; the filter is symmetric.
        const float* window = history.data() + write;
        double sum = 0.0;
        for (std::uint32_t j = 0; j < n; ++j) {
            sum += table[j] * static_cast<double>(window[j]);
        }
        out[f] = static_cast<float>(sum);
        for (std::uint32_t k = 1; k < setup.factor; ++k) {
            take(*in++);
        }
    }
}

void Decimator::take(float x)
{
    const std::uint32_t n = setup.taps();
    history[write] = x;
    history[write + n] = x;
    write = write + 1 == n ? 0 : write + 1;
}

}  // namespace instrument
