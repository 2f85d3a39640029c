// Audio files through libsndfile: one channel read from any file it knows, and a
// WAV written so that the named file appears complete or not at all.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace windbore_host {

struct AudioFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class SampleFormat { Float32, Pcm16, Pcm24 };

struct AudioChannel {
    double sampleRate = 0.0;
    std::vector<float> samples;
};

// Throws AudioFileError naming the file when it cannot be read or has no such channel.
AudioChannel readAudioChannel(const std::string& path, int channel);

// Writes interleaved channels (all of one length) as a WAV file. The samples go to
// a temporary file in the same folder, which is renamed over `path` only when
// complete; on any failure it is removed and `path` is left as it was.
void writeWavAtomically(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                        SampleFormat format);

}  // namespace windbore_host
