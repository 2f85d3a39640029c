// windbore-host as a user runs it: files written with the rate, length and format
// asked for, errors that name the fault and leave the output alone, and the DLL
// rendering inside a 32-bit process bit for bit like the native library.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CsvFields.h"
#include "MidiBytes.h"

namespace windbore_host {
namespace {

using harness::ProcessResult;
using harness::runProgram;

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class HostCli : public ::testing::Test {
protected:
    // The process id keeps test programs running at the same time apart, and the test's name keeps
    // the tests of one program apart. The file checks below count on starting from an empty
    // folder.
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                   ("windbore-host-test-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder under a process id that is now in use
        // again. Its files would show up in othersThan and in the checks that an output does not
        // exist, so they go first. These calls throw on failure, unlike those in TearDown.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // FailedRenderNamesTheFaultAndLeavesTheOutputAlone takes the write permission from this
        // folder, and a file inside it could not be deleted without that permission. In the other
        // tests the folder does not exist and the error lands in `ignored`.
        fs::permissions(folder / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }

    // Joins the name to the test's folder and touches nothing on disk, so it serves equally for
    // files that must not come into being.
    std::string file(const std::string& name) const { return (folder / name).string(); }
    // Returns the path, so a call can stand directly in an argument list. An existing file of that
    // name is replaced.
    std::string write(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a child process can be started on the file. Binary mode and the string's own length
        // carry zero bytes through, which the MIDI files and the "MZ" images need.
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }

    // Takes the arguments by value because it puts the program's path in front of them. Exit
    // status, standard output and standard error come back in the result, and the tests check them
    // there.
    static ProcessResult host(std::vector<std::string> args)
    {
        args.insert(args.begin(), WINDBORE_HOST);
        return runProgram(args);
    }

    // windbore-host run by the shell inside the test's folder: `arguments` is shell text.
    ProcessResult hostInFolder(const std::string& arguments) const
    {
        // The cd makes bare file names in `arguments` mean files of the test's folder. With exec
        // the program takes the shell's place, so the exit status is its own; in a pipeline the
        // status is that of the last command instead. The adjacent literals are joined at compile
        // time, so WINDBORE_HOST has to be a string literal.
        return runProgram({"sh", "-c", "cd '" + folder.string() + "' && exec '" WINDBORE_HOST "' " + arguments});
    }

    // Names in the folder other than those given, e.g. left-over temporary files.
    std::vector<std::string> othersThan(std::initializer_list<std::string> expected) const
    {
        // Looks at the folder's own entries and not into subfolders. An expected name that is
        // absent is not reported: an empty answer means nothing extra is there, not that the
        // expected files are.
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
                others.push_back(name);
            }
        }
        return others;
    }

    // Set by SetUp and read by the helpers above. GoogleTest builds a new fixture object for each
    // test, so no test sees another's folder.
    fs::path folder;
};

// What readWav gives back: libsndfile's description of the file and its samples as floats,
// interleaved when there is more than one channel.
struct WavContent {
    // The braces zero it, which libsndfile asks for before opening a file to read: a format left
    // over in it would be taken as given by the caller.
    SF_INFO info{};
    std::vector<float> samples;
};

// Reads whatever libsndfile recognises, so the FLAC, AIFF and Ogg outputs go through it too. A
// file that does not open is recorded as a failure and comes back as zero frames and no samples.
// The checks are EXPECT because ASSERT returns without a value and cannot be used in a function
// that has one to return.
WavContent readWav(const std::string& path)
{
    WavContent wav;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &wav.info);
    // Without a handle there is none to ask, so sf_strerror(nullptr) gives the reason of the last
    // open that failed.
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (f == nullptr) {
        return wav;
    }
    wav.samples.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
    // Counts frames, not samples. Integer files are scaled to the range -1 to 1, which lets the
    // pcm16 and pcm24 renders be compared directly with the float one.
    EXPECT_EQ(sf_readf_float(f, wav.samples.data(), wav.info.frames), wav.info.frames);
    sf_close(f);
    return wav;
}

// The whole file, header included, for comparisons bit for bit. A file that cannot be opened gives
// an empty string, so callers check the exit status of the render first.
std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One second of A4 with the breath rising from 0 to 0.09 in the first 0.05 s. It names no sample
// rate: the frame counts below rest on the tool's default of 44100 Hz, and a case that wants
// another length or rate gives it as an option.
constexpr const char* kShortPatch = R"json({
  "duration": 1.0,
  "streams": { "Air In": { "envelope": [[0, 0], [0.05, 0.09]] }, "LP Cutoff": 0.3 },
  "notes": [ { "time": 0, "pitch": "A4" } ]
})json";

