// ns per frame of the performer making the voice's four streams at 44100 Hz in
// 64-frame blocks, the way the LV2 instrument runs it: a held note; a note with
// the mod wheel's vibrato, which retunes every 32 frames; a busy MIDI performance
// (a note, a bend and a controller every 50 ms). Best of nine runs of 10 s each.
// Prints "figure<TAB>name<TAB>ns" lines for bench.sh.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Performer.h"

namespace {

constexpr double kRate = 44100.0;
constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kFrames = 441000;

enum class Play { Held, Vibrato, Busy };

double nsPerFrame(Play play)
{
    std::vector<float> air(kBlock), bore(kBlock), jet(kBlock), cutoff(kBlock);
    double best = 1e300;
    for (int run = 0; run < 9; ++run) {
        performer::PerformerConfig config;
        config.sampleRate = kRate;
        performer::Performer p(config);
        p.noteOn(69, 100);
        if (play == Play::Vibrato) {
            p.controlChange(performer::cc::kModWheel, 64);
        }
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t done = 0; done < kFrames; done += kBlock) {
            if (play == Play::Busy && done % 2205 < kBlock) {
                const int step = static_cast<int>(done / 2205);
                p.noteOn(57 + step % 24, 100);
                p.pitchBend(4096 + (step * 997) % 8192);
                p.controlChange(performer::cc::kBreath, 64 + step % 64);
            }
            p.render(kBlock, {air.data(), bore.data(), jet.data(), cutoff.data()});
            p.clearSettingChanges();
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ns / kFrames);
    }
    return best;
}

}  // namespace

int main()
{
    std::printf("figure\tperformer_held\t%.2f\n", nsPerFrame(Play::Held));
    std::printf("figure\tperformer_vibrato\t%.2f\n", nsPerFrame(Play::Vibrato));
    std::printf("figure\tperformer_busy\t%.2f\n", nsPerFrame(Play::Busy));
    return 0;
}
