/*
 * Reads the process's resident memory from the operating system and loads the x87 control word for
 * the checks.
 */
#include "ProcessState.h"

#include <cstdio>

#include "ControlWord.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace validate {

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
    // The second statm field counts pages, not bytes: 2500 pages of 4096 bytes give 10240000. A
    // line without both numbers counts as unreadable.
    return got == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

void loadControlWord(std::uint16_t word)
{
    x87::clearExceptionFlags();
    x87::setControlWord(word);
}

}  // namespace validate
