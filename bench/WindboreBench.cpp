// ns per frame of the voice through its process entry (blocks of 64 and 512
// frames, one and sixteen instances in turn), of its loop-carried chain alone,
// and of a peer blown-pipe model in the same binary, all over the same frame
// count; then the ratios.
//
//   windbore-bench [--module=PATH] [benchmark flags]
#include <benchmark/benchmark.h>

#include <stk/Flute.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ControlWord.h"
#include "LoopChain.h"
#include "SustainedTone.h"

namespace {

// Frames per benchmark iteration, a multiple of both block sizes.
constexpr std::int64_t kFrames = 8192;
constexpr std::int64_t kSettleFrames = 44032;

std::string modulePath = WINDBORE_MODULE_PATH;

void voice(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    bench::SustainedTone tone(modulePath, count, block);
    tone.render(kSettleFrames);
    for (auto _ : state) {
        tone.render(kFrames);
    }
    state.SetItemsProcessed(state.iterations() * kFrames * count);
}
BENCHMARK(voice)->ArgNames({"block", "instances"})->Args({64, 1})->Args({512, 1})->Args({64, 16})->Args({512, 16});

// The chain is fed what the voice's low-pass sees: the second line's output of
// the tone, here a sine at the tone's pitch and level.
std::vector<float> chainInput()
{
    std::vector<float> input(kFrames);
    for (std::int64_t i = 0; i < kFrames; ++i) {
        input[static_cast<std::size_t>(i)] = static_cast<float>(0.8 * std::sin(0.05 * static_cast<double>(i)));
    }
    return input;
}

void chain(benchmark::State& state)
{
    const std::vector<float> input = chainInput();
    FilterSection section = bench::toneLowPass();
    for (auto _ : state) {
        bench::runChain(section, input.data(), kFrames);
        benchmark::DoNotOptimize(section.y1);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(chain);

void peer(benchmark::State& state)
{
    stk::Stk::setSampleRate(bench::kSampleRate);
    stk::Flute flute(100.0);
    flute.noteOn(440.0, 0.8);
    for (int i = 0; i < kSettleFrames; ++i) {
        flute.tick();
    }
    for (auto _ : state) {
        stk::StkFloat sum = 0.0;
        for (std::int64_t i = 0; i < kFrames; ++i) {
            sum += flute.tick();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(peer);

// Keeps the best of every benchmark's repetitions, in ns per frame: the least
// disturbed by whatever else the machine runs.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the figures are read back by a script.
    FigureReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto items = run.counters.find("items_per_second");
            if (run.run_type != Run::RT_Iteration || items == run.counters.end()) {
                continue;
            }
            const double ns = 1e9 / items->second.value;
            const auto [it, fresh] = nsPerFrame.try_emplace(run.run_name.str(), ns);
            if (!fresh && ns < it->second) {
                it->second = ns;
            }
        }
    }
    std::map<std::string, double> nsPerFrame;
};

std::string figureName(const std::string& runName)
{
    // "voice/block:64/instances:16" -> "voice_64x16"
    int block = 0;
    int count = 0;
    if (std::sscanf(runName.c_str(), "voice/block:%d/instances:%d", &block, &count) == 2) {
        return "voice_" + std::to_string(block) + "x" + std::to_string(count);
    }
    return runName;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--module=", 9) == 0) {
            modulePath = argv[i] + 9;
        } else {
            args.push_back(argv[i]);
        }
    }
    // Nine repetitions unless the caller asks otherwise; the best one counts.
    static char repetitions[] = "--benchmark_repetitions=9";
    static char minTime[] = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {repetitions, minTime});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    harness::ControlWordScope controlWord(harness::kControlWord53Bit);
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const auto& [name, ns] : reporter.nsPerFrame) {
        std::printf("figure\t%s\t%.2f\n", figureName(name).c_str(), ns);
    }
    return 0;
}
