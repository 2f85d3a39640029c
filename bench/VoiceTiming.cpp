// Times the voice through its process entry with the platform's own clock, the
// same way in the Windows build (the DLL, under wine) and natively, so that the
// two builds can be compared figure for figure: the steady tone and the
// vibrato in blocks of 1, 8, 64 and 4096 frames, sixteen instances in turn, the
// same on the x87 kernels only (the SSE2 scalar kernel set aside), the reference
// loop that defines the frames beside the fast loop, each frame kernel beside
// its plain definition, and both forms of the low-pass chain, all in the same
// process. With --count it only renders, for an instruction counter to look at;
// with --workload it times one workload and the chain, for a spread over many
// processes (each process gets its own address layout; under wine, where every
// process gets the same one, --stack-shift moves the stack by that many bytes).
//
//   windbore-voice-timing [module] [--frames N] [--repeats R]
//   windbore-voice-timing [module] --workload tone|vibrato BLOCK [--x87] [--stack-shift BYTES]
//   windbore-voice-timing [module] --count BLOCK FRAMES [--vibrato]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ControlWord.h"
#include "FrameKernel.h"
#include "LoopChain.h"
#include "ScalarKernel.h"
#include "SustainedTone.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

double nowSeconds()
{
#if defined(_WIN32)
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
#else
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#endif
}

struct Options {
    std::string module = WINDBORE_MODULE_PATH;
    std::int64_t frames = 1 << 17;  // a multiple of every block size
    int repeats = 7;
    int countBlock = 0;
    std::int64_t countFrames = 0;
    bench::Workload countWorkload = bench::Workload::Steady;
    std::string onlyWorkload;  // "tone" or "vibrato": time this one alone
    int onlyBlock = 0;
    bool onlyX87 = false;
    int stackShift = 0;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            options.frames = std::atoll(argv[++i]);
        } else if (arg == "--repeats" && i + 1 < argc) {
            options.repeats = std::atoi(argv[++i]);
        } else if (arg == "--count" && i + 2 < argc) {
            options.countBlock = std::atoi(argv[++i]);
            options.countFrames = std::atoll(argv[++i]);
        } else if (arg == "--workload" && i + 2 < argc) {
            options.onlyWorkload = argv[++i];
            options.onlyBlock = std::atoi(argv[++i]);
        } else if (arg == "--stack-shift" && i + 1 < argc) {
            options.stackShift = std::clamp(std::atoi(argv[++i]), 0, 1 << 16);
        } else if (arg == "--x87") {
            options.onlyX87 = true;
        } else if (arg == "--vibrato") {
            options.countWorkload = bench::Workload::Vibrato;
        } else {
            options.module = arg;
        }
    }
    return options;
}

// Best of `repeats` runs of `frames` frames on every instance, in ns per frame
// of one instance. The tone is given a second to settle first.
double timeVoice(const Options& options, bench::Workload workload, int block, int count,
                 bench::Loop loop = bench::Loop::Fast)
{
    bench::SustainedTone tone(options.module, count, block, workload, {}, loop);
    tone.render(44032 / block * block);
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < options.repeats; ++r) {
        const double start = nowSeconds();
        tone.render(options.frames);
        best = std::min(best, nowSeconds() - start);
    }
    return best * 1e9 / static_cast<double>(options.frames * count);
}

// Best of `repeats` runs of one form of the chain over `frames` samples.
template <class Chain>
double timeChain(const Options& options, Chain chain)
{
    std::vector<float> input(static_cast<std::size_t>(options.frames));
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<float>(0.8 * std::sin(0.05 * static_cast<double>(i)));
    }
    FilterSection section = bench::toneLowPass();
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < options.repeats; ++r) {
        const double start = nowSeconds();
        chain(section, input.data(), options.frames);
        best = std::min(best, nowSeconds() - start);
    }
    return best * 1e9 / static_cast<double>(options.frames);
}

