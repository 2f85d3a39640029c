#include "StderrCapture.h"

#include <atomic>
#include <string>

#include "HostError.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace harness {

namespace {

constexpr int kStderr = 2;

#if defined(_WIN32)
// The Windows runtime's tmpfile() failed when test programs captured side by side
// under wine: each capture gets a name of its own in the temporary folder instead
// (process id and a sequence), deleted when the file is closed.
std::FILE* temporaryFile()
{
    static std::atomic<unsigned> sequence{0};
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    const std::string base = length > 0 && length < sizeof folder ? std::string(folder, length) : std::string();
    const std::string path = base + "stderr-capture-" + std::to_string(_getpid()) + "-" + std::to_string(sequence++) + ".txt";
    return std::fopen(path.c_str(), "w+bD");
}
int duplicate(int fd) { return _dup(fd); }
void redirect(int from, int to)
{
    _dup2(from, to);
    // Code that writes through the Windows handle rather than the C runtime follows too.
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(to)));
}
void closeDescriptor(int fd) { _close(fd); }
int descriptorOf(std::FILE* file) { return _fileno(file); }
#else
std::FILE* temporaryFile() { return std::tmpfile(); }
int duplicate(int fd) { return dup(fd); }
void redirect(int from, int to) { dup2(from, to); }
void closeDescriptor(int fd) { close(fd); }
int descriptorOf(std::FILE* file) { return fileno(file); }
#endif

}  // namespace

StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    file = temporaryFile();
    if (file == nullptr) {
        throw HostError("cannot create a temporary file to capture standard error");
    }
    saved = duplicate(kStderr);
    redirect(descriptorOf(file), kStderr);
}

StderrCapture::~StderrCapture()
{
    restore();
    std::fclose(file);
}

void StderrCapture::restore()
{
    std::fflush(stderr);
    if (saved >= 0) {
        redirect(saved, kStderr);
        closeDescriptor(saved);
        saved = -1;
    }
}

std::string StderrCapture::text()
{
    std::fflush(stderr);
    std::string result;
    std::rewind(file);
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n' && !result.empty() && result.back() == '\r') {
                result.back() = '\n';
            } else {
                result.push_back(chunk[i]);
            }
        }
    }
    std::fseek(file, 0, SEEK_END);
    return result;
}

std::string StderrCapture::finish()
{
    restore();
    return text();
}

}  // namespace harness
