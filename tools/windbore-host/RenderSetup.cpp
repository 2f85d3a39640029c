#include "RenderSetup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "SeOpcodes.h"
#include "Tuning.h"

namespace windbore_host {

namespace {

constexpr const char* kBoreStream = "Modulation 1";
constexpr const char* kJetStream = "Modulation 2";
constexpr const char* kCutoffStream = "LP Cutoff";
constexpr const char* kHpSetting = "HP Cutoff (Hz)";
constexpr const char* kPitchCorrectionSetting = "Pitch Correction";
constexpr double kCutoffStreamToHz = 10000.0;

bool isInputStream(const harness::PinDescription& pin)
{
    return pin.direction == se::kDirectionInput && pin.datatype == se::kDatatypeStream;
}

bool isSetting(const harness::PinDescription& pin)
{
    return pin.direction == se::kDirectionSetting;
}

template <typename Keep>
std::string pinNames(const ModuleInfo& module, Keep keep)
{
    std::string names;
    for (const auto& pin : module.pins) {
        if (keep(pin)) {
            names += (names.empty() ? "\"" : ", \"") + pin.name + "\"";
        }
    }
    return names.empty() ? "(none)" : names;
}

template <typename Keep>
const harness::PinDescription* findPin(const ModuleInfo& module, const std::string& name, Keep keep)
{
    for (const auto& pin : module.pins) {
        if (pin.name == name && keep(pin)) {
            return &pin;
        }
    }
    return nullptr;
}

// A setting's value at `frame`: the last patch change at or before it, else the pin's default text.
double settingAt(const Patch& patch, const ModuleInfo& module, const std::string& name, std::uint32_t frame,
                 double fallback)
{
    double value = fallback;
    if (const auto* pin = findPin(module, name, isSetting); pin && pin->defaultValue) {
        char* end = nullptr;
        const double parsed = std::strtod(pin->defaultValue->c_str(), &end);
        if (end != pin->defaultValue->c_str()) {
            value = parsed;
        }
    }
    std::uint32_t latest = 0;
    for (const auto& setting : patch.settings) {
        const std::uint32_t at = setting.at.frameAt(patch.sampleRate);
        if (setting.name == name && at <= frame && at >= latest) {
            value = setting.value;
            latest = at;
        }
    }
    return value;
}

// Why a note cannot be played at `sampleRate`: outside that rate's tuned range, or a rate not measured.
std::string untunedNoteMessage(std::size_t index, const PatchNote& note, double sampleRate)
{
    std::ostringstream message;
    message << "patch.notes[" << index << "].pitch: " << note.written << " (" << note.frequency << " Hz) ";
    if (const auto range = performer::tunedRange(sampleRate)) {
        message << "is outside the tuned range at " << sampleRate << " Hz, " << range->lowestHz << " to "
                << range->highestHz << " Hz";
    } else {
        message << "cannot be tuned at " << sampleRate << " Hz: notes are tuned at";
        const auto ranges = performer::measuredRanges();
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            message << (i == 0 ? " " : i + 1 == ranges.size() ? " and " : ", ") << ranges[i].sampleRate;
        }
        message << " Hz";
    }
    return message.str();
}

void addNoteStreams(const Patch& patch, const ModuleInfo& module, std::uint32_t frames, harness::RenderPlan& plan)
{
    const auto* bore = findPin(module, kBoreStream, isInputStream);
    const auto* jet = findPin(module, kJetStream, isInputStream);
    if (!bore || !jet) {
        throw PatchError(std::string("patch.notes: notes play the streams \"") + kBoreStream + "\" and \"" +
                         kJetStream + "\", which this module does not have");
    }
    for (const auto& [name, signal] : patch.streams) {
        if (name == kBoreStream || name == kJetStream) {
            throw PatchError("patch.streams.\"" + name + "\": this stream is played by the notes; give either notes or the stream");
        }
    }
    std::vector<std::size_t> order(patch.notes.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return patch.notes[a].at.frameAt(patch.sampleRate) < patch.notes[b].at.frameAt(patch.sampleRate);
    });

