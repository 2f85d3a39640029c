// Module: the Windbore voice. Air drives a loop of two fractional delay lines, a
// cubic shaper clamped to [-1, 1], a low-pass whose output is the sound and a
// high-pass whose scaled output is fed back into both lines one frame later.
#pragma once

#include <atomic>
#include <cstdint>

#include "DLDelay.h"
#include "VoiceState.h"
#include "fastloop/FastLoop.h"
#include "FilterSection.h"
#include "SEModule_base.h"
#include "x87.h"

class Module : public SEModule_base {
public:
    // [main] Voice defaults; calls nothing of the host.
    explicit Module(SeHostCallback callback);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // [block processing] Recomputes the high-pass coefficients when "HP Cutoff (Hz)"
    // changes. A value of "Feedback Level" that is not finite, or of "HP Cutoff (Hz)"
    // whose coefficients would not be, is not taken: the previous value stays, so no
    // NaN or infinity enters the loop.
    void pinChanged(SEPin* pin) override;
    // [dispatcherEntry, opcode 1] Releases delayA, then delayB, then the pins.
    ~Module() override;
    // [opcode 0] Lines, filters, control words, the loop; reports the "Output" pin.
    void open() override;
    // [any time] The three identity texts.
    bool describeModule(SeModuleProperties* props) override;
    // [any time] One of the eight pins; false for any index outside 0..7.
    bool describePin(std::int32_t index, SePinProperties* props) override;

    // [processBlock, through processFunction] Renders sampleFrames frames.
    void processSamples(std::int32_t bufferOffset, std::int32_t sampleFrames);

    // Pin ids the voice's code refers to; the full table is in Module.cpp.
    static constexpr std::int32_t kPinOutput = 4;
    static constexpr std::int32_t kPinHpCutoff = 5;
    static constexpr std::int32_t kPinFeedbackLevel = 7;
    static constexpr std::int32_t kPinTotal = 8;

    // What open sets over its thread's word to make the loop's: all six
    // exceptions masked and rounding toward zero; the precision stays the thread's.
    static constexpr x87::ControlWord kLoopMasksAndRounding = x87::kExceptionMasks | x87::kRoundTowardZero;

    // Process-wide: the thread's word after open masked every exception, and the
    // same word rounding toward zero, loaded for the duration of every run. Every
    // open writes both and every run reads them, on whatever threads the host
    // uses; relaxed, since they order nothing else (plain moves on x86).
    static inline std::atomic<x87::ControlWord> restoreControlWord{0};
    static inline std::atomic<x87::ControlWord> loopControlWord{0};

    // State, readable by the voice's tests.
    const FilterSection& lowPassSection() const { return state.lowPass; }
    const FilterSection& highPassSection() const { return state.highPass; }
    const DLDelay* lineA() const { return state.delayA; }
    const DLDelay* lineB() const { return state.delayB; }
    float feedbackSample() const { return state.feedback; }
    float lastLpCutoffSample() const { return state.lastLpCutoff; }
    float filterConstant() const { return twoFs; }

private:
    void releaseLines();
    void createLines(float fs);
    // Both lines present and every buffer bound.
    bool playable() const;
    // The streams of a run from its first frame, at bufferOffset.
    RunStreams runStreams(std::int32_t bufferOffset) const;
    // The frames of one run, when playable: the reference loop, which defines
    // them, and the fast loop, which renders the same bits (fastloop/FastLoop.cpp).
    void renderReference(std::int32_t bufferOffset, std::int32_t sampleFrames);
    void renderFast(std::int32_t bufferOffset, std::int32_t sampleFrames);
    void renderSilence(std::int32_t bufferOffset, std::int32_t sampleFrames);

    void setLowPass(float cutoff) { ::setLowPass(state.lowPass, cutoff, twoFs); }
    void setHighPass(float cutoff) { ::setHighPass(state.highPass, cutoff, twoFs); }
    // Sets the high-pass for hpCutoff when its coefficients come out finite and
    // answers true; otherwise puts back the last value taken and answers false.
    // Refused: NaN and ±inf, and beyond about ±5.4e37 Hz, where 2π·cutoff overflows.
    bool takeHpCutoff();
    // Also answers the result rounded to float, as the section rounded it for y1.
    long double lowPassTick(long double x, long double& stored) { return filterTick(state.lowPass, x, stored); }
    long double highPassTick(long double x) { return filterTick(state.highPass, x); }

    float* airInBuffer = nullptr;
    float* modulation1Buffer = nullptr;
    float* modulation2Buffer = nullptr;
    float* lpCutoffBuffer = nullptr;
    float* outputBuffer = nullptr;
    // The lines, the filter sections, the feedback and the last cutoff.
    VoiceState state;
    float twoFs = 0.0f;
    float hpCutoff = 3.4375f;
    float pitchCorrection = 0.000125f;
    float feedbackLevel = 0.5f;
    // The last values the two settings took, put back over a value they refuse.
    float takenHpCutoff = hpCutoff;
    float takenFeedbackLevel = feedbackLevel;
    // Set at open from the environment: this instance runs the reference loop.
    bool referenceLoop = false;
    // The fast loop's own state: where the lines read last.
    FastLoopState fastLoop;
};
