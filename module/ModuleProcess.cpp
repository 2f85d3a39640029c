// The voice at work: open makes an instance ready to sound, and processSamples
// turns "Air In", "Modulation 1", "Modulation 2" and "LP Cutoff" into "Output".
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "Module.h"
#include "SEPin.h"
#include "SeOpcodes.h"
#include "VoiceConstants.h"
#include "VoiceVocabulary.h"

using x87::narrow;

namespace {

// The rule of the voice's switches (VoiceVocabulary.h), on a value's length
// and first character: read when an instance opens, each holds for that instance.
bool switchedOn(std::size_t length, char first)
{
    return length > 1 || (length == 1 && first != '0');
}

bool switchRequested(const char* name)
{
#if defined(_WIN32)
    // A value too long for the buffer answers the size it would need, more than 1 too.
    // The value is read after the call that fills it: as two arguments of one
    // call, the order was the compiler's, and the 32-bit build read it first.
    char value[2] = {};
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return switchedOn(length, value[0]);
#else
    const char* value = std::getenv(name);
    return value != nullptr && switchedOn(strnlen(value, 2), value[0]);
#endif
}

}  // namespace

void Module::open()
{
    SEModule_base::open();
    processFunction = static_cast<ProcessFunction>(&Module::processSamples);
    referenceLoop = switchRequested(voice::kReferenceLoopSwitch);
    fastLoop.kernels.allowScalar(!switchRequested(voice::kX87KernelSwitch));
    fastLoop.locateForm = switchRequested(voice::kPairedLocateSwitch) ? LocateForm::Pairs : fastLoop.fastestLocateForm;
    const float fs = sampleRate();

    // Masking changes no result, so it comes before the arithmetic: a high-pass
    // cutoff that zeroes w + K, or a rate that is not a number, then cannot trap.
    x87::setControlWord(static_cast<x87::ControlWord>(x87::controlWord() | x87::kExceptionMasks));

    createLines(fs);
    fastLoop.restart(state);
    state.lowPass = FilterSection{};
    state.highPass = FilterSection{};
    twoFs = narrow(2.0L * fs);
    // A value the host stored before open is judged as a value event would be.
    if (!takeHpCutoff()) {
        setHighPass(hpCutoff);
    }

    const x87::ControlWord opened = x87::controlWord();
    restoreControlWord.store(opened, std::memory_order_relaxed);
    loopControlWord.store(static_cast<x87::ControlWord>(opened | kLoopMasksAndRounding), std::memory_order_relaxed);

    if (SEPin* output = getPin(kPinOutput)) {
        output->sendStatus(SampleClock(), se::kPinStatusRunning);
    }
}

// A rate below 1 Hz, infinite or not a number gives empty lines that cannot be
// ticked, and a rate too large gives lines that cannot be allocated: the voice
// then has no lines and renders silence.
void Module::createLines(float fs)
{
    releaseLines();
    if (!(x87::loadFloat(fs) >= 1.0L)) {
        return;
    }
    try {
        state.delayA = new DLDelay(kLineSeconds, fs);
        state.delayB = new DLDelay(kLineSeconds, fs);
    } catch (...) {
        releaseLines();
        return;
    }
    if (state.delayA->size() == 0 || state.delayB->size() == 0) {
        releaseLines();
    }
}

bool Module::playable() const
{
    return state.delayA != nullptr && state.delayB != nullptr && airInBuffer != nullptr &&
           modulation1Buffer != nullptr && modulation2Buffer != nullptr && lpCutoffBuffer != nullptr &&
           outputBuffer != nullptr;
}

void Module::processSamples(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    // The word the thread has, read before any other is loaded: on a Zen 5,
    // loading the loop's word with no read of the word just before took about
    // 100 ns in four processes of ten (one-frame calls on the x87 kernels at
    // 3.3 times their time), whatever else the call did.
    const x87::ControlWord word = x87::controlWord();
    const bool playing = playable();
    // A steady frame the scalar kernel renders whole runs nothing on the x87:
    // under the word the call would end with anyway, it needs neither load,
    // each of which waits for the stores before it.
    if (sampleFrames == 1 && playing && fastLoop.kernels.mayBeProven() &&
        word == restoreControlWord.load(std::memory_order_relaxed) &&
        fastLoop.renderScalarFrame(state, runStreams(bufferOffset), pitchCorrection, feedbackLevel, word)) {
        return;
    }
    x87::loadControlWord(loopControlWord);
    if (sampleFrames > 0) {
        if (!playing) {
            renderSilence(bufferOffset, sampleFrames);
        } else if (referenceLoop) {
            renderReference(bufferOffset, sampleFrames);
        } else {
            renderFast(bufferOffset, sampleFrames);
        }
    }
    x87::loadControlWord(restoreControlWord);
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

// The definition of a frame, step by step as the voice reads: the air into
// delayA, the cube and clamp, delayB, the low-pass to "Output", the high-pass
// back as the next frame's feedback.
void Module::renderReference(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    using x87::loadFloat;
    using x87::roundToFloat;
    const float* air = airInBuffer + bufferOffset;
    const float* mod1 = modulation1Buffer + bufferOffset;
    const float* mod2 = modulation2Buffer + bufferOffset;
    const float* cutoff = lpCutoffBuffer + bufferOffset;
    float* out = outputBuffer + bufferOffset;
    for (std::int32_t n = 0; n < sampleFrames; ++n) {
        // All inputs are read before the output is written: a buffer may serve as both.
        const float airSample = air[n];
        const float timeA = narrow(loadFloat(mod2[n]) * kLineSeconds);
        const float timeB = narrow(loadFloat(mod1[n]) * kLineSeconds - loadFloat(pitchCorrection));
        const float lpCutoff = cutoff[n];

        // Ordered test: a NaN never updates, and +0 equals -0. An infinite
        // cutoff would make the coefficients NaN, so it changes nothing either.
        if (x87::orderedDifferent(lpCutoff, state.lastLpCutoff) && x87::isFinite(lpCutoff)) {
            setLowPass(narrow(static_cast<long double>(lpCutoff) * kCutoffScale));
            state.lastLpCutoff = lpCutoff;
        }

        // A sample that is not finite counts as silence: one NaN or infinity
        // entering a line would stay in the loop for good.
        const long double airIn = x87::isFinite(airSample) ? loadFloat(airSample) : 0.0L;
        const long double fed = loadFloat(state.feedback);
        float t;
        state.delayA->tick(narrow(airIn * kLineSeconds - fed), timeA, &t);
        const long double tl = loadFloat(t);
        const long double shaped = clamp(roundToFloat(tl * tl * tl), -1.0f, 1.0f);
        float s;
        state.delayB->tick(narrow(shaped + fed), timeB, &s);

        long double w;
        lowPassTick(loadFloat(s), w);
        const long double z = highPassTick(-w);
        x87::storeFloat(state.feedback, z * loadFloat(feedbackLevel));
        x87::storeFloat(out[n], kOutputGain * w);
    }
}

RunStreams Module::runStreams(std::int32_t bufferOffset) const
{
    return {airInBuffer + bufferOffset, modulation1Buffer + bufferOffset, modulation2Buffer + bufferOffset,
            lpCutoffBuffer + bufferOffset, outputBuffer + bufferOffset};
}

// The same frames through the fast loop, which steps the same state.
void Module::renderFast(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    fastLoop.render(state, runStreams(bufferOffset), sampleFrames, pitchCorrection, feedbackLevel, twoFs);
}