TEST_F(HostCli, WritesTheRateLengthAndFormatAsked)
{
    const std::string patch = write("short.json", kShortPatch);
    // Frames are rate times duration: 48000 x 0.5 = 24000, 44100 x 0.25 = 11025, 96000 x 0.5 =
    // 48000, and 44100 for the patch's own second. The rows mix long and short option names.
    // Neither a block size of 64 nor 64-bit precision changes the length, and the precision leaves
    // the file's float format as it is.
    const struct {
        std::vector<std::string> options;
        int rate;
        sf_count_t frames;
        int subtype;
    } cases[] = {
        {{}, 44100, 44100, SF_FORMAT_FLOAT},
        {{"--format", "pcm16", "--rate", "48000", "--duration", "0.5"}, 48000, 24000, SF_FORMAT_PCM_16},
        {{"-f", "pcm24", "-b", "64", "-d", "0.25"}, 44100, 11025, SF_FORMAT_PCM_24},
        {{"-p", "64", "-r", "96000", "-d", "0.5"}, 96000, 48000, SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult run = host(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");  // --quiet
        const WavContent wav = readWav(file("out.wav"));
        EXPECT_EQ(wav.info.samplerate, c.rate);
        EXPECT_EQ(wav.info.frames, c.frames);
        EXPECT_EQ(wav.info.channels, 1);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | c.subtype);
    }
    // The four renders wrote to the same name, so anything besides the patch and that one output
    // is something a render left behind.
    EXPECT_TRUE(othersThan({"short.json", "out.wav"}).empty());
}

TEST_F(HostCli, TheFileTypeFollowsTheExtensionAndEveryRenderIsTheSameBytes)
{
    const std::string patch = write("short.json", kShortPatch);
    // OUT.WAV shows that the case of the extension does not matter, and out.audio that --type
    // decides where the extension says nothing. With no -f, WAV and AIFF get float samples, while
    // FLAC, which holds integers, gets 24 bits. Ogg takes no sample format, so its row gives none.
    const struct {
        const char* name;
        std::vector<std::string> options;
        int format;
    } cases[] = {
        {"out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"OUT.WAV", {"-f", "pcm16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.flac", {"-f", "pcm16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"out.aif", {"-f", "pcm24"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.audio", {"--type", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const auto& c : cases) {
        std::string first;
        // Two renders of the same arguments have to agree in each byte, so nothing that changes
        // from run to run, such as a time or a random serial number, may reach the file.
        for (int run = 0; run < 2; ++run) {
            std::vector<std::string> args{"render", VOICE_LIBRARY, patch, "-o", file(c.name), "-q", "-d", "0.25"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const ProcessResult rendered = host(args);
            ASSERT_EQ(rendered.exitStatus, 0) << c.name << ": " << rendered.err;
            if (run == 0) {
                first = readBytes(file(c.name));
            } else {
                EXPECT_EQ(readBytes(file(c.name)), first) << c.name << " differs between two renders";
            }
        }
        const WavContent content = readWav(file(c.name));
        EXPECT_EQ(content.info.format, c.format) << c.name;
        EXPECT_EQ(content.info.frames, 11025) << c.name;
        // A second reader that does not depend on the library used by readWav. Its stat effect
        // prints its figures to standard error, so that text is not empty on success and is
        // searched for warnings instead.
        const ProcessResult sox = runProgram({"sox", file(c.name), "-n", "stat"});
        EXPECT_EQ(sox.exitStatus, 0) << c.name << ": " << sox.err;
        EXPECT_EQ(sox.err.find("WARN"), std::string::npos) << c.name << ": " << sox.err;
        // Two rows share the name out.flac: without this the second would start with the first
        // one's file in place.
        fs::remove(file(c.name));
    }
}

TEST_F(HostCli, AFloatWavCarriesTheSizeOfItsFormatExtension)
{
    const ProcessResult run = host({"render", VOICE_LIBRARY, write("short.json", kShortPatch), "-o", file("out.wav"), "-q"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string bytes = readBytes(file("out.wav"));
    // Guards the fixed offsets below, the last of which reads bytes 36 and 37.
    ASSERT_GT(bytes.size(), 44u);
    // Two bytes, low one first, as RIFF stores numbers. The casts to unsigned char matter where
    // char is signed: a byte such as 0xB1 would otherwise spread its sign over the upper bits.
    auto word = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8; };
    // RIFF, size, WAVE, then "fmt " of 18 bytes: tag 3 (IEEE float), 1 channel, the
    // rate, bytes per second, block align 4, 32 bits, and an extension of 0 bytes.
    EXPECT_EQ(bytes.substr(12, 4), "fmt ");
    EXPECT_EQ(word(16), 18);
    EXPECT_EQ(word(20), 3);
    EXPECT_EQ(word(22), 1);
    EXPECT_EQ(word(32), 4);
    EXPECT_EQ(word(34), 32);
    EXPECT_EQ(word(36), 0);
    // The RIFF size is 32 bits, put together from two 16-bit words, and leaves out the 8 bytes of
    // "RIFF" and of the size itself. The 44100 frames of 4 bytes make 176400 bytes of sound, more
    // than one word holds, so the upper word counts here.
    EXPECT_EQ(static_cast<std::size_t>(word(4)) | static_cast<std::size_t>(word(6)) << 16, bytes.size() - 8);
}

TEST_F(HostCli, AudioGoesToStandardOutputAndAPatchComesFromStandardInput)
{
    write("short.json", kShortPatch);
    // Quoted for the shell, since hostInFolder pastes its text into a command line and the
    // library's path must stay one word.
    const std::string module = std::string("'") + VOICE_LIBRARY + "'";
    // The reference for the three cases below: the same module and patch, with named files at both
    // ends.
    const ProcessResult toFile = hostInFolder("render " + module + " short.json -o file.wav -q");
    ASSERT_EQ(toFile.exitStatus, 0) << toFile.err;
    // The rows send the audio out, the patch in, and then both at once through the standard
    // streams. The last one runs without -q: if the summary went to standard output it would be
    // mixed into both.wav and break the byte comparison.
    const struct {
        const char* command;
        const char* result;
    } cases[] = {
        {"short.json -o - -q > piped.wav", "piped.wav"},
        {"- -o fromin.wav -q < short.json", "fromin.wav"},
        {"- -o - < short.json > both.wav", "both.wav"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = hostInFolder("render " + module + " " + c.command);
        ASSERT_EQ(run.exitStatus, 0) << c.command << ": " << run.err;
        EXPECT_EQ(readBytes(file(c.result)), readBytes(file("file.wav"))) << c.command;
    }
    // Through cat the output is a pipe, which cannot be rewound to complete a header, unlike the
    // redirected files above. With no file name there is no extension, so -t gives the type. The
    // status here is cat's; reading the file back below is what shows that the render arrived
    // whole.
    const ProcessResult flac = hostInFolder("render " + module + " short.json -o - -t flac -q | cat > piped.flac");
    ASSERT_EQ(flac.exitStatus, 0) << flac.err;
    EXPECT_EQ(readWav(file("piped.flac")).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);

    // Audio is not written to a terminal (script(1) gives the program one).
    const ProcessResult terminal =
        runProgram({"script", "-qec", std::string("'") + WINDBORE_HOST + "' render " + module + " -o -", "/dev/null"});
    // With -e script hands on the status of the command it ran. The message is looked for in `out`
    // because the terminal joins the program's two output streams, and script copies that to its
    // own standard output.
    EXPECT_EQ(terminal.exitStatus, 1);
    EXPECT_NE(terminal.out.find("windbore-host: error: standard output is a terminal"), std::string::npos)
        << terminal.out;

    // /dev/null supplies an empty patch, which is not JSON. The message has to say "standard
    // input" in the place where it would otherwise name the patch file.
    const ProcessResult badPatch = hostInFolder("render " + module + " - -o out.wav < /dev/null");
    EXPECT_EQ(badPatch.exitStatus, 1);
    EXPECT_TRUE(badPatch.err.starts_with("windbore-host: error: standard input: patch is not valid JSON")) << badPatch.err;
}

TEST_F(HostCli, AnOutputTypeOrFormatTheToolCannotWriteIsAUsageError)
{
    const std::string patch = write("short.json", kShortPatch);
    // The first two rows fail on the extension and so list those that work. The next two have a
    // good extension with a sample format the file type cannot hold. In the last, a wrong --type
    // is refused although the name ends in .wav.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"out.mp3", {}, "\".mp3\" is not a file type this tool writes; give one of .wav, .flac, .aiff (.aif), .ogg"},
        {"out", {}, "has no file extension; give one of .wav, .flac, .aiff (.aif), .ogg"},
        {"out.flac", {"-f", "float"}, "FLAC holds integer samples only: give pcm16 or pcm24"},
        {"out.ogg", {"-f", "pcm16"}, "Ogg files hold Vorbis, which has no sample format to choose"},
        {"out.wav", {"-t", "mp3"}, "--type"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render", VOICE_LIBRARY, patch, "-o", file(c.name)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult run = host(args);
        // Status 2 stands for a mistake in the command line, against 1 for a render that fails. No
        // row may leave a file, not even an empty one.
        EXPECT_EQ(run.exitStatus, 2) << c.name;
        EXPECT_TRUE(run.err.starts_with("windbore-host: error: ")) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(file(c.name)));
    }
}

TEST_F(HostCli, IntegerFormatsHoldTheFloatRenderToTheirStep)
{
    const std::string patch = write("short.json", kShortPatch);
    // The three renders differ in -f alone, so the float file serves as the exact signal the
    // integer files are measured against.
    for (const char* format : {"float", "pcm16", "pcm24"}) {
        const ProcessResult run = host({"render", VOICE_LIBRARY, patch, "-o", file(std::string(format) + ".wav"),
                                        "-q", "-f", format});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    const WavContent exact = readWav(file("float.wav"));
    double peak = 0.0;
    for (const float v : exact.samples) {
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    ASSERT_GT(peak, 0.01);  // a sounding render, else the comparison says nothing
    // A step is the distance between neighbouring integer samples once scaled to -1 to 1: 1/2^15 =
    // 1/32768 for 16 bits and 1/2^23 = 1/8388608 for 24. Rounding to the nearest step errs by at
    // most half of that, so a whole step leaves room.
    const struct {
        const char* name;
        double step;
    } formats[] = {{"pcm16.wav", 1.0 / 32768.0}, {"pcm24.wav", 1.0 / 8388608.0}};
    for (const auto& f : formats) {
        const WavContent quantised = readWav(file(f.name));
        ASSERT_EQ(quantised.samples.size(), exact.samples.size());
        for (std::size_t n = 0; n < exact.samples.size(); ++n) {
            // ASSERT stops at the first frame that is off; with EXPECT a wrong scale would print a
            // failure for thousands of frames.
            ASSERT_NEAR(quantised.samples[n], exact.samples[n], f.step) << f.name << " frame " << n;
        }
    }
}

TEST_F(HostCli, SummaryLineReportsTheRender)
{
    const ProcessResult run = host({"render", VOICE_LIBRARY, write("p.json", kShortPatch), "-o", file("out.wav")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The voice's levels are not worked out here, so for the figures just the labels are looked
    // for. SummaryMeasuresTheOutputAndWarnsOfWhatIsWrongWithIt checks the numbers, with a module
    // whose output is known.
    for (const char* part : {"44100 frames", "1.000 s", "peak", "RMS", "dBFS", "DC offset", "wall", "real time"}) {
        EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
}

// Writes one channel of float samples.
void writeFloatWav(const std::string& path, const std::vector<float>& samples, int rate = 8000)
{
    // libsndfile needs rate, channels and format filled in before it opens a file for writing.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT leaves this helper and not the test that called it. Such a test goes on and would
    // next fail at the render that wants the file.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // With one channel a sample is a frame, so the vector's size is the frame count. Float samples
    // are stored as they are: NaN survives, and a file read back can be compared for equality.
    EXPECT_EQ(sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

// The lines that begin with `start`, in order and without their line ends. An empty `start`
// matches each line, which turns a comparison with a list into a check that nothing else was
// printed.
std::vector<std::string> linesOf(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(start)) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Through a module whose output is its input, 800 frames at 8000 Hz: every figure
// of the summary follows by hand from the stream the patch gives.
TEST_F(HostCli, SummaryMeasuresTheOutputAndWarnsOfWhatIsWrongWithIt)
{
    // 0.5 sin(2 pi n / 8) with NaN at frames 96 to 98 (phases 0 to 2 of a period).
    // Over whole periods the squares sum to 1 per period; without 0, 0.125 and 0.25
    // they sum to 99.625 over 797 samples, exactly 0.125: RMS 0.3536 (-9.0 dBFS). The
    // samples sum to 0 per period; without 0, 0.35355 and 0.5 the mean is -0.85355 / 797.
    std::vector<float> withNan(800);
    for (std::size_t n = 0; n < withNan.size(); ++n) {
        withNan[n] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * static_cast<double>(n) / 8.0));
    }
    // Frame 96 is 12 periods of 8 samples, so the gap starts at phase 0. At 8000 Hz it lies at 96
    // / 8000 = 0.012 s, the time the warning gives.
    withNan[96] = withNan[97] = withNan[98] = NAN;
    writeFloatWav(file("nan.wav"), withNan);

    // `in` is the JSON value of the stream "In", or null for a patch without streams; `figures` is
    // text the summary line must hold; `warnings` come without their prefix. In the rising case
    // the 800 frames climb by 0.001 each: the last one, 799, gives the peak 0.7990, and frames 400
    // to 799 average (0.400 + 0.799) / 2 = 0.5995.
    const struct {
        const char* in;
        const char* figures;
        std::vector<std::string> warnings;
    } cases[] = {
        // A sine of a quarter of the rate is 0, 2, 0, -2: RMS sqrt(2) = 1.4142 (+3.0 dBFS),
        // half the samples above full scale.
        {R"({ "sine": { "frequency": 2000, "amplitude": 2 } })", "peak 2.0000 (+6.0 dBFS), RMS 1.4142 (+3.0 dBFS), DC offset +0.0000",
         {"400 samples are above 0 dBFS (peak +6.0 dBFS); integer formats clip them"}},
        {R"(0.5)", "peak 0.5000 (-6.0 dBFS), RMS 0.5000 (-6.0 dBFS), DC offset +0.5000",
         {"the output is constant: over the second half of the render it stays near 0.5, with no tone above -80 dBFS"}},
        // A rise from 0 to 0.8 is no tone either: 0.4 at mid-render, 0.6 over the second half.
        {R"({ "envelope": [[0, 0], [0.1, 0.8]] })", "peak 0.7990",
         {"the output is constant: over the second half of the render it stays near 0.5995, with no tone above -80 dBFS"}},
        {nullptr, "peak 0.0000 (-inf dBFS), RMS 0.0000 (-inf dBFS), DC offset +0.0000",
         {"the output is silent (peak below -120 dBFS)"}},
        {R"({ "file": { "path": "nan.wav" } })", "peak 0.5000 (-6.0 dBFS), RMS 0.3536 (-9.0 dBFS), DC offset -0.0011",
         {"3 of 800 samples are not finite (NaN or infinity), the first at frame 96 (0.012 s); peak, RMS and DC "
          "offset are of the finite samples"}},
        {R"({ "sine": { "frequency": 1000, "amplitude": 0.5 } })", "peak 0.5000 (-6.0 dBFS), RMS 0.3536 (-9.0 dBFS), DC offset +0.0000",
         {}},
    };
    for (const auto& c : cases) {
        // 0.1 s at 8000 Hz makes the 800 frames the figures are worked out for. With `in` null the
        // "streams" member is left out altogether, which is how the silent case comes about.
        const std::string patch = write("p.json", std::string(R"({ "sampleRate": 8000, "duration": 0.1)") +
                                                      (c.in ? std::string(R"(, "streams": { "In": )") + c.in + " }" : "") + " }");
        const ProcessResult run = host({"render", PASS_THROUGH, patch, "-o", file("out.wav")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // The long prefix pins file name, frame count, length and rate in one go; a summary that
        // differs in one of them is not found and the size check below fails.
        const auto summary = linesOf(run.err, file("out.wav") + ": 800 frames, 0.100 s at 8000 Hz, ");
        ASSERT_EQ(summary.size(), 1u) << run.err;
        EXPECT_NE(summary[0].find(c.figures), std::string::npos) << summary[0] << "\nlacks " << c.figures;
        std::vector<std::string> expected;
        for (const auto& warning : c.warnings) {
            expected.push_back("windbore-host: warning: " + file("out.wav") + ": " + warning);
        }
        // Comparing whole lists also catches a warning too many: the last case, an ordinary sine,
        // must give none.
        EXPECT_EQ(linesOf(run.err, "windbore-host: warning: "), expected) << (c.in ? c.in : "no stream");
        EXPECT_EQ(readWav(file("out.wav")).info.frames, 800);
        // The --strict run writes to the same name. A file left from this run would make the check
        // that nothing was written fail.
        fs::remove(file("out.wav"));

        // --strict: each warning is an error and nothing is written.
        const ProcessResult strict = host({"render", PASS_THROUGH, patch, "-o", file("out.wav"), "--strict", "-q"});
        // The sine without warnings has to succeed and write its file under --strict too, so the
        // option cannot pass by refusing each render.
        EXPECT_EQ(strict.exitStatus, c.warnings.empty() ? 0 : 1) << strict.err;
        std::vector<std::string> errors;
        for (const auto& warning : c.warnings) {
            errors.push_back("windbore-host: error: " + file("out.wav") + ": " + warning + " (--strict; nothing written)");
        }
        // The empty prefix takes the whole of standard error. Under --strict and -q it must hold
        // these errors and nothing more: no summary, and no warning printed a second time.
        EXPECT_EQ(linesOf(strict.err, ""), errors);
        EXPECT_EQ(fs::exists(file("out.wav")), c.warnings.empty());
        fs::remove(file("out.wav"));
    }
}

TEST_F(HostCli, ABreathFileAtAnotherRateIsResampledAndOneThatEndsEarlyIsNamed)
{
    // A 1 kHz sine in a file at 48 kHz, heard through the pass-through module at 44.1 kHz
    // and 32 kHz: away from the file's ends it is the same sine at the render's rate.
    std::vector<float> sine(24000);
    // 24000 samples at 48000 Hz are 0.5 s, the length of both renders that follow. The longer
    // patch further down asks for 0.75 s and runs past the end.
    for (std::size_t n = 0; n < sine.size(); ++n) {
        sine[n] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / 48000.0));
    }
    writeFloatWav(file("sine48k.wav"), sine, 48000);
    for (const int rate : {44100, 32000}) {
        // The patch names the sound file without a folder, and the file lies beside the patch. The
        // warning checked further down shows the full path this leads to.
        const std::string patch = write("resample.json", R"({ "sampleRate": )" + std::to_string(rate) +
                                                             R"(, "duration": 0.5, "streams": { "In": { "file": { "path": "sine48k.wav" } } } })");
        const ProcessResult run = host({"render", PASS_THROUGH, patch, "-o", file("out.wav"), "-q"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const WavContent out = readWav(file("out.wav"));
        ASSERT_EQ(out.info.samplerate, rate);
        ASSERT_EQ(out.samples.size(), static_cast<std::size_t>(rate / 2));
        double worst = 0.0;
        // Leaves out 20 ms at either end, 882 frames at 44100 Hz and 640 at 32000 Hz. There the
        // converter's filter reaches beyond the file, where there is no sine, and the result
        // differs from the formula.
        for (std::size_t n = rate / 50; n < out.samples.size() - rate / 50; ++n) {
            const double expected = 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / rate);
            // Keeps the largest error alone, so a failure gives one figure for the rate and not a
            // line per frame.
            worst = std::max(worst, std::fabs(out.samples[n] - expected));
        }
        EXPECT_LT(worst, 1e-4) << rate << " Hz";  // the converter is good to better than -80 dB
    }

    // The same file for a render of 0.75 s: the stream is 0 after 0.5 s, and the user hears why.
    const std::string longer = write("longer.json", R"({ "sampleRate": 48000, "duration": 0.75, "streams": { "In": { "sum": [ 0, { "file": { "path": "sine48k.wav" } } ] } } })");
    const ProcessResult run = host({"render", PASS_THROUGH, longer, "-o", file("out.wav"), "-q"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The file is nested inside a "sum" in this patch, yet the warning names it and the stream it
    // belongs to. It appears although -q is given, and the comparison of the full text allows no
    // other output.
    EXPECT_EQ(run.err, "windbore-host: warning: " + longer + ": patch.streams.\"In\": audio file " + file("sine48k.wav") +
                           " lasts 0.500 s, the render 0.750 s: the stream is 0 after the file ends\n");
    const WavContent out = readWav(file("out.wav"));
    ASSERT_EQ(out.samples.size(), 36000u);
    // At the file's own rate there is nothing to convert, so the samples must come through
    // unchanged and are compared for equality. The render's 36000 frames are the file's 24000
    // followed by 12000 zeros.
    EXPECT_EQ(std::vector<float>(out.samples.begin(), out.samples.begin() + 24000), sine);
    EXPECT_EQ(std::vector<float>(out.samples.begin() + 24000, out.samples.end()), std::vector<float>(12000, 0.0f));
    // Under --strict the early end of the file stops the render as a fault of the output does.
    const ProcessResult strict = host({"render", PASS_THROUGH, longer, "-o", file("strict.wav"), "--strict"});
    EXPECT_EQ(strict.exitStatus, 1);
    EXPECT_NE(strict.err.find("windbore-host: error: " + longer + ": patch.streams.\"In\""), std::string::npos) << strict.err;
    EXPECT_FALSE(fs::exists(file("strict.wav")));

    // A rate the converter cannot reach from the file's is refused naming both.
    writeFloatWav(file("slow.wav"), std::vector<float>(10, 0.0f), 100);
    // From 100 Hz to 44100 Hz is a factor of 441. The patch itself is in order, so the fault shows
    // when the audio file is read for the stream.
    const std::string slow = write("slow.json", R"({ "sampleRate": 44100, "streams": { "In": { "file": { "path": "slow.wav" } } } })");
    const ProcessResult refused = host({"render", PASS_THROUGH, slow, "-o", file("out.wav")});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find(slow + ": patch.streams.\"In\": cannot resample audio file " + file("slow.wav") +
                               " from 100 Hz to 44100 Hz"),
              std::string::npos)
        << refused.err;
}

TEST_F(HostCli, TheVoiceBlownTooHardIsReportedAsConstant)
{
    // A steady breath at these strengths drives the voice to a constant value instead of a tone,
    // where kShortPatch at 0.09 sounds. The run still ends with 0 and writes its file: the user
    // learns of it from the warning, which -q does not hold back.
    for (const char* air : {"0.11", "0.12", "0.2"}) {
        const std::string patch = write("hard.json", std::string(R"({ "duration": 1, "streams": { "Air In": )") + air +
                                                         R"( }, "notes": [ { "time": 0, "pitch": "A4" } ] })");
        const ProcessResult run = host({"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-q"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.err.find("warning: " + file("out.wav") + ": the output is constant"), std::string::npos)
            << air << ": " << run.err;
    }
}

TEST_F(HostCli, ProgressOnATerminalShowsTheShareDoneAndTheTimeLeft)
{
    // script(1) gives the render a terminal; with no delay asked, the line shows from the first block on,
    // however fast the machine renders.
    const std::string command = std::string("'") + WINDBORE_HOST + "' render '" + VOICE_LIBRARY +
                                "' -d 300 --progress-after 0 -o '" + file("long.wav") + "'";
    // The command is one string for script to hand to a shell, which is why the paths in it are
    // quoted. The progress line and the summary are both found in `out`, since the terminal joins
    // the two output streams.
    const ProcessResult run = runProgram({"script", "-qec", command, "/dev/null"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("rendering 300.0 s of audio: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("% done, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" s left"), std::string::npos) << run.out;
    // 300 s x 44100 Hz = 13230000 frames: the longest duration the tool takes, and still below the
    // 16777216 frames one render holds.
    EXPECT_NE(run.out.find("13230000 frames, 300.000 s at 44100 Hz"), std::string::npos) << run.out;
}

TEST_F(HostCli, FailedRenderNamesTheFaultAndLeavesTheOutputAlone)
{
    write("bad-json.json", "{\n  \"duration\": 1.0,\n  \"notes\": [ { \"time\": 0 \"pitch\": \"A4\" } ]\n}");
    write("bad-pin.json", R"json({ "streams": { "Breath": 0.1 } })json");
    write("bad-setting.json", R"json({ "settings": [ { "time": 0, "name": "Gain", "value": 1 } ] })json");
    write("bad-range.json", R"json({ "sampleRate": 5 })json");
    write("good.json", kShortPatch);
    fs::create_directories(folder / "locked");
    // Reading and entering stay allowed, so the folder can be looked at while creating a file in
    // it fails. TearDown gives the permissions back.
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const bool runsAsRoot = ::geteuid() == 0;  // root writes into a read-only folder anyway

    // Each row has one thing wrong, the patch, the module or the place of the output, with the
    // other two in order, so the message can be traced to it. The parts are looked for one by one
    // because paths and system messages stand between them.
    const struct {
        std::string module, patch, output;
        std::vector<std::string> messageParts;
    } cases[] = {
        {VOICE_LIBRARY, "bad-json.json", "out.wav", {"not valid JSON", "line 3, column 32", "expected '}'"}},
        {VOICE_LIBRARY, "bad-pin.json", "out.wav", {"unknown input stream \"Breath\"", "\"Air In\""}},
        {VOICE_LIBRARY, "bad-setting.json", "out.wav", {"unknown setting \"Gain\"", "\"Feedback Level\""}},
        {VOICE_LIBRARY, "bad-range.json", "out.wav", {"patch.sampleRate", "value 5", "out of range"}},
        {VOICE_LIBRARY, "missing.json", "out.wav", {"cannot read patch"}},
        {file("nothing-here.so"), "good.json", "out.wav", {"cannot load", "nothing-here.so"}},
        {FIXTURE_NO_MAIN, "good.json", "out.wav", {"main"}},
        {FIXTURE_BAD_MAGIC, "good.json", "out.wav", {"magic"}},
        {FIXTURE_NULL_MAIN, "good.json", "out.wav", {"main answered no module record"}},
        {VOICE_LIBRARY, "good.json", "no-such-folder/out.wav", {"cannot write", "no-such-folder"}},
        {VOICE_LIBRARY, "good.json", "locked/out.wav", {"cannot write", "locked"}},
    };
    for (const auto& c : cases) {
        if (runsAsRoot && c.output.starts_with("locked/")) {
            continue;
        }
        // The first pass shows that a failed render creates nothing, the second that a file
        // already there keeps its contents.
        for (const bool existing : {false, true}) {
            const std::string output = file(c.output);
            // There is nowhere to put an earlier file for no-such-folder. For the locked folder
            // write() is tried but cannot create one, so the output is looked for again after the
            // run.
            if (existing && fs::is_directory(fs::path(output).parent_path())) {
                write(c.output, "keep me");
            }
            const std::string patchPath = file(c.patch);
            const ProcessResult run = host({"render", c.module, patchPath, "-o", output});
            EXPECT_NE(run.exitStatus, 0) << c.patch << " with " << c.module;
            for (const auto& part : c.messageParts) {
                EXPECT_NE(run.err.find(part), std::string::npos) << "stderr: " << run.err << "\nlacks: " << part;
            }
            // Where an earlier file could be made, it must be unchanged; it is then removed so
            // that the next row starts without one. In the remaining cases no output may exist.
            if (existing && fs::exists(output)) {
                EXPECT_EQ(readBytes(output), "keep me") << c.patch;
                fs::remove(output);
            } else {
                EXPECT_FALSE(fs::exists(output)) << c.patch;
            }
            // The list leaves out out.wav: by now it has been removed or was not there, so a name
            // that turns up is a file the failed run left.
            EXPECT_TRUE(othersThan({"bad-json.json", "bad-pin.json", "bad-setting.json", "bad-range.json",
                                    "good.json", "locked"})
                            .empty())
                << "left behind after " << c.patch;
        }
    }
}

TEST_F(HostCli, DescribeShowsTheModulesOwnPins)
{
    const ProcessResult run = host({"describe", VOICE_LIBRARY});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Looks for the parts wherever they stand: module name and version, the pins, defaults such as
    // 3.5 and 0.000125, and the words for data types and directions.
    // DescribeJsonNamesDirectionsAndDataTypesBesideTheirCodes checks which pin each property
    // belongs to.
    for (const char* part : {"Windbore", "korvane Windbore module!", "Windbore v1.1", "Air In", "Modulation 1",
                             "Modulation 2", "LP Cutoff", "Output", "HP Cutoff (Hz)", "3.5", "Pitch Correction",
                             "0.000125", "Feedback Level", "audio stream", "32-bit value", "setting"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in\n" << run.out;
    }
    // Another module of the interface: its own description, not the voice's.
    const ProcessResult fixture = host({"describe", FIXTURE_MODULE});
    ASSERT_EQ(fixture.exitStatus, 0) << fixture.err;
    EXPECT_EQ(fixture.out.find("Windbore v1.1"), std::string::npos);

    // describe loads the library as render does, so a faulty one has to be refused here with the
    // same reason.
    const ProcessResult bad = host({"describe", FIXTURE_BAD_MAGIC});
    EXPECT_NE(bad.exitStatus, 0);
    EXPECT_NE(bad.err.find("magic"), std::string::npos) << bad.err;
}

// A MIDI file of one A4 from 0 s to `seconds` (120 beats a minute, 480 ticks a beat).
midibytes::Bytes oneLongA4(std::uint32_t seconds)
{
    using namespace midibytes;
    // With no tempo event a MIDI file plays 120 beats a minute: 2 beats of 480 ticks make 960
    // ticks a second, so 200 s are 192000 ticks. 0x90 and 0x80 are note-on and note-off on the
    // first channel, 69 is the key A4 and 100 the velocity. ticks(960) is written as the two bytes
    // 0x87 0x40, since 960 = 7 x 128 + 64.
    return header(0, 1, 480) + chunk("MTrk", ticks(0) + Bytes{0x90, 69, 100} + ticks(seconds * 960) +
                                                 Bytes{0x80, 69, 0} + kEndOfTrack);
}

TEST_F(HostCli, UsageErrorsExitTwoAndFailuresOneWithTheToolsPrefix)
{
    const std::string patch = write("short.json", kShortPatch);
    // Two copies of one song under two names, so that the messages about too many MIDI files can
    // be checked for naming the right one in the right place.
    const midibytes::Bytes songBytes = oneLongA4(1);
    const std::string song = write("song.mid", std::string(songBytes.begin(), songBytes.end()));
    const std::string other = write("other.mid", std::string(songBytes.begin(), songBytes.end()));
    // The rows give 2 for a command line that is wrong in itself, and 1 for describe with a
    // library that is not there, which shows when it is loaded. In the row for a render too long,
    // 300 s x 192000 Hz = 57600000 frames, and the 16777216 allowed last 87.381 s.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "A subcommand is required"},
        {{"play"}, 2, "play"},
        {{"render", VOICE_LIBRARY}, 2, "--output is required"},
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-r", "1000"}, 2, "--rate"},
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-b", "0"}, 2, "--block: 0 is not from 1 to 65536 frames"},
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-b", "1.5"}, 2,
         "--block: 1.5 is not a whole number; give one from 1 to 65536 frames"},
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-f", "pcm8"}, 2, "--format"},
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "--loud"}, 2, "--loud"},
        {{"describe", file("none.so")}, 1, "cannot load"},
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-r", "192000", "-d", "300"}, 2,
         "--duration: 300 s at 192000 Hz is 57600000 frames, more than the 16777216 frames one render holds; "
         "at 192000 Hz a render lasts at most 87.381 s"},
        // A folder is named as one, with a file name that would do.
        {{"render", VOICE_LIBRARY, patch, "-o", folder.string()}, 2,
         "--output: " + folder.string() + " is a folder; name a file in it, such as " + file("out.wav")},
        // Two MIDI files for one render are a usage error, like any argument too many.
        {{"render", VOICE_LIBRARY, song, "--midi", song, "-o", file("out.wav")}, 2,
         "--midi: give one MIDI file, not both " + song + " and --midi " + song},
        {{"render", song, other, "-o", file("out.wav")}, 2, "PATCH: give one MIDI file, not both " + song + " and " + other},
        {{"render", VOICE_LIBRARY, song, other, "-o", file("out.wav")}, 2, "not expected: " + other},
        {{"render", song, patch, "-o", file("out.wav")}, 2,
         "PATCH: " + song + " is a MIDI file, not a module library; to play it with a patch, give the patch and --midi " +
             song},
        // Ranges as a user writes them, with the unit.
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-r", "0"}, 2, "--rate: 0 is not from 8000 to 192000 Hz"},
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-r", "fast"}, 2,
         "--rate: fast is not a number; give one from 8000 to 192000 Hz"},
        {{"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-d", "0"}, 2, "--duration: 0 is not above 0 and at most 300 s"},
        {{"render", VOICE_LIBRARY, song, "-o", file("out.wav"), "--tail", "-1"}, 2, "--tail: -1 is not from 0 to 300 s"},
        {{"tune", "A4", "-r", "200000"}, 2, "--rate: 200000 is not from 8000 to 192000 Hz"},
        {{"tune", "A4", "--pitch-correction", "0.5"}, 2, "--pitch-correction: 0.5 is not from 0 to 0.01 s"},
        {{"soak", VOICE_LIBRARY, "--minutes", "-1"}, 2, "--minutes: -1 is not 0 min or more"},
        {{"soak", VOICE_LIBRARY, "--hours", "-0.5"}, 2, "--hours: -0.5 is not 0 h or more"},
        // A soak without an end would never report.
        {{"soak", VOICE_LIBRARY, "--hours", "inf"}, 2, "--hours: inf is not a finite number; give one 0 h or more"},
        {{"soak", VOICE_LIBRARY, "--minutes", "nan"}, 2, "--minutes: nan is not a finite number; give one 0 min or more"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = host(c.args);
        // The command as typed, shown with a failure: most rows begin with the same words and
        // could not be told apart by the message alone.
        std::string shown;
        for (const auto& arg : c.args) {
            shown += arg + " ";
        }
        EXPECT_EQ(run.exitStatus, c.status) << shown << "\n" << run.err;
        EXPECT_TRUE(run.err.starts_with("windbore-host: error: ")) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
        // Standard output may be carrying audio to another program, so an error must leave it
        // empty.
        EXPECT_EQ(run.out, "") << shown;
    }
    // None of the rows may write a file, so one look after the loop covers them together.
    EXPECT_FALSE(fs::exists(file("out.wav")));

    const ProcessResult version = host({"--version"});
    EXPECT_EQ(version.exitStatus, 0) << version.err;
    EXPECT_EQ(version.out, "windbore-host 1.1\n");
    const ProcessResult help = host({"render", "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--output"), std::string::npos);
}

// A MIDI file of one A4 from `onSeconds` to `offSeconds` (120 beats a minute, 480 ticks a beat).
midibytes::Bytes oneA4(double onSeconds, double offSeconds)
{
    using namespace midibytes;
    // Rounded, because a time in decimals times 960 can fall just below a whole number and a plain
    // cast would drop a tick. 0.1 s becomes tick 96 and 0.4 s tick 384.
    const auto on = static_cast<std::uint32_t>(std::lround(onSeconds * 960));
    const auto off = static_cast<std::uint32_t>(std::lround(offSeconds * 960));
    // MIDI times count from the event before, so the note-off is given as the difference, 384 - 96
    // = 288 ticks. The numbers are unsigned: an end before the start would wrap to a huge delay.
    return header(0, 1, 480) +
           chunk("MTrk", ticks(on) + Bytes{0x90, 69, 100} + ticks(off - on) + Bytes{0x80, 69, 0} + kEndOfTrack);
}

// The first frame whose sample reaches `share` of the render's peak.
std::size_t firstReaching(const std::vector<float>& s, double share)
{
    // The level is taken relative to the render's own peak, so two renders of different loudness
    // can be compared by time. For a share up to 1 the search ends at the peak at the latest. A
    // silent or empty render gives 0.
    float peak = 0.0f;
    for (const float x : s) {
        peak = std::max(peak, std::fabs(x));
    }
    std::size_t i = 0;
    while (i < s.size() && std::fabs(s[i]) < share * peak) {
        ++i;
    }
    return i;
}

// A MIDI render is lined up: a note sounds at its time, not the resampler's delay
// later. At 176.4 and 192 kHz the voice runs at the render's rate and nothing stands
// between its sound and the file; at 44.1 and 48 kHz it runs at those rates and the
// decimator brings it down. So a note's sound reaches each level at the same time in
// both renders, to within a frame or two of the lower rate (without the lining up, the
// decimator's 39 and 22 frames later).
TEST_F(HostCli, AMidiRenderSoundsEachNoteAtItsTime)
{
    // The note starts at 0.1 s and not at 0, so sound that came too early would have room to show.
    const midibytes::Bytes bytes = oneA4(0.1, 0.4);
    const std::string song = write("a4.mid", std::string(bytes.begin(), bytes.end()));
    const auto render = [&](double rate) {
        // The rate goes through int because std::to_string of a double would write "44100.000000".
        const ProcessResult run = host({"render", VOICE_LIBRARY, song, "-r", std::to_string(static_cast<int>(rate)),
                                        "--tail", "0.1", "-q", "-o", file("out.wav")});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return readWav(file("out.wav")).samples;
    };
    // The second rate of a pair is four times the first, the rate the voice runs at for the lower
    // one. The same voice is thus heard once through the decimator and once directly.
    for (const auto& [rate, voiceRate] : {std::pair{44100.0, 176400.0}, std::pair{48000.0, 192000.0}}) {
        const auto low = render(rate);
        const auto high = render(voiceRate);
        // Three levels along the attack: one that agreed by chance at a single crossing would not
        // agree at all of them.
        for (const double share : {0.01, 0.1, 0.5}) {
            const double lowSeconds = static_cast<double>(firstReaching(low, share)) / rate;
            const double highSeconds = static_cast<double>(firstReaching(high, share)) / voiceRate;
            // Both times are in seconds, as the frame counts are of different rates. Two frames at
            // 44100 Hz are 0.045 ms; a delay of 39 frames would be 0.88 ms and miss by far.
            EXPECT_NEAR(lowSeconds, highSeconds, 2.0 / rate) << rate << " Hz, " << share << " of the peak";
            EXPECT_GT(highSeconds, 0.1) << "no sound before the note-on";
        }
    }
}

// --gain and a patch's "outputGain" scale the player's sound by their decibels, in a
// notes render and a MIDI render alike: sample for sample, 10^(dB / 20) times the
// sound at 0 dB once the gain has moved. Out of its range, or on a render the player
// has no part in, it is a usage error.
TEST_F(HostCli, TheOutputGainScalesThePlayersSoundByItsDecibels)
{
    const std::string notes = write("notes.json", R"json({ "duration": 0.6, "notes": [ { "time": 0, "pitch": "A4" } ] })json");
    const std::string quieter = write("quieter.json",
                                      R"json({ "duration": 0.6, "notes": [ { "time": 0, "pitch": "A4" } ],
                                               "controls": { "outputGain": -6 } })json");
    const midibytes::Bytes bytes = oneA4(0.0, 0.5);
    const std::string song = write("a4.mid", std::string(bytes.begin(), bytes.end()));
    // Puts the command and module before the case's own arguments and the output after them. The
    // format is the default float, so a gain of +12 dB, a factor of 3.98, is not clipped in the
    // file.
    const auto render = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"render", VOICE_LIBRARY});
        args.insert(args.end(), {"-q", "-o", file("out.wav")});
        const ProcessResult run = host(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return readWav(file("out.wav")).samples;
    };
    // Divides each sample by the reference sample and by the expected factor, and gives the
    // largest distance from 1. At -12 dB the factor is 0.2512, so a reference of 0.2 should be
    // played as 0.0502.
    const auto worstRatioError = [](const std::vector<float>& played, const std::vector<float>& reference,
                                     double decibels) {
        double worst = 0.0;
        // Starts in the middle of the render, after the gain has moved from its starting value to
        // the one asked for.
        for (std::size_t i = reference.size() / 2; i < std::min(played.size(), reference.size()); ++i) {
            // Near a zero crossing the division would blow a tiny rounding difference up into a
            // large ratio, so samples this small are left out.
            if (std::fabs(reference[i]) > 1e-3f) {
                worst = std::max(worst, std::fabs(played[i] / reference[i] / std::pow(10.0, decibels / 20.0) - 1.0));
            }
        }
        return worst;
    };
    const auto notesAt0 = render({notes});
    EXPECT_LT(worstRatioError(render({notes, "--gain", "-12"}), notesAt0, -12.0), 1e-5);
    EXPECT_LT(worstRatioError(render({quieter}), notesAt0, -6.0), 1e-5);
    // Measured against the render at 0 dB: the option replaces the patch's -6 dB. If the two were
    // added, the result would lie at -1.5 dB and fail.
    EXPECT_LT(worstRatioError(render({quieter, "--gain", "4.5"}), notesAt0, 4.5), 1e-5) << "--gain overrides the patch";
    const auto songAt0 = render({song});
    EXPECT_LT(worstRatioError(render({song, "--gain", "-20"}), songAt0, -20.0), 1e-5);
    EXPECT_LT(worstRatioError(render({song, "--gain", "12"}), songAt0, 12.0), 1e-5);

    // This patch drives the module's stream directly and has no notes, so the player takes no part
    // and has no gain to set. The same holds for a song under --module-only.
    const std::string raw = write("raw.json", R"json({ "duration": 0.2, "streams": { "Air In": 0.07 } })json");
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{notes, "--gain", "12.5"}, "--gain: 12.5 is not from -40 to 12 dB"},
             {{notes, "--gain", "-41"}, "--gain: -41 is not from -40 to 12 dB"},
             {{notes, "--gain", "nan"}, "--gain: nan is not a finite number"},
             {{raw, "--gain", "-6"}, "--gain: sets the player's gain"},
             {{song, "--module-only", "--gain", "-6"}, "--gain: sets the player's gain"},
         }) {
        std::vector<std::string> command = {"render", VOICE_LIBRARY};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(), {"-o", file("refused.wav")});
        const ProcessResult run = host(command);
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(file("refused.wav")));
}

TEST_F(HostCli, LoadsTheModuleByThePathGivenNotFromTheLibrarySearchPath)
{
    // A copy under a bare name in the test's folder. Given a name without a slash, the system's
    // loader looks along its search path and not in the current folder, so the tool has to treat
    // the name as a path for this to work.
    fs::copy_file(VOICE_LIBRARY, folder / "libwindbore.so");
    const ProcessResult described = hostInFolder("describe libwindbore.so");
    ASSERT_EQ(described.exitStatus, 0) << described.err;
    EXPECT_NE(described.out.find("Windbore v1.1"), std::string::npos) << described.out;
    const ProcessResult rendered = hostInFolder("render libwindbore.so -d 0.1 -q -o out.wav");
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
    EXPECT_EQ(readWav(file("out.wav")).info.frames, 4410);

    // A library that is only on the search path is not the file named here.
    const ProcessResult elsewhere = hostInFolder("describe libc.so.6");
    // libc.so.6 is on the loader's search path, so passing the bare name on would have loaded it.
    // The answer must be the one for a file that is not in the folder.
    EXPECT_EQ(elsewhere.exitStatus, 1);
    EXPECT_NE(elsewhere.err.find("No such file or directory"), std::string::npos) << elsewhere.err;
}

// Bytes of a file that starts like a Windows executable: "MZ", the offset of the PE
// header at 0x3C, then "PE\0\0", the machine type and the characteristics.
std::string windowsImage(bool withPeHeader, std::uint16_t machine, std::uint16_t characteristics)
{
    // 0x40 bytes of DOS header, then 4 bytes of signature and the 20 of the COFF header: 88 in
    // all, the last two of them, at 0x56 and 0x57, being the characteristics.
    std::string bytes(0x40 + 24, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Without this part the offset at 0x3C stays 0 and points back at "MZ", where there is no PE
    // signature.
    if (withPeHeader) {
        bytes[0x3C] = 0x40;
        // The length is given because a string built from the literal alone would end at the first
        // zero byte.
        bytes.replace(0x40, 4, std::string("PE\0\0", 4));
        // Numbers in the header stand low byte first: machine type 0x8664 is written as 0x64,
        // 0x86.
        bytes[0x44] = static_cast<char>(machine & 0xFF);
        bytes[0x45] = static_cast<char>(machine >> 8);
        bytes[0x56] = static_cast<char>(characteristics & 0xFF);
        bytes[0x57] = static_cast<char>(characteristics >> 8);
    }
    return bytes;
}

TEST_F(HostCli, AFileThatOnlyLooksLikeAWindowsDllIsRefusedInTheToolsOwnWords)
{
    // The first file is too short to hold the offset at 0x3C; the second holds it but it leads to
    // no signature. In the characteristics 0x2000 marks a DLL: 0x2022 has it, so x64.dll fails on
    // its machine type, and 0x0102 lacks it, so program.dll passes the machine check and fails as
    // a program.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"truncated.dll", "MZ", "it has no PE header"},
        {"no-pe.dll", windowsImage(false, 0, 0), "it has no PE header"},
        {"x64.dll", windowsImage(true, 0x8664, 0x2022), "it is built for machine type 0x8664, not 32-bit x86 (0x014C)"},
        {"program.dll", windowsImage(true, 0x014C, 0x0102), "it is a Windows program, not a DLL"},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.name, c.bytes);
        // Both commands load the module, and both must give the same full text, with the path as
        // it was typed.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"describe", path}, {"render", path, "-o", file("out.wav")}}) {
            const ProcessResult run = host(command);
            EXPECT_EQ(run.exitStatus, 1) << c.name;
            EXPECT_EQ(run.err, "windbore-host: error: cannot load " + path +
                                   ": it starts like a Windows executable (\"MZ\") but is not a 32-bit Windows DLL: " +
                                   c.reason + "\n");
        }
    }
    EXPECT_FALSE(fs::exists(file("out.wav")));
}

TEST_F(HostCli, ErrorsFoundAfterParsingNameThePatchFile)
{
    // Valid JSON throughout; what is wrong shows when the patch is matched with the module, the
    // notes or the rate. The fault begins with the place inside the patch, down to the index in a
    // list, and may go on after the text given here.
    const struct {
        const char* name;
        const char* text;
        const char* fault;
    } cases[] = {
        {"stream.json", R"json({ "streams": { "Breath": 0.1 } })json", "patch.streams: unknown input stream \"Breath\""},
        {"setting.json", R"json({ "settings": [ { "time": 0, "name": "Gain", "value": 1 } ] })json",
         "patch.settings[0].name: unknown setting \"Gain\""},
        {"note.json", R"json({ "notes": [ { "time": 0, "pitch": "A7" } ] })json", "patch.notes[0].pitch: A7"},
        {"clash.json", R"json({ "streams": { "Modulation 1": 0.1 }, "notes": [ { "time": 0, "pitch": "A4" } ] })json",
         "patch.streams.\"Modulation 1\": this stream is played by the notes"},
        {"empty.json", R"json({ "duration": 0 })json", "patch.duration: 0 s at 44100 Hz gives no frame to render"},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.name, c.text);
        const ProcessResult run = host({"render", VOICE_LIBRARY, path, "-o", file("out.wav")});
        EXPECT_EQ(run.exitStatus, 1) << c.name;
        EXPECT_TRUE(run.err.starts_with("windbore-host: error: " + path + ": " + c.fault)) << run.err;
    }
    // With no file there is no place in the patch to name, so the message ends in the system's own
    // reason.
    const ProcessResult missing = host({"render", VOICE_LIBRARY, file("missing.json"), "-o", file("out.wav")});
    EXPECT_EQ(missing.err,
              "windbore-host: error: cannot read patch " + file("missing.json") + ": No such file or directory\n");
    EXPECT_FALSE(fs::exists(file("out.wav")));
}

