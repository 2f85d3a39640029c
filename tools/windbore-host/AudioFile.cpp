/*
 * Reads one channel of an audio file, changes its rate, and encodes channels into the bytes of a
 * complete file that are then written out. Encoding goes through libsndfile into a MemoryFile,
 * after which the bytes of Ogg and float WAV files are patched in place. Writing is a separate
 * step: writeFileAtomically puts the bytes in a PendingFile and renames it over the target, while
 * standard output gets them directly. The path of the pending file is also kept in globals, where
 * the signal handler can reach it, so one such write at a time is supported.
 */
#include "AudioFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace windbore_host {

AudioChannel readAudioChannel(const std::string& path, int channel)
{
    // libsndfile wants the format field to be 0 when opening for reading, hence the zeroed struct.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw AudioFileError("cannot read audio file " + path + ": " + sf_strerror(nullptr));
    }
    // Channels count from 0, so a stereo file takes 0 and 1. The handle is a raw pointer and has
    // to be closed before the throw.
    if (channel < 0 || channel >= info.channels) {
        sf_close(file);
        throw AudioFileError("audio file " + path + " has " + std::to_string(info.channels) +
                             " channel(s); channel " + std::to_string(channel) + " does not exist");
    }
    std::vector<float> frame(static_cast<std::size_t>(info.channels));
    AudioChannel out;
    out.sampleRate = info.samplerate;
    // The frame count only sizes the reservation; the loop below reads until no full frame comes
    // back.
    out.samples.reserve(static_cast<std::size_t>(info.frames > 0 ? info.frames : 0));
    while (sf_readf_float(file, frame.data(), 1) == 1) {
        out.samples.push_back(frame[static_cast<std::size_t>(channel)]);
    }
    sf_close(file);
    return out;
}

std::vector<float> resampled(const std::vector<float>& samples, double fromRate, double toRate,
                             const std::string& source)
{
    const double ratio = toRate / fromRate;
    auto fail = [&](const std::string& reason) {
        char rates[96];
        std::snprintf(rates, sizeof rates, " from %g Hz to %g Hz: ", fromRate, toRate);
        return AudioFileError("cannot resample audio file " + source + rates + reason);
    };
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(fromRate > 0.0) || !src_is_valid_ratio(ratio)) {
        throw fail("the ratio is beyond the converter's 1/256 to 256");
    }
    // Room for the rounded-up length and one frame more: 3 samples at ratio 0.5 give ceil(1.5) + 1
    // = 3. The ratio has been checked by now, so the size is finite.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * ratio)) + 1);
    // Placed after the ratio check, so impossible rates fail even when there are no samples.
    if (samples.empty()) {
        return {};
    }
    SRC_DATA data{};
    data.data_in = samples.data();
    data.input_frames = static_cast<long>(samples.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    data.end_of_input = 1;
    if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1); error != 0) {
        throw fail(src_strerror(error));
    }
    // The converter may produce fewer frames than there is room for; the unused tail is cut off.
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

