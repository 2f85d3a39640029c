/*
 * Renders random patches through one to four rigs at a time, in rounds, until both the wall time
 * and the audio asked for are reached. One generator, seeded once, feeds patches, start clocks,
 * block splits, events and air noise, so adding or moving a draw changes what follows for a given
 * seed. Non-finite output ends the run at once with status 1. Memory is read between rounds, after
 * the voices are destroyed, and from the first minute on it is folded into one minimum per wall
 * minute; the verdict compares the first and last of these.
 */
#include "Soak.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "Check.h"
#include "ModuleLibrary.h"
#include "NumberRange.h"
#include "ProcessState.h"
#include "Rig.h"
#include "Validate.h"

namespace validate {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;
// Growth of the resident floor allowed after the first minute: far below one
// pair of delay lines. The floor (the least resident size seen in a minute with
// every voice closed) is what a leak raises; single readings swing with how the
// allocator happens to keep released blocks.
constexpr double kGrowthLimitMiB = 4.0;
// Frames per render call and per voice turn: about 0.19 s at 44100 Hz, but 1.02 s at 8000 Hz.
constexpr std::size_t kChunkFrames = 8192;

double uniform(std::mt19937_64& random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(random);
}

// One voice's patch: slowly moving streams inside the ranges the voice is
// played in, and settings that change at random frames.
struct Patch {
    float rate;
    // Each depth is the swing to either side of its centre value. The smallest mod1 with the
    // largest depth still gives 0.00015 - 0.00005 = 0.0001, above zero; air may dip to -0.02, and
    // cutoff spans 0 to 0.65 at the extremes.
    double air, airDepth, mod1, mod1Depth, mod2, cutoff, cutoffDepth, lfoHz;
};

Patch randomPatch(std::mt19937_64& random)
{
    static constexpr float kRates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    Patch patch;
    patch.rate = kRates[random() % std::size(kRates)];
    patch.air = uniform(random, 0.0, 0.2);
    patch.airDepth = uniform(random, 0.0, 0.02);
    patch.mod1 = uniform(random, 0.00015, 0.001);
    patch.mod1Depth = uniform(random, 0.0, 0.00005);
    patch.mod2 = uniform(random, 0.00005, 0.0005);
    patch.cutoff = uniform(random, 0.05, 0.6);
    patch.cutoffDepth = uniform(random, 0.0, 0.05);
    patch.lfoHz = uniform(random, 0.1, 8.0);
    return patch;
}

struct Voice {
    Patch patch;
    std::unique_ptr<Rig> rig;
    // Frames rendered so far. It carries the sine's phase from one chunk to the next, and a
    // failure message prints it as the first frame of the failing chunk, not the frame of the bad
    // sample.
    std::uint64_t frame = 0;
};

// Overwrites all four streams with one sample per frame, so a single Inputs can serve voice after
// voice with nothing left over from the previous one. Only the air takes noise from the generator;
// the first modulation and the cutoff follow the same sine, and the second modulation is constant.
void fillChunk(const Patch& patch, std::uint64_t start, std::size_t frames, std::mt19937_64& random, Inputs& inputs)
{
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (auto& stream : inputs.streams) {
        stream.resize(frames);
    }
    // Radians per frame: 8 Hz at a rate of 8000 gives about 0.00628, a full cycle in 1000 frames.
    const double step = 2.0 * 3.14159265358979 * patch.lfoHz / patch.rate;
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the voice's absolute frame; counting from the chunk's start would
        // make the streams jump at every chunk boundary.
        const double lfo = std::sin(step * static_cast<double>(start + i));
        inputs.streams[kAirIn][i] = static_cast<float>(patch.air + patch.airDepth * noise(random));
        inputs.streams[kModulation1][i] = static_cast<float>(patch.mod1 + patch.mod1Depth * lfo);
        inputs.streams[kModulation2][i] = static_cast<float>(patch.mod2);
        inputs.streams[kLpCutoff][i] = static_cast<float>(patch.cutoff + patch.cutoffDepth * lfo);
    }
}

// Event frames count from the start of the chunk, as render expects. The first falls on 0 to 3999
// and each gap is 1 to 6000, so the list is ascending, no two events share a frame, and a chunk of
// 8192 frames has at least one.
std::vector<TimedEvent> chunkEvents(std::size_t frames, std::mt19937_64& random)
{
    std::vector<TimedEvent> events;
    for (std::uint32_t frame = static_cast<std::uint32_t>(random() % 4000); frame < frames;
         frame += 1 + static_cast<std::uint32_t>(random() % 6000)) {
        switch (random() % 3) {
        case 0: events.push_back(valueEvent(frame, kHpCutoff, static_cast<float>(uniform(random, 1.0, 200.0)))); break;
        case 1: events.push_back(valueEvent(frame, kPitchCorrection, static_cast<float>(uniform(random, 0.0, 0.0001)))); break;
        // The upper end of 0.95 stays short of the levels near 1, where checkLoopGain expects the
        // output to grow.
        default: events.push_back(valueEvent(frame, kFeedbackLevel, static_cast<float>(uniform(random, 0.0, 0.95)))); break;
        }
    }
    return events;
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / kMiB; }

}  // namespace

void addSoakOptions(CLI::App& app, SoakOptions& options)
{
    app.add_option("MODULE", options.modulePath, "Module library")->required();
    constexpr double kNoEnd = std::numeric_limits<double>::infinity();
    app.add_option("--minutes", options.minutes, "Wall time to run, at least")
        ->check(tool_options::numberRange(0.0, kNoEnd, "min"));
    app.add_option("--hours", options.audioHours, "Hours of audio to render, at least")
        ->check(tool_options::numberRange(0.0, kNoEnd, "h"));
    addSeedOption(app, options.seed, "Seed of the random patches and events; 0 takes one from the clock");
}