TEST_F(HostCli, ALengthTooLongNamesWhereItCameFrom)
{
    const std::string mine = write("mine.json", kShortPatch);
    const std::string longer = write("long.json", R"json({ "duration": 200 })json");
    const std::string longerAt96k = write("long96.json", R"json({ "duration": 200, "sampleRate": 96000 })json");
    const midibytes::Bytes bytes = oneLongA4(200);
    const std::string song = write("song.mid", std::string(bytes.begin(), bytes.end()));
    // 16777216 frames at 96000 Hz are 174.7626 s.
    const std::string tooLong = "200 s at 96000 Hz is 19200000 frames, more than the 16777216 frames one render "
                                "holds; at 96000 Hz a render lasts at most 174.762 s";
    // The status follows the blame. The 200 s patch would fit at its own 44100 Hz with 8820000
    // frames, so in the second row the fault is --rate and the status 2; in the third the patch
    // sets both length and rate, and it is 1. The longest length is cut and not rounded: 174.763 s
    // would be 16777248 frames, again too many.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string firstLine;
    } cases[] = {
        {{mine, "-d", "300", "-r", "96000"}, 2,
         "--duration: 300 s at 96000 Hz is 28800000 frames, more than the 16777216 frames one render holds; "
         "at 96000 Hz a render lasts at most 174.762 s"},
        {{longer, "-r", "96000"}, 2, "--rate: " + tooLong + " (the 200 s are " + longer + "'s patch.duration)"},
        {{longerAt96k}, 1, longerAt96k + ": patch.duration: " + tooLong},
        {{song, "-r", "96000"}, 1,
         song + ": 200 s of notes and a tail of 1 s: 201 s at 96000 Hz is 19296000 frames, more than the 16777216 "
                "frames one render holds; at 96000 Hz a render lasts at most 174.762 s"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render", VOICE_LIBRARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", file("out.wav")});
        const ProcessResult run = host(args);
        EXPECT_EQ(run.exitStatus, c.status) << c.firstLine;
        // The line end belongs to the comparison, so the first line must stop exactly there.
        EXPECT_TRUE(run.err.starts_with("windbore-host: error: " + c.firstLine + "\n")) << run.err;
    }
    EXPECT_FALSE(fs::exists(file("out.wav")));
}