// The frame kernels alone, call by call on the same record: the sustained
// tone's steady reads (one index per line, one sample further each frame) in
// calls of `kCall` frames (4096, or 1 for what a call costs), under the loop's
// control word. Best of `repeats` runs of `frames` frames, in ns per frame.
template <class Kernel>
double timeKernel(const Options& options, bool pipelined, Kernel kernel, std::uint32_t kCall = 4096)
{
    constexpr std::uint32_t kLength = 441000;  // 10 s at 44100 Hz
    constexpr std::uint32_t kStart = 1000;
    std::vector<float> lines[4];
    for (std::vector<float>& line : lines) {
        line.resize(kLength);
        for (std::size_t i = 0; i < line.size(); ++i) {
            line[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i)));
        }
    }
    const bench::ToneStreams tone;
    const std::vector<float> air(kCall, tone.airIn);
    const std::vector<float> cutoff(kCall, tone.lpCutoff);
    std::vector<float> out(kCall);
    VoiceState voice;
    setLowPass(voice.lowPass, static_cast<float>(tone.lpCutoff * voice::kCutoffScale), 2.0f * bench::kSampleRate);
    setHighPass(voice.highPass, voice::playerDefault(voice::Setting::HpCutoff), 2.0f * bench::kSampleRate);
    voice.lastLpCutoff = tone.lpCutoff;
    FrameKernelArgs k;
    k.voice = pointerBits(&voice);
    k.bufferA = pointerBits(lines[0].data());
    k.diffA = pointerBits(lines[1].data());
    k.bufferB = pointerBits(lines[2].data());
    k.diffB = pointerBits(lines[3].data());
    k.air = pointerBits(air.data());
    k.cutoff = pointerBits(cutoff.data());
    k.out = pointerBits(out.data());
    k.length = kLength;
    k.level = voice::playerDefault(voice::Setting::FeedbackLevel);
    k.pipelined = pipelined ? 1u : 0u;
    // Reads as the tone's delays give them, far enough behind the write for the pipelined form.
    const auto behindA = static_cast<std::int32_t>(voice::delaySeconds(tone.modulation2) * bench::kSampleRate);
    const auto behindB = static_cast<std::int32_t>(voice::delaySeconds(tone.modulation1) * bench::kSampleRate);
    const x87::ControlWord saved = x87::controlWord();
    x87::setControlWord(static_cast<x87::ControlWord>(saved | x87::kExceptionMasks | x87::kRoundTowardZero));
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < options.repeats; ++r) {
        std::uint32_t write = kStart;
        const double start = nowSeconds();
        for (std::int64_t done = 0; done < options.frames; done += kCall) {
            // Start over where the reads stay inside the line.
            if (write + kCall >= kLength) {
                write = kStart;
            }
            k.writeIndex = write;
            k.prevIndex = write - 1;
            k.indexA = static_cast<std::int32_t>(write) - behindA;
            k.indexB = static_cast<std::int32_t>(write) - behindB;
            k.count = kCall;
            if (kernel(k) != kCall) {
                throw std::runtime_error("a frame kernel stopped before the end of the tone's call");
            }
            write += kCall;
        }
        best = std::min(best, nowSeconds() - start);
    }
    x87::setControlWord(saved);
    return best * 1e9 / static_cast<double>(options.frames);
}

// One workload and both chains in this process: one sample of the spread.
int runOne(const Options& options)
{
    if (options.onlyBlock < 1 || bench::kStreamFrames % options.onlyBlock != 0 ||
        (options.onlyWorkload != "tone" && options.onlyWorkload != "vibrato")) {
        std::fprintf(stderr, "--workload takes tone or vibrato and a block that divides %d\n", bench::kStreamFrames);
        return 2;
    }
    const auto workload = options.onlyWorkload == "tone" ? bench::Workload::Steady : bench::Workload::Vibrato;
    const auto loop = options.onlyX87 ? bench::Loop::X87Kernels : bench::Loop::Fast;
    std::printf("figure\tchain1\t%.2f\n", timeChain(options, bench::runChain));
    std::printf("figure\tchain2\t%.2f\n", timeChain(options, bench::runVolatileChain));
    std::printf("figure\t%s_%d%s\t%.2f\n", options.onlyWorkload.c_str(), options.onlyBlock,
                options.onlyX87 ? "_x87" : "", timeVoice(options, workload, options.onlyBlock, 1, loop));
    return 0;
}