int soak(const SoakOptions& options, std::ostream& out)
{
    const std::uint64_t seed =
        options.seed != 0 ? options.seed : static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    // Printed and flushed before the module is loaded, so the seed is on record even if the module
    // takes the process down.
    out << "soak: seed " << seed << ", at least " << options.minutes << " min and " << options.audioHours
        << " h of audio" << std::endl;
    std::string error;
    const auto library = harness::ModuleLibrary::load(options.modulePath, &error);
    if (!library) {
        out << "soak: " << error << std::endl;
        // Status 2 keeps a library that cannot be loaded apart from a failed check, which answers
        // 1.
        return 2;
    }
    std::mt19937_64 random(seed);
    const Clock::time_point start = Clock::now();
    double audioSeconds = 0.0;
    // 0 means that no reading has been taken since the first minute ended.
    std::size_t rssAtMinute = 0;
    std::size_t rssMaxAfterMinute = 0;
    std::size_t rssNow = 0;
    std::vector<std::size_t> floors;  // per wall minute from the second on
    std::uint64_t round = 0;
    const auto wallMinutes = [&] { return std::chrono::duration<double>(Clock::now() - start).count() / 60.0; };

    // Both limits must be met, and a limit of 0 is met from the start, leaving the other to
    // decide. They are tested between rounds only, so a run overshoots by up to one round.
    while (wallMinutes() < options.minutes || audioSeconds < options.audioHours * 3600.0) {
        ++round;
        // A few voices at once, each for a random stretch of audio; all closed before memory is read.
        std::vector<Voice> voices(1 + random() % 4);
        for (Voice& voice : voices) {
            voice.patch = randomPatch(random);
            // A random 32-bit start clock puts the event time stamps anywhere in their range,
            // rather than always near 0.
            voice.rig = std::make_unique<Rig>(*library, RigOptions{voice.patch.rate, static_cast<std::uint32_t>(random())});
            voice.rig->open();
        }
        // 4 to 63 chunks, which at 44100 Hz is about 0.7 to 11.7 s of audio per voice.
        const std::size_t chunks = 4 + random() % 60;
        Inputs inputs;
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            // Voices take turns chunk by chunk, so several open instances, often at different
            // rates, are in mid-render together.
            for (Voice& voice : voices) {
                fillChunk(voice.patch, voice.frame, kChunkFrames, random, inputs);
                const std::vector<float> output =
                    voice.rig->render(inputs, randomBlocks(kChunkFrames, random, 4096, 64), chunkEvents(kChunkFrames, random));
                if (!allFinite(output)) {
                    out << "soak: FAIL non-finite output in round " << round << " at " << voice.patch.rate
                        << " Hz, frame " << voice.frame << " (seed " << seed << ")" << std::endl;
                    return 1;
                }
                voice.frame += kChunkFrames;
                audioSeconds += static_cast<double>(kChunkFrames) / voice.patch.rate;
            }
        }
        voices.clear();
        rssNow = residentBytes();
        if (wallMinutes() >= 1.0) {
            if (rssAtMinute == 0) {
                rssAtMinute = rssNow;
                out << "soak: resident " << megabytes(rssNow) << " MiB at 1 min, " << audioSeconds / 3600.0
                    << " h of audio so far" << std::endl;
            }
            rssMaxAfterMinute = std::max(rssMaxAfterMinute, rssNow);
            // Index 0 is the second wall minute: 1.4 minutes gives 0 and 2.7 gives 1. The test for
            // a full minute above keeps the subtraction from going below zero.
            const auto minute = static_cast<std::size_t>(wallMinutes()) - 1;
            // A long round can skip whole minutes. With one floor stored and minute 3 reached,
            // entries 1 to 3 all start from this reading, so no entry is left at 0 to pass for a
            // floor.
            if (floors.size() <= minute) {
                floors.resize(minute + 1, rssNow);
            }
            floors[minute] = std::min(floors[minute], rssNow);
        }
    }
    const double minutes = wallMinutes();
    char summary[320];
    if (floors.size() < 2) {
        // Growth compares the floors of two wall minutes after the first.
        std::snprintf(summary, sizeof summary,
                      "soak: %.2f h of audio in %.1f min, %llu rounds; resident %.1f MiB at the end; memory growth "
                      "not judged: that takes at least 2 minutes of wall time",
                      audioSeconds / 3600.0, minutes, static_cast<unsigned long long>(round), megabytes(rssNow));
        out << summary << std::endl;
        out << "soak: PASS, output finite (seed " << seed << ")" << std::endl;
        return 0;
    }
    // Each floor becomes a double before the subtraction, since an unsigned difference would wrap
    // when memory has shrunk. Floors of 50.0 and 53.9 MiB give +3.9 and pass, 54.1 fails, and a
    // negative growth passes.
    const double floorGrowth = megabytes(floors.back()) - megabytes(floors.front());
    std::snprintf(summary, sizeof summary,
                  "soak: %.2f h of audio in %.1f min, %llu rounds; resident %.1f MiB at 1 min, %.1f MiB at the end, "
                  "%.1f MiB at most after 1 min; floor %+.1f MiB from the second minute to the last",
                  audioSeconds / 3600.0, minutes, static_cast<unsigned long long>(round), megabytes(rssAtMinute),
                  megabytes(rssNow), megabytes(rssMaxAfterMinute), floorGrowth);
    out << summary << std::endl;
    if (floorGrowth > kGrowthLimitMiB) {
        out << "soak: FAIL resident memory grew after the first minute (seed " << seed << ")" << std::endl;
        return 1;
    }
    out << "soak: PASS (seed " << seed << ")" << std::endl;
    return 0;
}

}  // namespace validate