TEST_F(HostCli, ANoteOutOfRangeNamesTheRatesWhereThePiecePlays)
{
    using namespace midibytes;
    // A4 for 480 ticks, then E7, key 100, at once. 480 ticks are half a second at 120 beats a
    // minute, the "0.5 s" in the expected message.
    const Bytes a4ThenE7 = header(0, 1, 480) + chunk("MTrk", ticks(0) + Bytes{0x90, 69, 100} + ticks(480) +
                                                                 Bytes{0x80, 69, 0} + ticks(0) + Bytes{0x90, 100, 100} +
                                                                 ticks(480) + Bytes{0x80, 100, 0} + kEndOfTrack);
    const std::string song = write("song.mid", std::string(a4ThenE7.begin(), a4ThenE7.end()));
    const std::string upToA6 =
        write("a6.json", R"json({ "notes": [ { "time": 0, "pitch": "A4" }, { "time": 1, "pitch": "A6" } ] })json");
    const std::string upToC7 =
        write("c7.json", R"json({ "notes": [ { "time": 0, "pitch": "A4" }, { "time": 1, "pitch": "C7" } ] })json");
    const std::string upToE7 =
        write("e7.json", R"json({ "notes": [ { "time": 0, "pitch": "A4" }, { "time": 1, "pitch": "E7" } ] })json");
    // The tuned ranges: 32000 Hz to F#5, 44100 to B5, 48000 to C#6, 88200 to A#6, 96000 to A6,
    // 176400 and 192000 to D7, all from A1. Notes and songs play through the instrument core,
    // whose voice runs at 176400 Hz when the rate is 44100 Hz; --module-only plays the module at 44100.
    const std::string at44k = " is outside the tuned range at 44100 Hz, A1 to B5 (55 to 988 Hz); the piece's notes, ";
    // Shared by the patch and the song: they differ in how the note is named, by its place in the
    // patch or by key and time, and the explanation after it is the same.
    const std::string beyondD7 = " is outside the tuned range at 44100 Hz (the voice running at 176400 Hz), A1 to D7 "
                                 "(55 to 2349 Hz); the piece's notes, A4 to E7 (440 to 2637 Hz), are in tune together "
                                 "at no rate: the highest tuned range, at 176400 Hz, is A1 to D7 (55 to 2349 Hz)";
    // The list of rates follows from the tops of the ranges above. A6 is reached from 88200 Hz up,
    // so four rates are offered; C7 lies above A#6 and A6, which leaves 176400 and 192000. E7 is
    // above D7, so no rate can be offered, even through the instrument core.
    const struct {
        std::string input;
        bool moduleOnly;
        std::string message;
    } cases[] = {
        {upToA6, true, upToA6 + ": patch.notes[1].pitch: A6 (1760 Hz)" + at44k +
                           "A4 to A6 (440 to 1760 Hz), are all in tune at 88200, 96000, 176400 and 192000 Hz (-r)"},
        {upToC7, true, upToC7 + ": patch.notes[1].pitch: C7 (2093 Hz)" + at44k +
                           "A4 to C7 (440 to 2093 Hz), are all in tune at 176400 and 192000 Hz (-r)"},
        {upToE7, false, upToE7 + ": patch.notes[1].pitch: E7 (2637.02 Hz)" + beyondD7},
        {song, false, song + ": the note E7 (key 100, 2637.02 Hz) at 0.5 s" + beyondD7},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render", VOICE_LIBRARY, c.input, "-o", file("out.wav")};
        if (c.moduleOnly) {
            args.push_back("--module-only");
        }
        const ProcessResult run = host(args);
        EXPECT_EQ(run.exitStatus, 1) << c.input;
        EXPECT_EQ(run.err, "windbore-host: error: " + c.message + "\n");
    }
    // Through the instrument core the same A6 and C7 play at 44100 Hz.
    for (const std::string& input : {upToA6, upToC7}) {
        // The counterpart of the first two cases: without --module-only the voice runs at 176400
        // Hz, whose range goes up to D7.
        EXPECT_EQ(host({"render", VOICE_LIBRARY, input, "-q", "-o", file("out.wav")}).exitStatus, 0) << input;
        fs::remove(file("out.wav"));
    }
    EXPECT_FALSE(fs::exists(file("out.wav")));
}

