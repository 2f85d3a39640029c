// Audio files through libsndfile: one channel read from any file it knows, and
// files written whole, from bytes made in memory, so that the named file appears
// complete or not at all and the same samples always give the same bytes.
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

// The containers written, named by a path's extension.
enum class FileType { Wav, Flac, Aiff, Ogg };

// The type of "wav", "flac", "aiff" or "aif", "ogg" (any case), or of a path ending
// in one of them after a dot; throws AudioFileError naming the known ones.
FileType fileTypeNamed(const std::string& name);
FileType fileTypeOf(const std::string& path);
// ".wav, .flac, .aiff (.aif), .ogg"
std::string knownFileTypes();

// The sample format of a file type when none is asked for: float for WAV and AIFF,
// 24-bit for FLAC (which holds integers only). Ogg holds Vorbis, which has none.
SampleFormat defaultSampleFormat(FileType type);
// Whether the type takes that sample format (Ogg takes none).
bool holdsSampleFormat(FileType type, SampleFormat format);

struct AudioChannel {
    double sampleRate = 0.0;
    std::vector<float> samples;
};

// Throws AudioFileError naming the file when it cannot be read or has no such channel.
AudioChannel readAudioChannel(const std::string& path, int channel);

// The samples at another rate, by libsamplerate's best sinc converter (the same
// samples give the same result every time). Throws AudioFileError naming `source`
// and both rates when the ratio is beyond the converter's.
std::vector<float> resampled(const std::vector<float>& samples, double fromRate, double toRate,
                             const std::string& source);

// The bytes of a whole file holding the channels (all of one length) as frames.
// A float WAV's format chunk carries its extension size (0), which readers expect of
// every format but integer PCM; integer formats clip samples beyond full scale. Throws AudioFileError.
std::string encodeAudio(const std::vector<std::vector<float>>& channels, double sampleRate, FileType type,
                        SampleFormat format);

// The bytes go to a temporary file in the same folder, which is renamed over `path`
// only when complete; on any failure it is removed and `path` is left as it was.
void writeFileAtomically(const std::string& path, const std::string& bytes);

// The bytes in full to standard output, which may be a pipe.
void writeToStandardOutput(const std::string& bytes);

// encodeAudio as WAV, written by writeFileAtomically.
void writeWavAtomically(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                        SampleFormat format);

}  // namespace windbore_host