int run(const Options& options)
{
    if (options.countBlock > 0) {
        bench::SustainedTone tone(options.module, 1, options.countBlock, options.countWorkload);
        tone.render(options.countFrames);
        return 0;
    }
    if (!options.onlyWorkload.empty()) {
        return runOne(options);
    }
    bench::SustainedTone probe(options.module, 1, 64);
    probe.render(44032);
    const bench::ToneCheck check = bench::checkTone(probe.capture(44032), bench::kSampleRate);
    std::printf("figure\ttone_rms\t%.6f\nfigure\ttone_pitch_hz\t%.1f\n", check.rms, check.pitchHz);
    if (!check.sounds()) {
        std::fprintf(stderr, "the sustained tone is silent or not finite\n");
        return 1;
    }
    std::printf("figure\tchain1\t%.2f\n", timeChain(options, bench::runChain));
    std::printf("figure\tchain2\t%.2f\n", timeChain(options, bench::runVolatileChain));
    // Each kernel beside the plain definition that its test holds it to; the
    // scalar kernel pipelined, as the voice runs it on the tone.
    const auto x87Kernel = [](FrameKernelArgs& k) { return windbore_frame_kernel(&k); };
    std::printf("figure\tkernel_x87\t%.2f\n", timeKernel(options, false, x87Kernel));
    std::printf("figure\tkernel_x87_pipelined\t%.2f\n", timeKernel(options, true, x87Kernel));
    std::printf("figure\tkernel_scalar\t%.2f\n",
                timeKernel(options, true, [](FrameKernelArgs& k) { return scalarFrameKernel(k, ScalarForm::Sse2); }));
    if (cpuHasFma()) {
        std::printf("figure\tkernel_scalar_fused\t%.2f\n", timeKernel(options, true, [](FrameKernelArgs& k) {
                        return scalarFrameKernel(k, ScalarForm::Fused);
                    }));
    }
    std::printf("figure\tkernel_definition\t%.2f\n",
                timeKernel(options, false, [](FrameKernelArgs& k) { return windbore_frame_kernel_reference(&k); }));
    // One frame a call: the kernels' share of a one-frame block.
    std::printf("figure\tkernel_x87_call1\t%.2f\n", timeKernel(options, false, x87Kernel, 1));
    std::printf("figure\tkernel_scalar_call1\t%.2f\n",
                timeKernel(options, false, [](FrameKernelArgs& k) { return scalarFrameKernel(k, ScalarForm::Sse2); }, 1));
    if (cpuHasFma()) {
        std::printf("figure\tkernel_scalar_fused_call1\t%.2f\n", timeKernel(options, false, [](FrameKernelArgs& k) {
                        return scalarFrameKernel(k, ScalarForm::Fused);
                    }, 1));
    }
    for (const auto& [name, workload] : {std::pair{"tone", bench::Workload::Steady},
                                         std::pair{"vibrato", bench::Workload::Vibrato}}) {
        for (const int block : {1, 8, 64, 4096}) {
            std::printf("figure\t%s_%d\t%.2f\n", name, block, timeVoice(options, workload, block, 1));
            std::printf("figure\t%s_%d_x87\t%.2f\n", name, block,
                        timeVoice(options, workload, block, 1, bench::Loop::X87Kernels));
            std::fflush(stdout);
        }
    }
    std::printf("figure\ttone_64x16\t%.2f\n", timeVoice(options, bench::Workload::Steady, 64, 16));
    std::printf("figure\ttone_64x16_x87\t%.2f\n",
                timeVoice(options, bench::Workload::Steady, 64, 16, bench::Loop::X87Kernels));
    // The reference loop on the same tones, for the fast loop's rows above.
    for (const auto& [name, workload] : {std::pair{"tone", bench::Workload::Steady},
                                         std::pair{"vibrato", bench::Workload::Vibrato}}) {
        for (const int block : {64, 4096}) {
            std::printf("figure\treference_%s_%d\t%.2f\n", name, block,
                        timeVoice(options, workload, block, 1, bench::Loop::Reference));
            std::fflush(stdout);
        }
    }
    return 0;
}

// run() with everything it calls `options.stackShift` bytes further down the stack.
[[gnu::noinline]] int runShifted(const Options& options)
{
    void* shift = __builtin_alloca(static_cast<std::size_t>(options.stackShift));
    asm volatile("" : : "r"(shift) : "memory");
    return run(options);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse(argc, argv);
        // Hosts on Windows call the module under this word; the native timing
        // uses it as well so that both builds run the very same arithmetic.
        harness::ControlWordScope controlWord(harness::kControlWord53Bit);
        return runShifted(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
