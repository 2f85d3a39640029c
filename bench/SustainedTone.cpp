/*
 * Opens a set of hosts on one loaded module and writes their input streams once, up front, so that
 * rendering does nothing but call each record's process entry. Every instance shares one block
 * position, which walks through the stream buffers and wraps. Capturing renders through the same
 * path and copies the first instance's output, which the tone check then reduces to level and
 * pitch.
 */
#include "SustainedTone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "HostError.h"
#include "VoiceSwitch.h"

namespace bench {

SustainedTone::SustainedTone(const std::string& libraryPath, int count, int blockFrames, Workload workload,
                             ToneStreams streams, Loop loop)
    : framesPerBlock(blockFrames)
{
    std::string error;
    library = harness::ModuleLibrary::load(libraryPath, &error);
    if (!library) {
        throw harness::HostError(error);
    }
    const std::pair<const char*, float> inputs[] = {
        {"Air In", streams.airIn},
        {"Modulation 1", streams.modulation1},
        {"Modulation 2", streams.modulation2},
        {"LP Cutoff", streams.lpCutoff},
    };
    for (int i = 0; i < count; ++i) {
        auto host = std::make_unique<harness::HostInstance>(*library);
        host->setSampleRate(kSampleRate);
        host->setBlockSize(blockFrames);
        host->allocateStreams(static_cast<std::size_t>(kStreamFrames));
        if (loop == Loop::Fast) {
            host->open();
        } else {
            // The switch is in force only while this instance opens; the scope ends before any
            // block is rendered.
            harness::VoiceSwitchScope on(loop == Loop::Reference ? voice::kReferenceLoopSwitch
                                                                 : voice::kX87KernelSwitch);
            host->open();
        }
        for (const auto& [name, value] : inputs) {
            auto samples = host->stream(host->pinId(name));
            // Ten characters cover just the common prefix, so both modulation streams match.
            const bool modulated = workload == Workload::Vibrato && std::strncmp(name, "Modulation", 10) == 0;
            for (std::size_t n = 0; n < samples.size(); ++n) {
                const double t = static_cast<double>(n) / kSampleRate;
                samples[n] = modulated ? static_cast<float>(value * (1.0 + 0.003 * std::sin(2.0 * std::numbers::pi * 5.0 * t)))
                                       : value;
            }
        }
        // Both pointers are fetched before the move below empties `host`; they stay good because
        // moving a unique_ptr leaves the object where it is.
        float* output = host->stream(host->pinId("Output")).data();
        SeModuleRecord* record = host->record();
        instances.push_back({std::move(host), record, output});
    }
}

// Members go in reverse order of declaration, so the hosts are destroyed while the library is
// still loaded.
SustainedTone::~SustainedTone() = default;

void SustainedTone::render(std::int64_t frames)
{
    // The process entry is called straight from the record, as a host does, so
    // that nothing of the harness sits between the timer and the voice.
    for (std::int64_t done = 0; done < frames; done += framesPerBlock) {
        for (Voice& voice : instances) {
            voice.record->process(voice.record, position, framesPerBlock);
        }
        position = (position + framesPerBlock) % kStreamFrames;
    }
}

std::vector<float> SustainedTone::capture(std::int64_t frames)
{
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(frames));
    const Voice& first = instances.front();
    for (std::int64_t done = 0; done < frames; done += framesPerBlock) {
        // Rendering advances the position, so the block's offset is saved first. Copying after
        // each block keeps captures longer than the buffer intact when it wraps.
        const int at = position;
        render(framesPerBlock);
        samples.insert(samples.end(), first.output + at, first.output + at + framesPerBlock);
    }
    return samples;
}

ToneCheck checkTone(const std::vector<float>& samples, float sampleRate)
{
    ToneCheck check;
    double sum = 0.0;
    double mean = 0.0;
    for (float s : samples) {
        check.finite = check.finite && std::isfinite(s);
        mean += s;
    }
    // The rms stays 0 here, so `sounds()` is false even for empty input, where `finite` remains
    // true.
    if (samples.empty() || !check.finite) {
        return check;
    }
    mean /= static_cast<double>(samples.size());
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double centred = samples[i] - mean;
        sum += centred * centred;
        if (i > 0 && samples[i - 1] - mean < 0.0 && centred >= 0.0) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    check.rms = std::sqrt(sum / static_cast<double>(samples.size()));
    // N crossings span N - 1 periods: crossings at 100, 200 and 300 give 2 · 44100 / 200 = 441 Hz.
    // With fewer than two the pitch stays 0.
    if (crossings > 1) {
        check.pitchHz = (crossings - 1) * static_cast<double>(sampleRate) / static_cast<double>(last - first);
    }
    return check;
}

}  // namespace bench
