// The voice at work: open makes an instance ready to sound, and processSamples
// turns "Air In", "Modulation 1", "Modulation 2" and "LP Cutoff" into "Output".
#include <cmath>
#include <new>

#include "Module.h"
#include "SEPin.h"

using x87::narrow;

namespace {

constexpr float kLineSeconds = 10.0f;  // also the gain of "Air In" and both modulations
constexpr float kCutoffScale = 10000.0f;
constexpr long double kOutputGain = 0.1L;
constexpr x87::ControlWord kLoopRounding = 0x0C3F;
constexpr std::int32_t kOutputStatus = 2;

}  // namespace

void Module::open()
{
    SEModule_base::open();
    processFunction = static_cast<ProcessFunction>(&Module::processSamples);
    const float fs = sampleRate();

    // Masking changes no result, so it comes before the arithmetic: a high-pass
    // cutoff that zeroes w + K, or a rate that is not a number, then cannot trap.
    x87::setControlWord(static_cast<x87::ControlWord>(x87::controlWord() | x87::kExceptionMasks));

    createLines(fs);
    lowPass = FilterSection{};
    highPass = FilterSection{};
    twoFs = narrow(2.0L * fs);
    setHighPass(hpCutoff);

    restoreControlWord = x87::controlWord();
    loopControlWord = static_cast<x87::ControlWord>(restoreControlWord | kLoopRounding);

    if (SEPin* output = getPin(kPinOutput)) {
        output->sendStatus(SampleClock(), kOutputStatus);
    }
}

// A rate below 1 Hz, infinite or not a number gives empty lines that cannot be
// ticked, and a rate too large gives lines that cannot be allocated: the voice
// then has no lines and renders silence.
void Module::createLines(float fs)
{
    releaseLines();
    if (!(fs >= 1.0f)) {
        return;
    }
    try {
        delayA = new DLDelay(kLineSeconds, fs);
        delayB = new DLDelay(kLineSeconds, fs);
    } catch (...) {
        releaseLines();
        return;
    }
    if (delayA->length() == 0 || delayB->length() == 0) {
        releaseLines();
    }
}

void Module::processSamples(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    x87::setControlWord(loopControlWord);
    if (sampleFrames > 0) {
        const bool playable = delayA != nullptr && delayB != nullptr && airInBuffer != nullptr &&
                              modulation1Buffer != nullptr && modulation2Buffer != nullptr &&
                              lpCutoffBuffer != nullptr && outputBuffer != nullptr;
        if (playable) {
            renderFrames(bufferOffset, sampleFrames);
        } else {
            renderSilence(bufferOffset, sampleFrames);
        }
    }
    x87::setControlWord(restoreControlWord);
}

void Module::renderSilence(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    if (outputBuffer == nullptr) {
        return;
    }
    float* out = outputBuffer + bufferOffset;
    for (std::int32_t n = 0; n < sampleFrames; ++n) {
        out[n] = 0.0f;
    }
}

void Module::renderFrames(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    const float* air = airInBuffer + bufferOffset;
    const float* mod1 = modulation1Buffer + bufferOffset;
    const float* mod2 = modulation2Buffer + bufferOffset;
    const float* cutoff = lpCutoffBuffer + bufferOffset;
    float* out = outputBuffer + bufferOffset;

    for (std::int32_t n = 0; n < sampleFrames; ++n) {
        // All four inputs are read before the output is written: a buffer may serve as both.
        const float airIn = air[n];
        const float modulation1 = mod1[n];
        const float modulation2 = mod2[n];
        const float lpCutoff = cutoff[n];

        // Ordered test: a NaN never updates, and +0 equals -0.
        if (std::islessgreater(lpCutoff, lastLpCutoff)) {
            setLowPass(narrow(static_cast<long double>(lpCutoff) * kCutoffScale));
            lastLpCutoff = lpCutoff;
        }

        const float inputA = narrow(static_cast<long double>(airIn) * kLineSeconds - feedback);
        const float timeA = narrow(static_cast<long double>(modulation2) * kLineSeconds);
        float t;
        delayA->tick(inputA, timeA, &t);

        const float timeB = narrow(static_cast<long double>(modulation1) * kLineSeconds - pitchCorrection);
        const long double tt = static_cast<long double>(t) * t;
        const float cube = narrow(tt * t);
        const long double shaped = clamp(cube, -1.0f, 1.0f);
        const float inputB = narrow(shaped + feedback);
        float s;
        delayB->tick(inputB, timeB, &s);

        const float w = narrow(lowPassTick(s));
        const long double z = highPassTick(-w);
        feedback = narrow(z * feedbackLevel);
        out[n] = narrow(kOutputGain * w);
    }
}
