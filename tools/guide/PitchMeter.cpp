/*
 * Turns patches, MIDI messages or audio files into numbers about how the voice sounds: sample
 * buffers are measured directly in a time range, while pitch tracks and onsets come from external
 * programs whose printed output is parsed. Buffers for those programs pass through a temporary WAV
 * file that lives only as long as the reading. Pitch questions are then answered from the
 * resulting track of time and frequency pairs, where 0 Hz means unpitched. The functions keep no
 * state between calls except an atomic counter that names the temporary files, so separate threads
 * can measure at once.
 */
#include "PitchMeter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <utility>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "AudioFile.h"
#include "Instrument.h"
#include "ChildProcess.h"
#include "Render.h"
#include "RenderSetup.h"

namespace guide {

namespace fs = std::filesystem;

std::vector<float> renderOutput(const harness::ModuleLibrary& library, const windbore_host::ModuleInfo& info,
                                const windbore_host::Patch& patch)
{
    const auto result = harness::render(library, windbore_host::buildPlan(patch, info));
    auto channels = windbore_host::outputChannels(result);
    windbore_host::applyBreathLoudness(patch, channels);
    // Throws std::out_of_range when the patch yields no output channel.
    return channels.at(0);
}

std::vector<float> playInstrument(SeMainEntry entry, const std::vector<TimedMidi>& events, double seconds,
                                  double rate)
{
    instrument::Instrument core(entry, rate);
    const auto frames = static_cast<std::uint32_t>(std::lround(seconds * rate));
    std::vector<float> out(frames);
    std::uint32_t done = 0;
    for (const TimedMidi& m : events) {
        // An event earlier than the frames already rendered moves up to `done`, and one past the
        // end moves to `frames`, so `at - done` can't wrap below zero. At 44100 Hz an event at 0.5
        // s lands on frame 22050, and a second one at the same time renders zero frames before it
        // is played.
        const auto at = std::clamp(static_cast<std::uint32_t>(std::lround(m.seconds * rate)), done, frames);
        core.render(out.data() + done, at - done);
        done = at;
        const std::uint8_t bytes[] = {m.status, m.data1, m.data2};
        core.playMidi(bytes, 3);
    }
    core.render(out.data() + done, frames - done);
    return out;
}

namespace {

// The frames from `from` to `to` seconds, held inside the samples.
std::pair<std::size_t, std::size_t> framesBetween(const std::vector<float>& samples, double rate, double from, double to)
{
    // A negative time is raised to 0 before the cast, since converting a negative double to an
    // unsigned type is undefined. The range is half-open and truncated: 0.05 s at 44100 Hz is
    // frame 2205.
    const auto a = std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, from) * rate));
    const auto b = std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, to) * rate));
    // A reversed range becomes an empty one, so callers can subtract a from b freely.
    return {a, std::max(a, b)};
}

}  // namespace

double meanBetween(const std::vector<float>& samples, double rate, double from, double to)
{
    const auto [a, b] = framesBetween(samples, rate, from, to);
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        sum += samples[i];
    }
    return b > a ? sum / static_cast<double>(b - a) : 0.0;
}

double largestBendBetween(const std::vector<float>& samples, double rate, double from, double to)
{
    // Fewer than three samples have no second difference, and on an empty buffer `size() - 1`
    // below would wrap.
    if (samples.size() < 3) {
        return 0.0;
    }
    const auto [a, b] = framesBetween(samples, rate, from, to);
    double largest = 0.0;
    // The first and last samples of the buffer are skipped because each lacks a neighbour; the
    // neighbours read may lie just outside the requested range.
    for (std::size_t i = std::max<std::size_t>(a, 1); i < std::min(b, samples.size() - 1); ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(samples[i + 1]) - 2.0 * samples[i] + samples[i - 1]));
    }
    return largest;
}

double rmsBetween(const std::vector<float>& samples, double rate, double from, double to)
{
    const auto [a, b] = framesBetween(samples, rate, from, to);
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
}

double peakBetween(const std::vector<float>& samples, double rate, double from, double to)
{
    const auto [a, b] = framesBetween(samples, rate, from, to);
    double peak = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(samples[i])));
    }
    return peak;
}

double toneLevelBetween(const std::vector<float>& samples, double rate, double from, double to)
{
    const double mean = meanBetween(samples, rate, from, to);
    const double whole = rmsBetween(samples, rate, from, to);
    // The mean square less the squared mean is the variance: an RMS of 0.5 about an offset of 0.3
    // leaves 0.4. Rounding can take a nearly constant signal slightly below zero, which the max
    // keeps out of the square root.
    return std::sqrt(std::max(0.0, whole * whole - mean * mean));
}

double brightnessHz(const std::vector<float>& samples, double rate, double from, double to)
{
    const auto [a, b] = framesBetween(samples, rate, from, to);
    const double mean = meanBetween(samples, rate, from, to);
    double slope = 0.0, power = 0.0;
    // Starts one sample in so that each difference stays inside the range; the power sum skips the
    // first sample too, giving both sums the same count, which cancels in the ratio.
    for (std::size_t i = a + 1; i < b; ++i) {
        const double d = static_cast<double>(samples[i]) - samples[i - 1];
        slope += d * d;
        power += (samples[i] - mean) * (samples[i] - mean);
    }
    // A low sine gives close to its own frequency, but the difference underreads high ones:
    // samples alternating between 1 and -1 at 44100 Hz give 2 * 44100 / 2π, about 14037 Hz rather
    // than 22050. Silence or a constant gives 0.
    return power > 0.0 ? std::sqrt(slope / power) * rate / (2.0 * std::numbers::pi) : 0.0;
}

