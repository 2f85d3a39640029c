/*
 * Checks how the sample rate decides whether the voice sounds: ordinary rates down to 1 Hz must
 * give finite, non-zero output, unusable ones exact silence, and a rate sent after open must
 * change nothing. Every rate gets a fresh rig, because the rate is taken at open.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Checks.h"

namespace validate {

namespace {

std::string rateText(float rate)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.9g Hz", static_cast<double>(rate));
    return text;
}

}  // namespace

Outcome checkSoundingRates(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    // 1 Hz is the lowest rate that must sound; the next check places 0.999 Hz on the silent side.
    for (float rate : {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f, 384000.0f,
                       768000.0f, 1234.5678f, 1.0f}) {
        Rig rig(context.library, {rate});
        rig.open();
        const std::vector<float> out = rig.render(inputs, evenBlocks(framesFor(0.25, rate, 4096), 512));
        require(allFinite(out), "at " + rateText(rate) + " the output is not finite");
        require(anyNonZero(out), "at " + rateText(rate) + " the voice stays silent");
    }
    return pass();
}

Outcome checkSilentRates(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // NaN fails every ordered comparison and positive infinity passes any lower bound, so each
    // tests more than a plain minimum would.
    for (float rate : {0.0f, -0.0f, -1.0f, 0.5f, 0.999f, std::numeric_limits<float>::denorm_min(),
                       std::numeric_limits<float>::quiet_NaN(), inf, -inf, -44100.0f}) {
        Rig rig(context.library, {rate});
        rig.open();
        const std::vector<float> out = rig.render(inputs, evenBlocks(4096, 512));
        require(allZero(out), "at " + rateText(rate) + " the output is not silence");
    }
    return pass();
}

Outcome checkRateAfterOpen(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    const std::size_t frames = 8192;
    const std::vector<float> expected = referenceRender(context.library, inputs, frames);
    Rig rig(context.library);
    rig.open();
    // Half the frames come before the rate request and half after, 4096 each, and the joined
    // output must equal one undisturbed render.
    std::vector<float> out = rig.render(inputs, evenBlocks(frames / 2, 512));
    rig.host().setSampleRate(8000.0f);
    rig.setSetting(kHpCutoff, 3.4375f);  // recomputes the high-pass at the open-time rate
    const std::vector<float> rest = rig.render(inputs, evenBlocks(frames / 2, 512));
    out.insert(out.end(), rest.begin(), rest.end());
    require(sameBits(expected, out), "a rate request after open changed the sound: " + differenceText(expected, out));
    return pass();
}

}  // namespace validate