TEST_F(HostCli, TunePrintsTheFramesTheLinesRead)
{
    // The bore reads a whole frame; the jet a step of the read position: 1/32 frame up to
    // 48 kHz, 1/16 at 88.2 and 96 kHz. CSV keeps the float the voice computes, at most a
    // rounding below.
    for (const auto& [rate, step] : {std::pair{"32000", 1.0 / 32}, std::pair{"44100", 1.0 / 32},
                                     std::pair{"48000", 1.0 / 32}, std::pair{"96000", 1.0 / 16}}) {
        // The table is what a user reads and the CSV the exact figures; both are printed for the
        // same rate and walked line by line together.
        const ProcessResult table = host({"tune", "--all", "-r", rate});
        const ProcessResult csv = host({"tune", "--all", "-r", rate, "--csv"});
        ASSERT_EQ(table.exitStatus, 0) << table.err;
        ASSERT_EQ(csv.exitStatus, 0) << csv.err;
        std::istringstream tableLines(table.out);
        std::istringstream csvLines(csv.out);
        std::string line;
        // The table has two lines of heading and the CSV one; they are passed over so that the
        // next line of either belongs to the same note.
        std::getline(tableLines, line);
        std::getline(tableLines, line);
        std::getline(csvLines, line);
        std::size_t rows = 0;
        while (std::getline(csvLines, line)) {
            const std::vector<std::string> fields = csvFields(line);
            ASSERT_EQ(fields.size(), 7u) << line;
            std::string shown;
            // A table with fewer rows than the CSV stops the test here, before an empty line is
            // taken apart.
            ASSERT_TRUE(std::getline(tableLines, shown)) << fields[0];
            std::istringstream row(shown);
            std::string name, hz, mod1, mod2, bore, jet;
            row >> name >> hz >> mod1 >> mod2 >> bore >> jet;
            EXPECT_EQ(name, fields[0]);
            EXPECT_TRUE(bore.ends_with(".00000")) << rate << " " << shown;
            // fmod can be compared with 0 exactly: multiples of 1/32 = 0.03125 and 1/16 = 0.0625
            // fit both the five decimals of the table and a binary number without rounding.
            EXPECT_EQ(std::fmod(std::stod(jet), step), 0.0) << rate << " " << shown;
            for (const auto& [printed, exact] : {std::pair{bore, fields[4]}, std::pair{jet, fields[5]}}) {
                // The table may show slightly more than the CSV and not less: for A#1 it has
                // 379.00000 where the float is 378.99997, a difference of 0.00003.
                EXPECT_LE(std::stod(printed) - std::stod(exact), 1e-3) << rate << " " << shown;
                EXPECT_GE(std::stod(printed) - std::stod(exact), 0.0) << rate << " " << shown;
            }
            ++rows;
        }
        // Keys 33 to 98 by MIDI number, 66 notes with both ends counted. It also catches an empty
        // CSV, for which the loop would check nothing.
        EXPECT_EQ(rows, 66u) << "A1 to D7";
    }
    const ProcessResult low = host({"tune", "A#1"});
    EXPECT_NE(low.out.find("    379.00000 "), std::string::npos) << "378.99997 is the float, not the frame read: " << low.out;
}

