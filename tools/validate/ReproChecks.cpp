/*
 * Renders the same patch under different circumstances and compares what comes out. Each render
 * opens a fresh Rig on the shared library, so a difference between two renders has to come from
 * state outside the instance. Two of the checks demand identical bits, once against a run on
 * parallel threads and once against a repeat with a foreign instance opened in between. The third
 * compares rendering times, and a slow result gives a warning instead of a failure.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "Checks.h"
#include "ControlWord.h"
#include "ProcessState.h"

namespace validate {

// Eight instances on eight threads at once give the bits they give one after another.
Outcome checkParallelThreads(CheckContext& context)
{
    constexpr int kVoices = 8;
    const std::size_t frames = 30000;
    std::mt19937_64 random = randomFor(context, 0x7ead);
    struct Voice {
        Inputs inputs;
        std::vector<TimedEvent> events;
        std::vector<Block> blocks;
        std::vector<float> alone;
        std::vector<float> together;
        std::exception_ptr error;
    };
    // Everything random is drawn here, before a thread exists, so the threads never touch the
    // generator and both renders of a voice get identical inputs, blocks and events.
    std::vector<Voice> voices(kVoices);
    for (Voice& voice : voices) {
        voice.inputs = sustainingInputs();
        voice.inputs.streams[kModulation1] = {0.0001f + 0.0004f * static_cast<float>(random() % 1000) / 1000.0f};
        voice.inputs.streams[kLpCutoff] = {0.05f + 0.5f * static_cast<float>(random() % 1000) / 1000.0f};
        // Frames start at 0 and grow by 1 to 3000 each time, which gives the ascending order that
        // Rig::render needs.
        for (std::uint32_t frame = 0; frame < frames; frame += 1 + static_cast<std::uint32_t>(random() % 3000)) {
            voice.events.push_back(valueEvent(frame, kFeedbackLevel, static_cast<float>(random() % 90) / 100.0f));
        }
        voice.blocks = randomBlocks(frames, random, 2048, 16);
    }
    const std::uint16_t word = x87::controlWord();
    const auto renderVoice = [&](const Voice& voice) {
        Rig rig(context.library);
        rig.open();
        return rig.render(voice.inputs, voice.blocks, voice.events);
    };
    for (Voice& voice : voices) {
        voice.alone = renderVoice(voice);
    }
    std::vector<std::thread> threads;
    for (Voice& voice : voices) {
        // Each thread writes only to its own element of voices, and the vector is not resized
        // while they run, so the references stay valid without a lock.
        threads.emplace_back([&, word] {
            // Threads start under the platform's word; the host runs them under its own.
            loadControlWord(word);
            try {
                voice.together = renderVoice(voice);
            } catch (...) {
                // An exception that leaves a thread function ends the process, so it is kept here
                // and rethrown on the calling thread.
                voice.error = std::current_exception();
            }
        });
    }
    // All threads are joined before a result is read or an error rethrown, since destroying a
    // joinable std::thread terminates the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < voices.size(); ++i) {
        if (voices[i].error) {
            std::rethrow_exception(voices[i].error);
        }
        require(sameBits(voices[i].alone, voices[i].together),
                "voice " + std::to_string(i) + " on its own thread: " + differenceText(voices[i].alone, voices[i].together));
    }
    return pass();
}

Outcome checkReproducible(CheckContext& context)
{
    const std::size_t frames = 40000;
    std::mt19937_64 random = randomFor(context, 0x5a3e);
    Inputs inputs = sustainingInputs();
    std::vector<float>& air = inputs.streams[kAirIn];
    air.resize(frames);
    for (float& sample : air) {
        // The remainder runs from 0 to 2000, which maps to -1 to 1, so the samples lie between
        // 0.09 and 0.11.
        sample = 0.1f + 0.01f * (static_cast<float>(random() % 2001) / 1000.0f - 1.0f);
    }
    std::vector<TimedEvent> events;
    for (std::uint32_t frame = 0; frame < frames; frame += 1 + static_cast<std::uint32_t>(random() % 5000)) {
        events.push_back(valueEvent(frame, kHpCutoff, 1.0f + static_cast<float>(random() % 100)));
        events.push_back(valueEvent(frame, kPitchCorrection, 0.0002f * static_cast<float>(random() % 100) / 100.0f));
    }
    const std::vector<Block> blocks = randomBlocks(frames, random, 3000, 100);
    const auto once = [&] {
        Rig rig(context.library);
        rig.open();
        return rig.render(inputs, blocks, events);
    };
    const std::vector<float> first = once();
    {
        // Another instance, opened at another rate, in between.
        Rig other(context.library, {96000.0f});
        other.open();
        other.render(sustainingInputs(), evenBlocks(5000, 1000));
    }
    const std::vector<float> second = once();
    // Two silent renders, or two with the same NaN bits, would also match bit for bit, so the
    // comparison only counts once the output is known to be finite and audible.
    require(allFinite(first) && anyNonZero(first), "the patch does not sound");
    require(sameBits(first, second), "the same patch twice: " + differenceText(first, second));
    return pass();
}

// Denormal input must not make the voice crawl; the figure is shown either way.
Outcome checkDenormalCost(CheckContext& context)
{
    const std::size_t frames = 88200;
    // Takes the shortest of three runs, because other load on the machine can only lengthen a run.
    // Construction and opening stay outside the timed stretch.
    const auto seconds = [&](const Inputs& inputs) {
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            Rig rig(context.library);
            rig.open();
            const auto start = std::chrono::steady_clock::now();
            rig.render(inputs, evenBlocks(frames, 512));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        return best;
    };
    const Inputs normal = sustainingInputs();
    Inputs denormal = sustainingInputs();
    // Both values lie below the smallest normal float, about 1.18e-38, and being single samples
    // they hold for the whole render.
    denormal.streams[kAirIn] = {1e-41f};
    denormal.streams[kLpCutoff] = {1e-39f};
    const double ratio = seconds(denormal) / seconds(normal);
    char figure[96];
    std::snprintf(figure, sizeof figure, "denormal input takes %.2fx the time of normal input", ratio);
    if (ratio > 2.0) {
        return warn(figure);
    }
    return pass(figure);
}

}  // namespace validate
