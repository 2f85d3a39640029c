#include "PitchMeter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "AudioFile.h"
#include "ChildProcess.h"
#include "Render.h"
#include "RenderSetup.h"

namespace guide {

namespace fs = std::filesystem;

std::vector<float> renderOutput(const harness::ModuleLibrary& library, const windbore_host::ModuleInfo& info,
                                const windbore_host::Patch& patch)
{
    const auto result = harness::render(library, windbore_host::buildPlan(patch, info));
    return windbore_host::outputChannels(result).at(0);
}

std::vector<PitchFrame> pitchTrackOfFile(const std::string& wav, const std::string& aubiopitch, int window)
{
    const harness::ProcessResult run = harness::runProgram(
        {aubiopitch, "-i", wav, "-p", "yin", "-B", std::to_string(window), "-H", std::to_string(window / 16)});
    if (run.exitStatus != 0) {
        throw std::runtime_error(aubiopitch + " failed: " + run.err);
    }
    std::vector<PitchFrame> track;
    std::istringstream lines(run.out);
    PitchFrame frame{};
    while (lines >> frame.time >> frame.hz) {
        track.push_back(frame);
    }
    return track;
}

std::vector<PitchFrame> pitchTrack(const std::vector<float>& samples, double sampleRate, const std::string& aubiopitch)
{
    static std::atomic<unsigned> serial{0};
    const fs::path wav = fs::temp_directory_path() / ("windbore-pitch-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(serial++) + ".wav");
    windbore_host::writeWavAtomically(wav.string(), {samples}, sampleRate, windbore_host::SampleFormat::Float32);
    try {
        // A window of at least two periods of the lowest note (A1), as YIN needs.
        int window = 4096;
        while (window / 2 < 1.15 * sampleRate / 55.0) {
            window *= 2;
        }
        std::vector<PitchFrame> track = pitchTrackOfFile(wav.string(), aubiopitch, window);
        fs::remove(wav);
        return track;
    } catch (...) {
        fs::remove(wav);
        throw;
    }
}

namespace {

std::vector<double> pitchesBetween(const std::vector<PitchFrame>& track, double from, double to)
{
    std::vector<double> hz;
    for (const auto& f : track) {
        if (f.time >= from && f.time <= to) {
            hz.push_back(f.hz);
        }
    }
    return hz;
}

}  // namespace

double medianHz(const std::vector<PitchFrame>& track, double from, double to)
{
    std::vector<double> hz = pitchesBetween(track, from, to);
    if (hz.empty()) {
        return 0.0;
    }
    std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
    return hz[hz.size() / 2];
}

double spreadCents(const std::vector<PitchFrame>& track, double from, double to)
{
    const double median = medianHz(track, from, to);
    double spread = median > 0.0 ? 0.0 : 1e9;
    for (const double hz : pitchesBetween(track, from, to)) {
        spread = std::max(spread, hz > 0.0 ? std::fabs(cents(hz, median)) : 1e9);
    }
    return spread;
}

double cents(double measured, double wanted)
{
    return 1200.0 * std::log2(measured / wanted);
}

windbore_host::Patch heldNote(double hz, double sampleRate, double air, double lpCutoff, double seconds)
{
    std::ostringstream text;
    text.precision(17);
    text << R"({"duration": )" << seconds << R"(, "sampleRate": )" << sampleRate
         << R"(, "streams": {"Air In": {"envelope": [[0, 0], [0.05, )" << air << R"(]]}, "LP Cutoff": )" << lpCutoff
         << R"(}, "notes": [{"time": 0, "pitch": )" << hz << "}]}";
    return windbore_host::parsePatch(text.str(), "");
}

void parallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < count;) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
                next = count;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < std::max(1u, jobs); ++t) {
        threads.emplace_back(worker);
    }
    worker();
    for (auto& thread : threads) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace guide
