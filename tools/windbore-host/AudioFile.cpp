#include "AudioFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace windbore_host {

AudioChannel readAudioChannel(const std::string& path, int channel)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw AudioFileError("cannot read audio file " + path + ": " + sf_strerror(nullptr));
    }
    if (channel < 0 || channel >= info.channels) {
        sf_close(file);
        throw AudioFileError("audio file " + path + " has " + std::to_string(info.channels) +
                             " channel(s); channel " + std::to_string(channel) + " does not exist");
    }
    std::vector<float> frame(static_cast<std::size_t>(info.channels));
    AudioChannel out;
    out.sampleRate = info.samplerate;
    out.samples.reserve(static_cast<std::size_t>(info.frames > 0 ? info.frames : 0));
    while (sf_readf_float(file, frame.data(), 1) == 1) {
        out.samples.push_back(frame[static_cast<std::size_t>(channel)]);
    }
    sf_close(file);
    return out;
}

namespace {

// The temporary file of a write in progress, removed if the process is interrupted.
volatile std::sig_atomic_t g_pending = 0;
char g_pendingPath[4096];

extern "C" void removePendingAndExit(int signalNumber)
{
    if (g_pending) {
        unlink(g_pendingPath);
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

class PendingFile {
public:
    explicit PendingFile(const std::string& target)
    {
        std::string pattern = target + ".partial-XXXXXX";
        if (pattern.size() >= sizeof g_pendingPath) {
            throw AudioFileError("output path is too long: " + target);
        }
        m_fd = mkstemp(pattern.data());
        if (m_fd < 0) {
            throw AudioFileError("cannot write " + target + ": " + std::strerror(errno));
        }
        m_path = pattern;
        std::memcpy(g_pendingPath, m_path.c_str(), m_path.size() + 1);
        g_pending = 1;
        m_previousInt = std::signal(SIGINT, removePendingAndExit);
        m_previousTerm = std::signal(SIGTERM, removePendingAndExit);
    }
    ~PendingFile()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        if (!m_done) {
            unlink(m_path.c_str());
        }
        g_pending = 0;
        std::signal(SIGINT, m_previousInt);
        std::signal(SIGTERM, m_previousTerm);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Hands the descriptor over to the caller (libsndfile closes it).
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void commit(const std::string& target)
    {
        // mkstemp creates the file readable by the owner only; a rendered file is an ordinary file.
        const mode_t mask = umask(0);
        umask(mask);
        chmod(m_path.c_str(), 0666 & ~mask);
        if (std::rename(m_path.c_str(), target.c_str()) != 0) {
            throw AudioFileError("cannot write " + target + ": " + std::strerror(errno));
        }
        m_done = true;
    }

private:
    int m_fd = -1;
    std::string m_path;
    bool m_done = false;
    void (*m_previousInt)(int) = SIG_DFL;
    void (*m_previousTerm)(int) = SIG_DFL;
};

int sndfileFormat(SampleFormat format)
{
    switch (format) {
    case SampleFormat::Pcm16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case SampleFormat::Float32: break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
}

}  // namespace

void writeWavAtomically(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                        SampleFormat format)
{
    if (channels.empty()) {
        throw AudioFileError("the module has no output stream to write to " + path);
    }
    PendingFile pending(path);
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels.size());
    info.format = sndfileFormat(format);
    SNDFILE* file = sf_open_fd(pending.release(), SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        throw AudioFileError("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    // Integer formats clip out-of-range samples instead of wrapping them.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk: it carries the time of writing, and a render must give the same file every time.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const std::size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        for (std::size_t n = 0; n < frames; ++n) {
            interleaved[n * channels.size() + c] = channels[c][n];
        }
    }
    const sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    const std::string error = sf_strerror(file);
    const bool closed = sf_close(file) == 0;
    if (written != static_cast<sf_count_t>(frames) || !closed) {
        throw AudioFileError("cannot write " + path + ": " + error);
    }
    pending.commit(path);
}

}  // namespace windbore_host
