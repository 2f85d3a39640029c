// libFuzzer target of the MIDI reader path: the input is a MIDI file. It is read
// (all tracks merged, then track 1 alone) and its messages played through the
// performer into the voice's streams, as `windbore-host render` does. A corrupt file
// must be refused with a MidiError, never crash or read outside its bytes, and the
// streams of any file must stay finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MidiFile.h"
#include "Performer.h"

namespace {

constexpr double kRate = 44100.0;
constexpr std::uint64_t kMaxFrames = 2 * 44100;  // enough to play a seed's events, bounded per input

void play(const windbore_host::MidiSong& song)
{
    performer::Performer p(performer::PerformerConfig{});
    std::vector<float> air(4096), bore(4096), jet(4096), cutoff(4096);
    std::uint64_t done = 0;
    const auto renderTo = [&](std::uint64_t until) {
        while (done < until) {
            const auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(until - done, air.size()));
            p.render(run, {air.data(), bore.data(), jet.data(), cutoff.data()});
            for (std::uint32_t i = 0; i < run; ++i) {
                if (!std::isfinite(air[i]) || !std::isfinite(bore[i]) || !std::isfinite(jet[i]) ||
                    !std::isfinite(cutoff[i])) {
                    std::abort();
                }
            }
            p.clearSettingChanges();
            done += run;
        }
    };
    for (const auto& m : song.messages) {
        renderTo(std::min(windbore_host::midiFrame(m.seconds, kRate), kMaxFrames));
        p.midiMessage(m.bytes.data(), static_cast<std::uint32_t>(m.bytes.size()));
    }
    renderTo(std::min(done + 64, kMaxFrames));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    for (const std::optional<int> track : {std::optional<int>{}, std::optional<int>{1}}) {
        try {
            play(windbore_host::parseMidi(bytes, track));
        } catch (const windbore_host::MidiError&) {
            // refused with its fault: the expected outcome for most inputs
        }
    }
    return 0;
}
