// The voice's identity, pins and settings, and what it owns.
#include "Module.h"

#include <cmath>

#include "SEPin.h"
#include "VoiceVocabulary.h"

namespace {

const char kName[] = "Windbore";
const char kUniqueId[] = "korvane Windbore module!";
const char kAbout[] =
    "Windbore v1.1\n"
    "A physical model of a blown pipe.\n"
    "Copyright (c) the Windbore developers. All rights reserved.\n"
    "Questions and reports: the Windbore developers, through the project's issue tracker.";

}  // namespace

Module::Module(SeHostCallback callback) : SEModule_base(callback) {}

Module::~Module()
{
    releaseLines();
}

void Module::releaseLines()
{
    delete state.delayA;
    state.delayA = nullptr;
    delete state.delayB;
    state.delayB = nullptr;
}

bool Module::describeModule(SeModuleProperties* props)
{
    props->name = kName;
    props->unique_id = kUniqueId;
    props->about = kAbout;
    return true;
}

bool Module::describePin(std::int32_t index, SePinProperties* props)
{
    const auto pin = static_cast<std::uint32_t>(index);
    if (pin >= static_cast<std::uint32_t>(kPinTotal)) {
        return false;
    }
    void* const variables[kPinTotal] = {&airInBuffer, &modulation1Buffer, &modulation2Buffer, &lpCutoffBuffer,
                                        &outputBuffer, &hpCutoff,          &pitchCorrection,   &feedbackLevel};
    const voice::PinEntry& row = voice::kPins[pin];
    props->variable = variables[pin];
    props->direction = row.direction;
    props->datatype = row.datatype;
    props->name = row.name;
    if (row.defaultText != nullptr) {
        props->default_value = row.defaultText;
    }
    return true;
}

namespace {

// Keeps `value` when it is finite and remembers it in `taken`; otherwise puts
// `taken` back. Answers whether the value was taken.
bool takeFinite(float& value, float& taken)
{
    if (!x87::isFinite(value)) {
        value = taken;
        return false;
    }
    taken = value;
    return true;
}

}  // namespace

bool Module::takeHpCutoff()
{
    FilterSection section = state.highPass;
    // Under the thread's own rounding; a cutoff that zeroes w + K must not trap.
    x87::runMasked([&] { ::setHighPass(section, hpCutoff, twoFs); });
    if (!x87::isFinite(section.b0) || !x87::isFinite(section.b1) || !x87::isFinite(section.a1)) {
        hpCutoff = takenHpCutoff;
        return false;
    }
    state.highPass = section;
    takenHpCutoff = hpCutoff;
    return true;
}

void Module::pinChanged(SEPin* pin)
{
    if (pin->id() == kPinHpCutoff) {
        takeHpCutoff();
    } else if (pin->id() == kPinFeedbackLevel) {
        takeFinite(feedbackLevel, takenFeedbackLevel);
    }
}
