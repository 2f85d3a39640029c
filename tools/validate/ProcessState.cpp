#include "ProcessState.h"

#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace validate {

#if defined(_WIN32)
#define VALIDATE_DUP _dup
#define VALIDATE_DUP2 _dup2
#define VALIDATE_CLOSE _close
#define VALIDATE_FILENO _fileno
#else
#define VALIDATE_DUP dup
#define VALIDATE_DUP2 dup2
#define VALIDATE_CLOSE close
#define VALIDATE_FILENO fileno
#endif

StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    m_file = std::tmpfile();
    if (m_file == nullptr) {
        throw std::runtime_error("cannot create a temporary file to capture standard error");
    }
    m_saved = VALIDATE_DUP(2);
    VALIDATE_DUP2(VALIDATE_FILENO(m_file), 2);
#if defined(_WIN32)
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
#endif
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    if (m_saved >= 0) {
        VALIDATE_DUP2(m_saved, 2);
        VALIDATE_CLOSE(m_saved);
#if defined(_WIN32)
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
#endif
    }
    std::fclose(m_file);
}

std::string StderrCapture::text()
{
    std::fflush(stderr);
    std::string result;
    std::rewind(m_file);
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, m_file)) > 0) {
        result.append(chunk, got);
    }
    std::fseek(m_file, 0, SEEK_END);
    return result;
}

std::size_t residentBytes()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return counters.WorkingSetSize;
    }
    return 0;
#else
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long size = 0;
    unsigned long resident = 0;
    const int got = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return got == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

void loadControlWord(std::uint16_t word)
{
    asm volatile("fnclex\n\tfldcw %0" : : "m"(word));
}

std::uint32_t sseControlWord()
{
    std::uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}

}  // namespace validate