    const auto* cutoff = findPin(module, kCutoffStream, isInputStream);
    std::vector<float> boreStream(frames), jetStream(frames);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const PatchNote& note = patch.notes[order[k]];
        if (!performer::isTuned(note.frequency, patch.sampleRate)) {
            throw PatchError(untunedNoteMessage(order[k], note, patch.sampleRate));
        }
        // The first note also sets the lines before it starts, so the voice never sweeps into it.
        const std::uint32_t start = k == 0 ? 0 : std::min(note.at.frameAt(patch.sampleRate), frames);
        const std::uint32_t end =
            k + 1 < order.size() ? std::min(patch.notes[order[k + 1]].at.frameAt(patch.sampleRate), frames) : frames;
        const std::uint32_t onset = std::min(note.at.frameAt(patch.sampleRate), frames - 1);
        performer::VoiceTuning tuning;
        tuning.sampleRate = patch.sampleRate;
        tuning.lpCutoffHz = cutoff && plan.inputs.count(cutoff->id) ? plan.inputs.at(cutoff->id)[onset] * kCutoffStreamToHz : 0.0;
        tuning.hpCutoffHz = settingAt(patch, module, kHpSetting, onset, tuning.hpCutoffHz);
        tuning.pitchCorrection = settingAt(patch, module, kPitchCorrectionSetting, onset, tuning.pitchCorrection);
        const performer::DelayStreams delays = performer::delayStreamsFor(note.frequency, tuning);
        std::fill(boreStream.begin() + start, boreStream.begin() + std::max(start, end), delays.modulation1);
        std::fill(jetStream.begin() + start, jetStream.begin() + std::max(start, end), delays.modulation2);
    }
    plan.inputs[bore->id] = std::move(boreStream);
    plan.inputs[jet->id] = std::move(jetStream);
}

harness::RenderPlan planOf(const Patch& patch, const ModuleInfo& module)
{
    const std::uint32_t frames = patch.frames();
    std::ostringstream duration;
    duration << patch.duration;
    if (frames == 0) {
        throw PatchError("patch.duration: " + duration.str() + " s gives no frame to render");
    }
    if (frames > harness::kMaxRenderFrames) {
        throw PatchError("patch.duration: " + duration.str() + " s is " + std::to_string(frames) +
                         " frames, more than the " + std::to_string(harness::kMaxRenderFrames) +
                         " frames one render holds");
    }
    harness::RenderPlan plan;
    plan.sampleRate = static_cast<float>(patch.sampleRate);
    plan.blockSize = patch.blockSize;
    plan.frames = frames;

    for (const auto& [name, signal] : patch.streams) {
        const auto* pin = findPin(module, name, isInputStream);
        if (!pin) {
            throw PatchError("patch.streams: unknown input stream \"" + name + "\"; the module's input streams are " +
                             pinNames(module, isInputStream));
        }
        if (signal.kind == Signal::Kind::Samples && signal.samplesRate != patch.sampleRate) {
            std::ostringstream message;
            message << "patch.streams.\"" << name << "\": audio file " << signal.source << " is at "
                    << signal.samplesRate << " Hz, the render at " << patch.sampleRate << " Hz";
            throw PatchError(message.str());
        }
        plan.inputs[pin->id] = renderSignal(signal, patch.sampleRate, frames);
    }
    // The pin's own default of 0 closes the filter and silences the voice.
    if (const auto* cutoff = findPin(module, kCutoffStream, isInputStream); cutoff && !plan.inputs.count(cutoff->id)) {
        plan.inputs[cutoff->id] = std::vector<float>(frames, static_cast<float>(kDefaultLpCutoff));
    }
    if (!patch.notes.empty()) {
        addNoteStreams(patch, module, frames, plan);
    }

    for (std::size_t i = 0; i < patch.settings.size(); ++i) {
        const PatchSetting& setting = patch.settings[i];
        const auto* pin = findPin(module, setting.name, isSetting);
        if (!pin) {
            throw PatchError("patch.settings[" + std::to_string(i) + "].name: unknown setting \"" + setting.name +
                             "\"; the module's settings are " + pinNames(module, isSetting));
        }
        const std::uint32_t frame = setting.at.frameAt(patch.sampleRate);
        if (frame >= frames) {
            continue;  // after the end of this render
        }
        harness::RenderEvent event;
        event.frame = frame;
        event.pin = pin->id;
        std::memcpy(&event.valueBits, &setting.value, sizeof event.valueBits);
        plan.events.push_back(event);
    }
    std::stable_sort(plan.events.begin(), plan.events.end(),
                     [](const harness::RenderEvent& a, const harness::RenderEvent& b) { return a.frame < b.frame; });
    return plan;
}

}  // namespace

harness::RenderPlan buildPlan(const Patch& patch, const ModuleInfo& module)
{
    try {
        return planOf(patch, module);
    } catch (const PatchError& error) {
        if (patch.origin.empty()) {
            throw;
        }
        throw PatchError(patch.origin + ": " + error.what());
    }
}

std::vector<std::vector<float>> outputChannels(const harness::RenderResult& result)
{
    std::vector<std::vector<float>> channels;
    for (const auto& [pin, samples] : result.outputs) {
        channels.push_back(samples);
    }
    return channels;
}

}  // namespace windbore_host