namespace {

// The temporary file of a write in progress, removed if the process is interrupted.
volatile std::sig_atomic_t g_pending = 0;
// A plain array, because a signal handler may interrupt the program anywhere and must not depend
// on a std::string being in a consistent state.
char g_pendingPath[4096];

extern "C" void removePendingAndExit(int signalNumber)
{
    if (g_pending) {
        unlink(g_pendingPath);
    }
    // With the default action restored, raising the signal again ends the process by that signal,
    // so its parent sees an interruption and not an ordinary exit.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Owns the temporary file and the signal handlers for the length of one write. Unless commit
// reaches its end, the destructor removes the file, so an exception between the two needs no
// cleanup of its own.
class PendingFile {
public:
    explicit PendingFile(const std::string& target)
    {
        std::string pattern = target + ".partial-XXXXXX";
        // The path and its terminating zero must fit the handler's array: at most 4095 characters.
        if (pattern.size() >= sizeof g_pendingPath) {
            throw AudioFileError("output path is too long: " + target);
        }
        // mkstemp replaces the X's in `pattern` with the name it chose, so `path` is taken from it
        // only afterwards.
        fd = mkstemp(pattern.data());
        if (fd < 0) {
            throw AudioFileError("cannot write " + target + ": " + std::strerror(errno));
        }
        path = pattern;
        std::memcpy(g_pendingPath, path.c_str(), path.size() + 1);
        // Set after the copy, so the handler cannot act on a half-written path.
        g_pending = 1;
        previousInt = std::signal(SIGINT, removePendingAndExit);
        previousTerm = std::signal(SIGTERM, removePendingAndExit);
    }
    ~PendingFile()
    {
        if (fd >= 0) {
            close(fd);
        }
        if (!done) {
            unlink(path.c_str());
        }
        // Cleared before the earlier handlers return, since the path no longer names a pending
        // file.
        g_pending = 0;
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int descriptor() const { return fd; }
    void commit(const std::string& target)
    {
        // Some file systems report a failed write only at close, so its result counts. The
        // descriptor becomes -1 first, which keeps the destructor from closing it a second time if
        // this throws.
        if (close(std::exchange(fd, -1)) != 0) {
            throw AudioFileError("cannot write " + target + ": " + std::strerror(errno));
        }
        // mkstemp creates the file readable by the owner only; a rendered file is an ordinary file.
        const mode_t mask = umask(0);
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // the file 0666 & ~022 = 0644.
        umask(mask);
        chmod(path.c_str(), 0666 & ~mask);
        if (std::rename(path.c_str(), target.c_str()) != 0) {
            throw AudioFileError("cannot write " + target + ": " + std::strerror(errno));
        }
        // Set only after the rename succeeded; until then the destructor still removes the
        // temporary file.
        done = true;
    }

private:
    int fd = -1;
    std::string path;
    bool done = false;
    void (*previousInt)(int) = SIG_DFL;
    void (*previousTerm)(int) = SIG_DFL;
};

// A file held in memory, for libsndfile's virtual I/O.
struct MemoryFile {
    std::string bytes;
    // May lie beyond the end after a seek: a read there yields 0 bytes, and a write fills the gap
    // with zeros.
    sf_count_t position = 0;

    static sf_count_t length(void* self) { return static_cast<sf_count_t>(of(self).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        MemoryFile& file = of(self);
        const sf_count_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? length(self) : 0;
        if (base + offset < 0) {
            return -1;
        }
        file.position = base + offset;
        return file.position;
    }
    static sf_count_t read(void* data, sf_count_t count, void* self)
    {
        MemoryFile& file = of(self);
        // Reads stop at the end: with 100 bytes and position 90, a request for 20 returns 10.
        const sf_count_t available = std::max<sf_count_t>(0, length(self) - file.position);
        const sf_count_t n = std::min(count, available);
        std::memcpy(data, file.bytes.data() + file.position, static_cast<std::size_t>(n));
        file.position += n;
        return n;
    }
    static sf_count_t write(const void* data, sf_count_t count, void* self)
    {
        MemoryFile& file = of(self);
        const auto end = static_cast<std::size_t>(file.position + count);
        // Grows only when the write passes the end: 8 bytes at position 40 of 44 make it 48. Going
        // back to rewrite a header leaves the length alone.
        if (end > file.bytes.size()) {
            file.bytes.resize(end, '\0');
        }
        std::memcpy(file.bytes.data() + file.position, data, static_cast<std::size_t>(count));
        file.position += count;
        return count;
    }
    static sf_count_t tell(void* self) { return of(self).position; }
    // `self` is the user pointer given to sf_open_virtual, which must be a MemoryFile.
    static MemoryFile& of(void* self) { return *static_cast<MemoryFile*>(self); }
};

struct TypeName {
    const char* name;
    FileType type;
};
// Names are in lower case because fileTypeNamed lowers its key before comparing. A new type also
// needs a case in sndfileFormat and in holdsSampleFormat, and a place in the text of
// knownFileTypes.
constexpr TypeName kTypeNames[] = {
    {"wav", FileType::Wav}, {"flac", FileType::Flac}, {"aiff", FileType::Aiff}, {"aif", FileType::Aiff},
    {"ogg", FileType::Ogg}};

std::string lowered(std::string text)
{
    for (char& c : text) {
        // tolower is undefined for negative values, which a plain char may hold, hence the step
        // through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// For Ogg the sample format is ignored and the subtype is Vorbis.
int sndfileFormat(FileType type, SampleFormat format)
{
    const int subtype = format == SampleFormat::Pcm16   ? SF_FORMAT_PCM_16
                        : format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                        : SF_FORMAT_FLOAT;
    switch (type) {
    case FileType::Wav: return SF_FORMAT_WAV | subtype;
    case FileType::Flac: return SF_FORMAT_FLAC | subtype;
    case FileType::Aiff: return SF_FORMAT_AIFF | subtype;
    case FileType::Ogg: break;
    }
    return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
}

std::uint32_t readLittleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Starts at the highest byte, so 24 00 00 00 in hex reads as 0x24 = 36. The unsigned cast
        // keeps bytes from 0x80 up from spreading their sign bit.
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

void writeLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

// A WAV format chunk of any format but integer PCM ends with the size of its
// extension. libsndfile leaves it out of float files, and readers then warn of a
// truncated header: the chunk gets its size field, 0, and grows from 16 bytes to 18.
void addFormatExtensionSize(std::string& bytes)
{
    constexpr std::size_t kFirstChunk = 12;  // after "RIFF", the size, "WAVE"
    for (std::size_t chunk = kFirstChunk; chunk + 8 <= bytes.size();) {
        const std::uint32_t size = readLittleEndian32(bytes, chunk + 4);
        if (bytes.compare(chunk, 4, "fmt ") == 0) {
            if (size == 16) {
                // With the chunk at offset 12, its 16 bytes of content end at 36, and the two zero
                // bytes go in there. Everything behind them moves by 2, so the RIFF size at offset
                // 4 must grow by 2 as well. A chunk of another size is left unchanged.
                bytes.insert(chunk + 8 + 16, 2, '\0');
                writeLittleEndian32(bytes, chunk + 4, 18);
                writeLittleEndian32(bytes, 4, readLittleEndian32(bytes, 4) + 2);
            }
            return;
        }
        // Chunks start at even offsets, and the pad byte is not part of the stored size: a size of
        // 5 advances 8 + 5 + 1 = 14.
        chunk += 8 + size + (size & 1);
    }
    throw AudioFileError("the WAV encoder wrote no format chunk");
}

// The CRC of an Ogg page: polynomial 0x04C11DB7, no reflection, initial value 0.
std::uint32_t oggCrc(const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Without reflection the highest bit goes first, so each byte enters at the top of the
        // register.
        crc ^= static_cast<std::uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

// libsndfile gives each Ogg stream a serial number drawn from the clock; a fixed
// one (with each page's CRC made anew) keeps a render's bytes the same every time.
void fixOggSerialNumber(std::string& bytes)
{
    constexpr std::uint32_t kSerial = 0x57424F52;  // "WBOR"
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    for (std::size_t page = 0; page + 27 <= bytes.size();) {
        if (std::memcmp(data + page, "OggS", 4) != 0) {
            throw AudioFileError("the Ogg encoder wrote an unreadable page");
        }
        // A page is a 27-byte header whose last byte counts the segments, a table with one length
        // byte per segment, and the segments. Two segments of 255 and 10 bytes make 27 + 2 + 265 =
        // 294.
        const std::size_t segments = data[page + 26];
        std::size_t size = 27 + segments;
        // The second condition keeps the loop inside the buffer when the table itself is cut
        // short; the size check below then throws.
        for (std::size_t k = 0; k < segments && page + 27 + k < bytes.size(); ++k) {
            size += data[page + 27 + k];
        }
        if (page + size > bytes.size()) {
            throw AudioFileError("the Ogg encoder wrote a truncated page");
        }
        for (int i = 0; i < 4; ++i) {
            data[page + 14 + i] = static_cast<unsigned char>(kSerial >> (8 * i));
            // An Ogg page's checksum is computed with its own field at zero, so the old value is
            // cleared before oggCrc runs.
            data[page + 22 + i] = 0;
        }
        const std::uint32_t crc = oggCrc(data + page, size);
        for (int i = 0; i < 4; ++i) {
            data[page + 22 + i] = static_cast<unsigned char>(crc >> (8 * i));
        }
        // The next page begins directly after this one, and the loop checks its "OggS" mark.
        page += size;
    }
}

}  // namespace

// Throws for an unknown name; fileTypeOf catches that and throws again with the path in the
// message.
FileType fileTypeNamed(const std::string& name)
{
    const std::string key = lowered(name);
    for (const auto& entry : kTypeNames) {
        if (key == entry.name) {
            return entry.type;
        }
    }
    throw AudioFileError("\"" + name + "\" is not a file type this tool writes; the types are " + knownFileTypes());
}

FileType fileTypeOf(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    // "take." has just "." as its extension, and a file called ".wav" has none by
    // std::filesystem's rules; both are refused here.
    if (extension.size() < 2) {
        throw AudioFileError(path + " has no file extension; give one of " + knownFileTypes());
    }
    try {
        return fileTypeNamed(extension.substr(1));
    } catch (const AudioFileError&) {
        throw AudioFileError(path + ": \"" + extension + "\" is not a file type this tool writes; give one of " +
                             knownFileTypes());
    }
}

std::string knownFileTypes()
{
    return ".wav, .flac, .aiff (.aif), .ogg";
}

SampleFormat defaultSampleFormat(FileType type)
{
    return type == FileType::Flac ? SampleFormat::Pcm24 : SampleFormat::Float32;
}

bool holdsSampleFormat(FileType type, SampleFormat format)
{
    switch (type) {
    case FileType::Wav:
    case FileType::Aiff: return true;
    case FileType::Flac: return format != SampleFormat::Float32;
    case FileType::Ogg: break;
    }
    return false;
}

// Checks the format, lets libsndfile write into memory, then patches the finished bytes. No file
// is touched, so a failure here leaves nothing to clean up.
std::string encodeAudio(const std::vector<std::vector<float>>& channels, double sampleRate, FileType type,
                        SampleFormat format)
{
    if (channels.empty()) {
        throw AudioFileError("the module has no output stream to write");
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels.size());
    info.format = sndfileFormat(type, format);
    // Asked before opening, so an unsupported combination, such as float samples in FLAC, fails
    // with a message of its own.
    if (!sf_format_check(&info)) {
        throw AudioFileError("libsndfile cannot write this file type with this sample format at " +
                             std::to_string(info.samplerate) + " Hz");
    }
    // libsndfile keeps a pointer to this object and calls back into it until sf_close, so it must
    // outlive `file`.
    MemoryFile memory;
    SF_VIRTUAL_IO io{MemoryFile::length, MemoryFile::seek, MemoryFile::read, MemoryFile::write, MemoryFile::tell};
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (file == nullptr) {
        throw AudioFileError(std::string("cannot encode the audio: ") + sf_strerror(nullptr));
    }
    // Integer formats clip out-of-range samples instead of wrapping them.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk: it carries the time of writing, and a render must give the same file every time.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The first channel sets the length; a shorter one after it would be read past its end.
    const std::size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        for (std::size_t n = 0; n < frames; ++n) {
            // Frame by frame, channels side by side: with two channels, sample 3 of channel 1
            // lands at 3 * 2 + 1 = 7.
            interleaved[n * channels.size() + c] = channels[c][n];
        }
    }
    const sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    // Copied before sf_close, which frees the handle the message belongs to.
    const std::string error = sf_strerror(file);
    // Closing completes the encoding and may still write to memory, so the patches below have to
    // wait for it.
    const bool closed = sf_close(file) == 0;
    if (written != static_cast<sf_count_t>(frames) || !closed) {
        throw AudioFileError("cannot encode the audio: " + error);
    }
    if (type == FileType::Ogg) {
        fixOggSerialNumber(memory.bytes);
    }
    if (type == FileType::Wav && format == SampleFormat::Float32) {
        addFormatExtensionSize(memory.bytes);
    }
    // A member of a local object is not moved on return by itself; without the move the whole file
    // would be copied.
    return std::move(memory.bytes);
}

namespace {

// All the bytes, through short writes and interruptions; `name` names the target in the error.
void writeAll(int fd, const std::string& bytes, const std::string& name)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted before anything was written: `done` is unchanged and the same piece is tried
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, since retrying without progress could loop forever.
        if (n <= 0) {
            throw AudioFileError("cannot write " + name + ": " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// If writeAll or commit throws, `pending` is destroyed on the way out and takes the temporary file
// with it.
void writeFileAtomically(const std::string& path, const std::string& bytes)
{
    PendingFile pending(path);
    writeAll(pending.descriptor(), bytes, path);
    pending.commit(path);
}

// There is no temporary file here, so a reader may already have received part of the bytes when
// this throws.
void writeToStandardOutput(const std::string& bytes)
{
    writeAll(STDOUT_FILENO, bytes, "standard output");
}

void writeWavAtomically(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                        SampleFormat format)
{
    // The encoding runs before writeFileAtomically is entered, so when it fails no temporary file
    // has been created.
    writeFileAtomically(path, encodeAudio(channels, sampleRate, FileType::Wav, format));
}

}  // namespace windbore_host
