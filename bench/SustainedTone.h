// The benchmark's workload: instances of the voice holding a sustained tone at
// 44100 Hz, steady or with vibrato, driven through the process entry exactly as
// a host drives them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostInstance.h"
#include "ModuleLibrary.h"

namespace bench {

// The tone every measurement plays: constant streams, default settings.
struct ToneStreams {
    // 0.08: at 0.1 the loop settles on a constant under its rounding toward zero.
    float airIn = 0.08f;
    float modulation1 = 0.00025f;
    float modulation2 = 0.00012f;
    float lpCutoff = 0.3f;
};

inline constexpr float kSampleRate = 44100.0f;

// Steady: constant streams. Vibrato: both modulations times
// (1 + 0.003·sin 2π·5t), a new delay in every frame.
enum class Workload { Steady, Vibrato };

// Which of the voice's loops the instances run: the fast one, as hosts get it,
// the reference loop that defines its frames, or the fast one on its x87
// kernels only (opened under the voice's switches).
enum class Loop { Fast, Reference, X87Kernels };

// Frames of the stream buffers, a multiple of every block size; blocks walk
// through them and start over at the end.
inline constexpr int kStreamFrames = 65536;

// `count` open instances, each with its own stream buffers of `blockFrames`
// samples, processed one after another block by block.
class SustainedTone {
public:
    // Loads the library; throws harness::HostError when it cannot.
    SustainedTone(const std::string& libraryPath, int count, int blockFrames, Workload workload = Workload::Steady,
                  ToneStreams streams = {}, Loop loop = Loop::Fast);
    ~SustainedTone();
    SustainedTone(const SustainedTone&) = delete;
    SustainedTone& operator=(const SustainedTone&) = delete;

    // Renders `frames` frames (a multiple of the block size) on every instance,
    // block by block and instance by instance within each block.
    void render(std::int64_t frames);

    int count() const { return static_cast<int>(instances.size()); }
    int blockFrames() const { return framesPerBlock; }
    // Renders `frames` more frames and answers the output of the first instance.
    std::vector<float> capture(std::int64_t frames);

private:
    struct Voice {
        std::unique_ptr<harness::HostInstance> host;
        SeModuleRecord* record;
        float* output;
    };

    std::unique_ptr<harness::ModuleLibrary> library;
    std::vector<Voice> instances;
    int framesPerBlock;
    int position = 0;  // the next block's offset into the stream buffers
};

// Root mean square and the pitch estimated from upward zero crossings: enough
// to tell a sustained tone from silence or a runaway.
struct ToneCheck {
    double rms = 0.0;
    double pitchHz = 0.0;
    bool finite = true;
    bool sounds() const { return finite && rms > 1e-3; }
};

ToneCheck checkTone(const std::vector<float>& samples, float sampleRate);

}  // namespace bench