TEST_F(HostCli, WithoutAModuleTheVoiceBesideTheProgramPlays)
{
    const std::string patch = write("short.json", kShortPatch);
    // The lone argument must be taken as the patch here, though the module comes first when both
    // are given.
    ASSERT_EQ(host({"render", patch, "-o", file("default.wav"), "-q"}).exitStatus, 0);
    ASSERT_EQ(host({"render", VOICE_LIBRARY, patch, "-o", file("named.wav"), "-q"}).exitStatus, 0);
    EXPECT_EQ(readBytes(file("default.wav")), readBytes(file("named.wav")));
    // With neither module nor patch the tool plays a phrase of its own; -d cuts it to 0.25 s,
    // 11025 frames.
    const ProcessResult phrase = host({"render", "-o", file("phrase.wav"), "-q", "-d", "0.25"});
    EXPECT_EQ(phrase.exitStatus, 0) << phrase.err;
    EXPECT_EQ(readWav(file("phrase.wav")).info.frames, 11025);
    const ProcessResult described = host({"describe"});
    EXPECT_EQ(described.exitStatus, 0) << described.err;
    EXPECT_NE(described.out.find("Air In"), std::string::npos) << described.out;
    // A missing module named by its file name is still the module, not a patch.
    const ProcessResult missing = host({"render", file("missing.so"), "-o", file("out.wav")});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("cannot load " + file("missing.so")), std::string::npos) << missing.err;

    // The program alone, with no voice beside it or installed: the error says where it looked.
    const fs::path alone = folder / "bin" / "windbore-host";
    // The program is copied into a bin folder of its own, so that the two places it looks in,
    // beside itself and in ../lib/windbore, both lie inside the test's folder and are empty. The
    // message must give both paths in full.
    fs::create_directories(alone.parent_path());
    fs::copy_file(WINDBORE_HOST, alone);
    const ProcessResult lost = runProgram({alone.string(), "render", patch, "-o", file("out.wav")});
    // Counted as a usage error, since giving the module's path on the command line is the remedy.
    EXPECT_EQ(lost.exitStatus, 2);
    EXPECT_TRUE(lost.err.starts_with("windbore-host: error: MODULE: none given, and the voice is neither beside this "
                                     "program (" + (folder / "bin" / "libwindbore.so").string() +
                                     ") nor where cmake --install puts it (" +
                                     (folder / "lib" / "windbore" / "libwindbore.so").string() +
                                     "); give the module library's path\n"))
        << lost.err;
    EXPECT_FALSE(fs::exists(file("out.wav")));
}

