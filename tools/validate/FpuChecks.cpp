#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <thread>

#include "Checks.h"
#include "ProcessState.h"
#include "ControlWord.h"

namespace validate {

namespace {

constexpr std::uint16_t kReservedBit = 0x0040;  // reads as 1 on every x87

std::string hex(std::uint16_t word)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", word);
    return text;
}

// Settings and inputs chosen to raise every exception the loop can: NaN and
// huge samples, a cutoff change in every block.
Inputs provokingInputs(std::size_t frames)
{
    Inputs inputs = sustainingInputs();
    std::vector<float>& air = inputs.streams[kAirIn];
    air.assign(frames, 0.1f);
    for (std::size_t i = 100; i < frames; i += 700) {
        air[i] = std::numeric_limits<float>::quiet_NaN();
        air[i + 1] = std::numeric_limits<float>::max();
        air[i + 2] = std::numeric_limits<float>::denorm_min();
    }
    std::vector<float>& cutoff = inputs.streams[kLpCutoff];
    cutoff.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        cutoff[i] = 0.1f + 0.3f * static_cast<float>(i % 331) / 331.0f;
    }
    return inputs;
}

}  // namespace

// Every rounding and precision setting at entry, all exceptions unmasked: open
// masks the six exceptions and keeps the rest of the word; every block leaves
// the word open saved, whatever word the block was entered with. Neither touches
// the SSE control register.
Outcome checkControlWords(CheckContext& context)
{
    const std::size_t frames = 8 * 256;
    const Inputs inputs = provokingInputs(frames);
    std::vector<TimedEvent> events;
    for (std::uint32_t frame = 100; frame < frames; frame += 256) {
        events.push_back(valueEvent(frame, kHpCutoff, 1.0f + static_cast<float>(frame) / 64.0f));
    }
    for (std::uint16_t rounding = 0; rounding < 4; ++rounding) {
        for (std::uint16_t precision = 0; precision < 4; ++precision) {
            const auto entry = static_cast<std::uint16_t>(kReservedBit | (rounding << 10) | (precision << 8));
            const auto saved = static_cast<std::uint16_t>(entry | x87::kExceptionMasks);
            Rig rig(context.library);
            const std::uint16_t own = x87::controlWord();
            const std::uint32_t sse = sseControlWord();
            loadControlWord(entry);
            rig.host().open();
            const std::uint16_t afterOpen = x87::controlWord();
            loadControlWord(own);
            require(afterOpen == saved, "open under " + hex(entry) + " left " + hex(afterOpen) + ", not " + hex(saved));
            require(sseControlWord() == sse, "open changed the SSE control register");

            // Blocks entered under the open word and under other words, all unmasked.
            const std::uint16_t blockWord = static_cast<std::uint16_t>(kReservedBit | (((rounding + 1) % 4) << 10) |
                                                                       (((precision + 2) % 4) << 8));
            rig.enterProcessUnder(precision % 2 == 0 ? entry : blockWord);
            const std::vector<float> out = rig.render(inputs, evenBlocks(frames, 256), events);
            require(rig.sseChanges() == 0, "a block changed the SSE control register");
            for (std::uint16_t after : rig.wordsAfterProcess()) {
                require(after == saved, "a block after open under " + hex(entry) + " left " + hex(after) + ", not " +
                                            hex(saved));
            }
        }
    }
    return pass();
}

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
    std::vector<Voice> voices(kVoices);
    for (Voice& voice : voices) {
        voice.inputs = sustainingInputs();
        voice.inputs.streams[kModulation1] = {0.0001f + 0.0004f * static_cast<float>(random() % 1000) / 1000.0f};
        voice.inputs.streams[kLpCutoff] = {0.05f + 0.5f * static_cast<float>(random() % 1000) / 1000.0f};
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
        threads.emplace_back([&, word] {
            // Threads start under the platform's word; the host runs them under its own.
            loadControlWord(word);
            try {
                voice.together = renderVoice(voice);
            } catch (...) {
                voice.error = std::current_exception();
            }
        });
    }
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
    require(allFinite(first) && anyNonZero(first), "the patch does not sound");
    require(sameBits(first, second), "the same patch twice: " + differenceText(first, second));
    return pass();
}

// Denormal input must not make the voice crawl; the figure is shown either way.
Outcome checkDenormalCost(CheckContext& context)
{
    const std::size_t frames = 88200;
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
