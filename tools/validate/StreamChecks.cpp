#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Checks.h"

namespace validate {

namespace {

struct Special {
    const char* name;
    float value;
    bool tame;  // the output must stay finite: NaN, infinities, or a value inside the voice's ranges
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A non-finite sample changes nothing lasting: "Air In" counts it as 0, "LP
// Cutoff" keeps its last cutoff, and the lines keep their delay for a NaN.
const Special kSpecials[] = {
    {"NaN", kNaN, true},
    {"+inf", kInf, true},
    {"-inf", -kInf, true},
    {"-0", -0.0f, true},
    {"smallest denormal", std::numeric_limits<float>::denorm_min(), true},
    {"denormal 1e-39", 1e-39f, true},
    {"-denormal 1e-39", -1e-39f, true},
    {"largest float", std::numeric_limits<float>::max(), false},
    {"-largest float", -std::numeric_limits<float>::max(), false},
    {"1e30", 1e30f, false},
    {"-1e30", -1e30f, false},
};

constexpr std::size_t kFrames = 12000;
constexpr std::size_t kBurstStart = 3000;
constexpr std::size_t kBurstLength = 64;
constexpr std::size_t kTail = 2000;  // the last frames, where a NaN that persists shows

// Each special value on one input: a burst inside a sustaining render, and the
// whole stream from the first frame. No crash, no write outside the blocks; a
// tame value keeps the output finite; a non-finite output that lasts to the end
// is the voice's defined arithmetic and is reported as a warning.
Outcome checkInput(CheckContext& context, std::int32_t pin)
{
    std::string lasting;
    for (const Special& special : kSpecials) {
        for (bool whole : {false, true}) {
            Inputs inputs = sustainingInputs();
            std::vector<float>& stream = inputs.streams[static_cast<std::size_t>(pin)];
            if (whole) {
                stream = {special.value};
            } else {
                stream.assign(kFrames, stream[0]);
                std::fill(stream.begin() + kBurstStart, stream.begin() + kBurstStart + kBurstLength, special.value);
            }
            Rig rig(context.library);
            rig.open();
            const std::vector<float> out = rig.render(inputs, evenBlocks(kFrames, 512));
            const std::string what = std::string(whole ? "a constant " : "a burst of ") + special.name;
            if (special.tame) {
                require(allFinite(out), what + " gives a non-finite output");
            } else if (!allFinite(out, kFrames - kTail)) {
                lasting += (lasting.empty() ? "" : ", ") + what;
            }
        }
    }
    if (!lasting.empty()) {
        return warn("the output stays non-finite to the end after " + lasting);
    }
    return pass();
}

}  // namespace

Outcome checkAirInValues(CheckContext& context) { return checkInput(context, kAirIn); }
Outcome checkModulation1Values(CheckContext& context) { return checkInput(context, kModulation1); }
Outcome checkModulation2Values(CheckContext& context) { return checkInput(context, kModulation2); }
Outcome checkLpCutoffValues(CheckContext& context) { return checkInput(context, kLpCutoff); }

// Value events for "HP Cutoff (Hz)" and "Feedback Level" that are not finite are
// not taken: the output stays finite and equals that of a render without them.
Outcome checkSettingValues(CheckContext& context)
{
    const std::size_t frames = 12000;
    const Inputs inputs = sustainingInputs();
    const std::vector<float> expected = referenceRender(context.library, inputs, frames);
    for (std::int32_t pin : {kHpCutoff, kFeedbackLevel}) {
        for (float value : {kNaN, kInf, -kInf}) {
            Rig rig(context.library);
            rig.open();
            const std::vector<float> got =
                rig.render(inputs, evenBlocks(frames, 512), {valueEvent(3000, pin, value), valueEvent(3001, pin, value)});
            const std::string what = std::string(pin == kHpCutoff ? "\"HP Cutoff (Hz)\" " : "\"Feedback Level\" ") +
                                     (std::isnan(value) ? "NaN" : value > 0 ? "+inf" : "-inf");
            require(allFinite(got), what + " gives a non-finite output");
            require(sameBits(expected, got), what + " is taken: " + differenceText(expected, got));
        }
    }
    return pass();
}

// A "Feedback Level" near 1 or above makes a loop gain above 1, under which the
// voice as defined grows past full scale, up to about 3.4e38 / 10: a warning.
Outcome checkLoopGain(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    std::string grown;
    for (float level : {0.998f, 1.05f}) {
        Rig rig(context.library);
        rig.open();
        rig.setSetting(kFeedbackLevel, level);
        const std::vector<float> loud = rig.render(inputs, evenBlocks(framesFor(4.0, 44100.0f), 512));
        float peak = 0.0f;
        for (float y : loud) {
            peak = std::fmax(peak, std::fabs(y));
        }
        char figure[96];
        std::snprintf(figure, sizeof figure, "%g gives a peak of %.3g", static_cast<double>(level), static_cast<double>(peak));
        require(std::isfinite(peak), std::string("\"Feedback Level\" ") + figure);
        if (peak > 1.0f) {
            grown += (grown.empty() ? "" : ", ") + std::string(figure);
        }
    }
    if (!grown.empty()) {
        return warn("a \"Feedback Level\" near or above 1 is a loop gain above 1: " + grown);
    }
    return pass();
}

// One buffer serving "Air In" and "Output": every frame reads its inputs before
// it writes its output, so the result equals that of separate buffers.
Outcome checkAliasedBuffers(CheckContext& context)
{
    const std::size_t frames = 8192;
    Inputs inputs = sustainingInputs();
    std::vector<float>& air = inputs.streams[kAirIn];
    air.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        air[i] = 0.1f + 0.02f * static_cast<float>(i % 97) / 97.0f;
    }
    const std::vector<float> expected = referenceRender(context.library, inputs, frames);

    Rig rig(context.library);
    rig.open();
    std::vector<float> shared(512);
    std::vector<float> constant[3];
    for (std::int32_t pin = kModulation1; pin <= kLpCutoff; ++pin) {
        constant[pin - 1].assign(512, inputs.streams[static_cast<std::size_t>(pin)][0]);
        rig.host().bindStream(pin, constant[pin - 1].data());
    }
    rig.host().bindStream(kAirIn, shared.data());
    rig.host().bindStream(kOutput, shared.data());
    std::vector<float> got;
    for (std::size_t start = 0; start < frames; start += 512) {
        std::copy(air.begin() + static_cast<std::ptrdiff_t>(start), air.begin() + static_cast<std::ptrdiff_t>(start + 512),
                  shared.begin());
        rig.processRaw(0, 512);
        got.insert(got.end(), shared.begin(), shared.end());
    }
    require(sameBits(expected, got), "a buffer shared by input and output changes the sound: " + differenceText(expected, got));
    return pass();
}

}  // namespace validate