TEST_F(HostCli, APatchWithoutLpCutoffSounds)
{
    // kShortPatch sets "LP Cutoff"; this one leaves it out, so the sound depends on what the tool
    // does with a stream the patch does not mention.
    const std::string patch = write("no-cutoff.json", R"json({
      "duration": 0.5, "streams": { "Air In": 0.09 }, "notes": [ { "time": 0, "pitch": "A4" } ]
    })json");
    const ProcessResult run = host({"render", VOICE_LIBRARY, patch, "-o", file("out.wav"), "-q"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    float peak = 0.0f;
    // The loop holds on to a member of the temporary that readWav returns, which keeps the whole
    // object alive until the loop ends.
    for (const float v : readWav(file("out.wav")).samples) {
        peak = std::max(peak, std::fabs(v));
    }
    // 0.01 is -40 dBFS, far above the -120 dBFS below which the tool calls an output silent.
    EXPECT_GT(peak, 0.01f);
}

TEST_F(HostCli, DescribeJsonNamesDirectionsAndDataTypesBesideTheirCodes)
{
    const ProcessResult run = host({"describe", VOICE_LIBRARY, "--json"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    // In the order of the module's own list, since the loop compares by position and expects the
    // id to equal it. Words and codes are both pinned: a script may rely on either, and a word
    // must not drift from its number.
    const struct {
        const char* name;
        const char* direction;
        int directionCode;
        const char* datatype;
        int datatypeCode;
    } pins[] = {
        {"Air In", "input", 0, "audio stream", 5},        {"Modulation 1", "input", 0, "audio stream", 5},
        {"Modulation 2", "input", 0, "audio stream", 5},  {"LP Cutoff", "input", 0, "audio stream", 5},
        {"Output", "output", 1, "audio stream", 5},       {"HP Cutoff (Hz)", "setting", 3, "32-bit value", 6},
        {"Pitch Correction", "setting", 3, "32-bit value", 6}, {"Feedback Level", "setting", 3, "32-bit value", 6},
    };
    // Fatal, because the loop below indexes as many pins as the table has and at() throws past the
    // end.
    ASSERT_EQ(json.at("pins").size(), std::size(pins));
    for (std::size_t i = 0; i < std::size(pins); ++i) {
        const auto& pin = json.at("pins").at(i);
        EXPECT_EQ(pin.at("id"), i);
        EXPECT_EQ(pin.at("name"), pins[i].name);
        EXPECT_EQ(pin.at("direction"), pins[i].direction) << pins[i].name;
        EXPECT_EQ(pin.at("directionCode"), pins[i].directionCode) << pins[i].name;
        EXPECT_EQ(pin.at("datatype"), pins[i].datatype) << pins[i].name;
        EXPECT_EQ(pin.at("datatypeCode"), pins[i].datatypeCode) << pins[i].name;
    }
}

TEST_F(HostCli, InstallsAWorkingHostWithItsLibraryManPageAndCompletion)
{
    const std::string prefix = file("prefix");
    // Installs from the finished build into the test's folder, so nothing on the machine is
    // touched and TearDown removes it all.
    const ProcessResult install = runProgram({CMAKE_PROGRAM, "--install", BUILD_FOLDER, "--prefix", prefix});
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    // This string hides the fixture's host() for the rest of the test: the runs below go through
    // runProgram with the installed program and not the one in the build folder.
    const std::string host = prefix + "/bin/windbore-host";
    const std::string library = prefix + "/lib/windbore/libwindbore.so";

    const ProcessResult version = runProgram({host, "--version"});
    EXPECT_EQ(version.out, "windbore-host 1.1\n");
    const ProcessResult rendered = runProgram({host, "render", library, prefix + "/share/windbore/patches/scale.json",
                                               "-o", file("scale.flac"), "-q", "-d", "0.5"});
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
    EXPECT_EQ(readWav(file("scale.flac")).info.frames, 22050);
    // The installed program finds the installed voice when given no module.
    const ProcessResult byDefault = runProgram({host, "render", prefix + "/share/windbore/patches/scale.json", "-o",
                                                file("default.flac"), "-q", "-d", "0.5"});
    ASSERT_EQ(byDefault.exitStatus, 0) << byDefault.err;
    // The same bytes with and without the module named show that the program found the installed
    // library by itself.
    EXPECT_EQ(readBytes(file("default.flac")), readBytes(file("scale.flac")));

    // The man page formats without a warning and carries every command's options.
    const std::string man = prefix + "/share/man/man1/windbore-host.1";
    ProcessResult formatted = runProgram({"groff", "-man", "-Tutf8", "-ww", "-P-cbou", man});
    // Justified lines stretch their spaces: one space each, for the searches below.
    formatted.out.erase(std::unique(formatted.out.begin(), formatted.out.end(),
                                    [](char a, char b) { return a == ' ' && b == ' '; }),
                        formatted.out.end());
    // -ww turns on all of groff's warnings and they go to standard error, so it has to be empty.
    // The -P options keep escape codes and overstruck letters out of the text, which would break
    // up the words searched for.
    EXPECT_EQ(formatted.exitStatus, 0);
    EXPECT_EQ(formatted.err, "");
    for (const char* part : {"WINDBORE-HOST(1)", "describe", "render", "validate", "--strict", "--json", "EXIT STATUS",
                             "windbore-host tune [OPTIONS] [NOTE...]", "windbore-host render [OPTIONS] [MODULE] [PATCH]",
                             "share/windbore/patches/"}) {
        EXPECT_NE(formatted.out.find(part), std::string::npos) << part;
    }
    // Beside the options, what a user needs without the web: the patch format, how a MIDI
    // file plays, what each exit status means, examples; none of it left as Markdown.
    for (const char* part : {"PATCH FORMAT", "sampleRate", "MIDI FILES", "CC74", "EXIT STATUS", "2: a usage error",
                             "EXAMPLES", "windbore-host render song.mid -o song.wav"}) {
        EXPECT_NE(formatted.out.find(part), std::string::npos) << part;
    }
    // Marks that would be left standing if a piece of Markdown had reached the page unconverted.
    for (const char* markdown : {"`", "](", "**", "| ---", "\n## "}) {
        EXPECT_EQ(formatted.out.find(markdown), std::string::npos) << markdown;
    }

    const std::string completion = prefix + "/share/bash-completion/completions/windbore-host";
    // `index` is the position of the word being completed, counted from 0 with the program's name:
    // in "windbore-host render x --st" the unfinished word is number 3. The expected text holds
    // the proposals in order, separated by spaces.
    const struct {
        const char* words;
        int index;
        const char* expected;
    } cases[] = {{"windbore-host re", 1, "render"}, {"windbore-host render x --st", 3, "--strict"},
                 {"windbore-host describe --j", 2, "--json"}, {"windbore-host render x -f p", 4, "pcm16 pcm24"},
                 {"windbore-host render x --type f", 4, "flac"}};
    for (const auto& c : cases) {
        // Bash fills COMP_WORDS and COMP_CWORD itself when a user presses Tab. Here they are set
        // by hand, the completion function is called directly, and its answer is read from
        // COMPREPLY.
        const ProcessResult completed = runProgram(
            {"bash", "-c", "source '" + completion + "'; COMP_WORDS=(" + c.words + "); COMP_CWORD=" +
                               std::to_string(c.index) + "; _windbore_host; echo \"${COMPREPLY[*]}\""});
        EXPECT_EQ(completed.out, std::string(c.expected) + "\n") << c.words << completed.err;
    }
}

// The Windows build's bin/ folder, when this build was configured with one.
std::string win32Bin()
{
    const std::string bin = WINDBORE_WIN32_BIN;
    // Both files are needed, because the DLL runs in a process of its own that the bridge
    // provides. An empty answer tells the tests below to skip.
    if (bin.empty() || !fs::exists(fs::path(bin) / "windbore.dll") || !fs::exists(fs::path(bin) / "windbore-bridge.exe")) {
        return "";
    }
    return bin;
}

TEST_F(HostCli, TheDllRendersBitForBitLikeTheNativeLibrary)
{
    const std::string bin = win32Bin();
    if (bin.empty()) {
        GTEST_SKIP() << "configure with WINDBORE_WIN32_BIN=<win32 build>/bin (./run test does) to compare the DLL";
    }
    const std::string dll = (fs::path(bin) / "windbore.dll").string();
    // The settings change while the sound runs, at different points of a block: 0.4 s is frame
    // 17640, which lies inside a block of 300, and frame 30000 is the start of one. Both libraries
    // have to apply them at the same sample for the renders to agree.
    const std::string patch = write("settings.json", R"json({
      "duration": 1.5, "blockSize": 300,
      "streams": { "Air In": { "sum": [ { "envelope": [[0, 0], [0.05, 0.09]] }, { "noise": { "amplitude": 0.002 } } ] },
                   "LP Cutoff": { "sine": { "frequency": 3, "amplitude": 0.05, "offset": 0.3 } } },
      "notes": [ { "time": 0, "pitch": "E4" }, { "time": 0.7, "pitch": "B4" } ],
      "settings": [ { "time": 0.4, "name": "Feedback Level", "value": 0.45 },
                    { "frame": 30000, "name": "HP Cutoff (Hz)", "value": 20 },
                    { "time": 1.0, "name": "Pitch Correction", "value": 0.0002 } ]
    })json");
    // Notes and a breath play through the player: a leap, a repeat, a note above what the
    // voice holds at 44.1 kHz alone, each kind of expression, a setting, a control and a moving breath.
    const std::string played = write("played.json", R"json({
      "duration": 2, "blockSize": 300, "controls": { "outputGain": -3 },
      "breath": { "sum": [ { "envelope": [[0, 0], [0.05, 0.8], [1.5, 0.4]] }, { "noise": { "amplitude": 0.01 } } ] },
      "notes": [ { "time": 0, "pitch": "E4", "vibrato": { "rate": 5, "depth": 20, "delay": 0.1 } },
                 { "time": 0.5, "pitch": "A2" }, { "time": 0.9, "pitch": "A2", "bend": [[0, 0], [0.2, 50]] },
                 { "time": 1.3, "pitch": "C7", "glide": 0.1 } ],
      "settings": [ { "time": 0.4, "name": "Feedback Level", "value": 0.45 } ]
    })json");
    for (const auto& [name, options] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"default phrase", {}}, {"patch with settings", {patch}}, {"64-bit precision", {patch, "-p", "64"}},
             {"notes and breath", {played}}}) {
        std::vector<std::string> native{"render", VOICE_LIBRARY, "-o", file("native.wav"), "-q"};
        std::vector<std::string> windows{"render", dll, "-o", file("dll.wav"), "-q"};
        // After "render" and the module, so that a patch stands where the tool expects it, ahead
        // of the output options.
        native.insert(native.begin() + 2, options.begin(), options.end());
        windows.insert(windows.begin() + 2, options.begin(), options.end());
        const ProcessResult a = host(native);
        const ProcessResult b = host(windows);
        ASSERT_EQ(a.exitStatus, 0) << a.err;
        ASSERT_EQ(b.exitStatus, 0) << b.err;
        const std::string nativeBytes = readBytes(file("native.wav"));
        // Two files without sound would agree as well. 44 KiB is far more than a header: at 4
        // bytes a sample, about a quarter of a second.
        EXPECT_GT(nativeBytes.size(), 44u * 1024u) << name;
        // The bytes decide. The samples are decoded just when they differ, to say how many and
        // from where on, which tells a rounding difference from a setting applied late.
        if (nativeBytes != readBytes(file("dll.wav"))) {
            const auto nativeSamples = readWav(file("native.wav")).samples;
            const auto dllSamples = readWav(file("dll.wav")).samples;
            std::size_t first = 0, count = 0;
            for (std::size_t n = 0; n < std::min(nativeSamples.size(), dllSamples.size()); ++n) {
                // The count goes up for differing samples alone, since && skips the right side for
                // equal ones, and is still 0 at the first of them.
                if (nativeSamples[n] != dllSamples[n] && count++ == 0) {
                    first = n;
                }
            }
            // Not fatal, so the remaining variants still run and show whether the difference is
            // common to them.
            ADD_FAILURE() << name << ": the DLL's render differs in " << count << " of " << nativeSamples.size()
                          << " samples, first at frame " << first << " (" << nativeSamples[first] << " against " << dllSamples[first]
                          << "); lengths " << nativeSamples.size() << " and " << dllSamples.size();
        }
    }

    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--json"}}) {
        std::vector<std::string> native{"describe", VOICE_LIBRARY}, windows{"describe", dll};
        native.insert(native.end(), options.begin(), options.end());
        windows.insert(windows.end(), options.begin(), options.end());
        const ProcessResult nativeDescription = host(native);
        const ProcessResult dllDescription = host(windows);
        ASSERT_EQ(dllDescription.exitStatus, 0) << dllDescription.err;
        // The two libraries have different paths, so the description must not contain anything
        // that depends on where the module was loaded from.
        EXPECT_EQ(dllDescription.out, nativeDescription.out);
    }
}

