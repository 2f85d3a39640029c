#include <cstdio>
#include <limits>
#include <string>

#include "Checks.h"
#include "ControlWord.h"
#include "Mxcsr.h"
#include "ProcessState.h"

namespace validate {

namespace {

// A word with every exception unmasked, from the two fields' values 0 to 3.
x87::ControlWord unmaskedWord(std::uint16_t rounding, std::uint16_t precision)
{
    return x87::makeControlWord(0, static_cast<x87::Precision>(precision % 4), static_cast<x87::Rounding>(rounding % 4));
}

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
            const x87::ControlWord entry = unmaskedWord(rounding, precision);
            const auto saved = static_cast<std::uint16_t>(entry | x87::kExceptionMasks);
            Rig rig(context.library);
            const std::uint16_t own = x87::controlWord();
            const std::uint32_t sse = mxcsr::word();
            loadControlWord(entry);
            rig.host().open();
            const std::uint16_t afterOpen = x87::controlWord();
            loadControlWord(own);
            require(afterOpen == saved, "open under " + hex(entry) + " left " + hex(afterOpen) + ", not " + hex(saved));
            require(mxcsr::word() == sse, "open changed the SSE control register");

            // Blocks entered under the open word and under other words, all unmasked.
            const x87::ControlWord blockWord =
                unmaskedWord(static_cast<std::uint16_t>(rounding + 1), static_cast<std::uint16_t>(precision + 2));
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

}  // namespace validate
