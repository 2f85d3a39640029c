// windbore-bridge MODULE: reads one encoded request on standard input and writes
// the encoded answer to standard output: for a render plan, the result of
// rendering it with MODULE in this process; for a song, the instrument core's
// playing of it over MODULE; for a describe request, MODULE's description. Errors go to standard error with a non-zero exit status: 2 for
// usage, 1 otherwise.
#include <cstdio>
#include <exception>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "Codec.h"
#include "ModuleLibrary.h"
#include "SongPlan.h"
#include "VoiceVocabulary.h"

namespace {

std::vector<std::uint8_t> readAll(std::FILE* in)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(in)) {
        throw harness::HostError("cannot read the request from standard input");
    }
    return bytes;
}

void writeAll(std::FILE* out, const std::vector<std::uint8_t>& bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0) {
        throw harness::HostError("cannot write the answer to standard output");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: windbore-bridge MODULE < plan > result\n");
        return 2;
    }
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    try {
        const std::vector<std::uint8_t> request = readAll(stdin);
        const harness::BridgeRequest kind = harness::bridgeRequestOf(request);
        if (kind == harness::BridgeRequest::Describe) {
            harness::decodeDescribeRequest(request);
            const auto library = harness::ModuleLibrary::loadOrThrow(argv[1]);
            writeAll(stdout, harness::encodeDescription(harness::describeLibrary(*library)));
        } else if (kind == harness::BridgeRequest::PlaySong) {
            const song::SongPlan plan = song::decodeSong(request);
            const auto library = harness::ModuleLibrary::loadOrThrow(argv[1]);
            harness::RenderResult result;
            result.outputs[voice::id(voice::Pin::Output)] = song::playSong(library->mainEntry(), plan);
            writeAll(stdout, harness::encodeResult(result));
        } else {
            const harness::RenderPlan plan = harness::decodePlan(request);
            const auto library = harness::ModuleLibrary::loadOrThrow(argv[1]);
            writeAll(stdout, harness::encodeResult(harness::render(*library, plan)));
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "windbore-bridge: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "windbore-bridge: unknown error\n");
    }
    return 1;
}