// A MIDI file rendered with the DLL plays through the same player as with the native
// library (the instrument core, in the DLL's own process under wine): the same bits, at
// any output gain, also for a note above what the voice reaches at the render's own
// rate and after a rest long enough for the voice to fall idle. --module-only keeps
// the raw module render, alike from both libraries and unlike the player's.
TEST_F(HostCli, TheDllPlaysAMidiFileThroughTheSamePlayerAsTheNativeLibrary)
{
    const std::string bin = win32Bin();
    if (bin.empty()) {
        GTEST_SKIP() << "configure with WINDBORE_WIN32_BIN=<win32 build>/bin (./run test does) to compare the DLL";
    }
    const std::string dll = (fs::path(bin) / "windbore.dll").string();
    using namespace midibytes;
    // A4, C5 joined to E5, a rest of 1.5 s, A6 (above B5, the top at 44.1 kHz without the instrument's rate).
    const Bytes track = ticks(0) + Bytes{0x90, 69, 100} + ticks(480) + Bytes{0x80, 69, 0} + ticks(0) +
                        Bytes{0x90, 72, 90} + ticks(480) + Bytes{0x90, 76, 100} + ticks(10) + Bytes{0x80, 72, 0} +
                        ticks(470) + Bytes{0x80, 76, 0} + ticks(1440) + Bytes{0x90, 93, 110} + ticks(480) +
                        Bytes{0x80, 93, 0} + kEndOfTrack;
    const Bytes bytes = header(0, 1, 480) + chunk("MTrk", track);
    const std::string song = write("song.mid", std::string(bytes.begin(), bytes.end()));
    // Returns the bytes, not the path: each call writes over the same out.wav, and two results are
    // compared afterwards.
    const auto render = [&](const std::string& module, std::vector<std::string> options) {
        std::vector<std::string> args = {"render", module, song, "-q", "-o", file("out.wav")};
        args.insert(args.end(), options.begin(), options.end());
        const ProcessResult run = host(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return readBytes(file("out.wav"));
    };
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"--gain", "-9"}, {"-r", "48000", "-b", "100"}}) {
        const std::string native = render(VOICE_LIBRARY, options);
        EXPECT_GT(native.size(), 44u * 1024u);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both files as text on a
        // failure. The rows cover the defaults, a gain, and another rate with a block size that is
        // not a power of two.
        EXPECT_TRUE(native == render(dll, options)) << (options.empty() ? "default" : options[0]);
    }
    // The raw module plays at the render's own rate, and the song goes up to A6: 44100 Hz ends at
    // B5, while 96000 Hz just reaches it.
    const std::vector<std::string> raw = {"--module-only", "-r", "96000"};
    const std::string nativeRaw = render(VOICE_LIBRARY, raw);
    EXPECT_TRUE(nativeRaw == render(dll, raw)) << "--module-only";
    // Rendered at the same 96000 Hz, so a difference comes from the player and not from the rate.
    // Without this check an option that did nothing would pass the comparison above.
    EXPECT_FALSE(nativeRaw == render(VOICE_LIBRARY, {"-r", "96000"})) << "--module-only is the raw module render";
}

TEST_F(HostCli, ADllWithoutItsBridgeIsNamedInTheError)
{
    const std::string bin = win32Bin();
    if (bin.empty()) {
        GTEST_SKIP() << "needs the Windows build (WINDBORE_WIN32_BIN)";
    }
    // Copied by itself, which parts the DLL from the bridge that lies beside it in the build's
    // folder.
    fs::copy_file(fs::path(bin) / "windbore.dll", folder / "windbore.dll");
    const ProcessResult run = host({"render", file("windbore.dll"), "-o", file("out.wav")});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.err.find("windbore-bridge.exe"), std::string::npos) << run.err;
    // The message must offer the way out as well: the option that the second run below uses.
    EXPECT_NE(run.err.find("--bridge"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(file("out.wav")));

    const ProcessResult viaOption = host({"render", file("windbore.dll"), "-o", file("out.wav"), "-d", "0.2",
                                          "--bridge", (fs::path(bin) / "windbore-bridge.exe").string()});
    EXPECT_EQ(viaOption.exitStatus, 0) << viaOption.err;
    // Run without -q, since the summary is what is looked at: it has to say that the time it gives
    // includes starting wine.
    EXPECT_NE(viaOption.err.find(" s including wine start-up, "), std::string::npos) << viaOption.err;
    EXPECT_TRUE(fs::exists(file("out.wav")));
}

TEST_F(HostCli, ADllThatIsNoModuleIsNamedAsTheUserNamedIt)
{
    const std::string bin = win32Bin();
    if (bin.empty()) {
        GTEST_SKIP() << "needs the Windows build (WINDBORE_WIN32_BIN)";
    }
    // With the bridge beside the DLL the run gets as far as loading the module, so the error is
    // about the DLL and not about a missing bridge.
    fs::copy_file(fs::path(bin) / "windbore-bridge.exe", folder / "windbore-bridge.exe");
    const struct {
        const char* dll;
        const char* fault;
    } cases[] = {{"harness_no_main.dll", " has no exported function `main`"},
                 {"harness_fixture_bad_magic.dll", "magic"}};
    for (const auto& c : cases) {
        fs::copy_file(fs::path(WINDBORE_WIN32_TESTS) / c.dll, folder / c.dll);
        // Run inside the folder with a bare file name, which is how the message must begin. The
        // DLL is opened by another process, so the name has to be carried back to what the user
        // typed.
        const ProcessResult run = hostInFolder(std::string("describe ") + c.dll);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_TRUE(run.err.starts_with(std::string("windbore-host: error: ") + c.dll)) << run.err;
        EXPECT_NE(run.err.find(c.fault), std::string::npos) << run.err;
        // Wine shows the root of the file system as drive Z:. Such a path in the message would be
        // the bridge's view of the file and mean little to the user.
        EXPECT_EQ(run.err.find("Z:\\"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace windbore_host