double speaksAfter(const std::vector<float>& samples, double rate, double start, double steadyPeak)
{
    const auto [a, b] = framesBetween(samples, rate, start, start + 1.0);
    for (std::size_t i = a; i < b; ++i) {
        if (std::fabs(samples[i]) >= 0.5 * steadyPeak) {
            return static_cast<double>(i - a) / rate;
        }
    }
    return 10.0;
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

namespace {

// One count for every reader, so two threads reading in different ways never share a file.
std::atomic<unsigned> temporarySerial{0};

// `read` of the samples written to a temporary WAV file, removed afterwards.
template <typename Read>
auto fromTemporaryWav(const std::vector<float>& samples, double sampleRate, Read read)
{
    const unsigned serial = temporarySerial++;
    // The process id separates concurrent processes, the serial separates calls within one.
    const fs::path wav = fs::temp_directory_path() / ("windbore-pitch-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(serial) + ".wav");
    windbore_host::writeWavAtomically(wav.string(), {samples}, sampleRate, windbore_host::SampleFormat::Float32);
    try {
        // `read` must finish with the file before it returns, because the file is removed next;
        // its result must not depend on the path.
        auto result = read(wav.string());
        fs::remove(wav);
        return result;
    } catch (...) {
        fs::remove(wav);
        throw;
    }
}

}  // namespace

std::vector<PitchFrame> pitchTrack(const std::vector<float>& samples, double sampleRate, const std::string& aubiopitch,
                                   int window)
{
    return fromTemporaryWav(samples, sampleRate, [&](const std::string& wav) {
        // A window of at least two periods of the lowest note (A1), as YIN needs.
        int frames = window;
        if (frames == 0) {
            frames = 4096;
            // Doubles until half the window holds one A1 period (55 Hz) with 15% to spare. At
            // 44100 Hz that is 922 frames, so 4096 stands; at 192000 Hz it is 4015, more than
            // 2048, so the window becomes 8192.
            while (frames / 2 < 1.15 * sampleRate / 55.0) {
                frames *= 2;
            }
        }
        return pitchTrackOfFile(wav, aubiopitch, frames);
    });
}

std::vector<double> onsetTimes(const std::vector<float>& samples, double sampleRate, const std::string& program)
{
    return fromTemporaryWav(samples, sampleRate, [&](const std::string& wav) {
        const harness::ProcessResult run = harness::runProgram({program, "-i", wav});
        if (run.exitStatus != 0) {
            throw std::runtime_error(program + " failed: " + run.err);
        }
        std::vector<double> times;
        std::istringstream lines(run.out);
        for (double t; lines >> t;) {
            times.push_back(t);
        }
        return times;
    });
}

namespace {

std::vector<double> pitchesBetween(const std::vector<PitchFrame>& track, double from, double to)
{
    std::vector<double> hz;
    for (const auto& f : track) {
        // Both ends are included here, unlike the half-open sample ranges.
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
    // Only the middle element needs its sorted place. With an even count this picks the upper of
    // the two middle values, and unpitched zeros count, so a mostly unpitched range has a median
    // of 0.
    std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
    return hz[hz.size() / 2];
}

double spreadCents(const std::vector<PitchFrame>& track, double from, double to)
{
    const double median = medianHz(track, from, to);
    // A median of 0, from an empty or mostly unpitched range, starts the spread at the huge value,
    // so it can't pass for a steady pitch.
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

double pitchArrival(const std::vector<PitchFrame>& track, double hz, double start, double end, double lookBack)
{
    // The zero test comes first because the logarithm of 0 is minus infinity.
    const auto near = [&](std::size_t k) { return track[k].hz > 0.0 && std::fabs(cents(track[k].hz, hz)) <= 50.0; };
    // Writing `f + 2 < size` avoids wrapping on short tracks. Only the first of the three frames
    // must come before `end`.
    for (std::size_t f = 0; f + 2 < track.size() && track[f].time < end; ++f) {
        if (track[f].time >= start && near(f) && near(f + 1) && near(f + 2)) {
            return track[f].time - lookBack - start;
        }
    }
    return 1e9;
}

windbore_host::Patch heldNote(double hz, double sampleRate, double air, double lpCutoff, double seconds)
{
    std::ostringstream text;
    // Seventeen significant digits carry a double through text unchanged; the default six would
    // shift the pitch asked for.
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
        // The atomic increment hands each index to one worker only.
        for (std::size_t i; (i = next++) < count;) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
                // Stops new items from being handed out; those already running on other threads
                // still finish.
                next = count;
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread works too, so `jobs` of 4 starts three threads, and 0 or 1 runs
    // everything here in order.
    for (unsigned t = 1; t < std::max(1u, jobs); ++t) {
        threads.emplace_back(worker);
    }
    worker();
    for (auto& thread : threads) {
        thread.join();
    }
    // Read without the lock, which is sound only after every thread has been joined.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace guide
