#include "SeReport.h"

#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace se {
namespace {

void defaultReporter(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
#if defined(_WIN32)
    char line[512];
    std::snprintf(line, sizeof line, "%s\n", message);
    OutputDebugStringA(line);
#endif
}

std::atomic<Reporter> currentReporter{&defaultReporter};

}  // namespace

Reporter setReporter(Reporter reporter)
{
    return currentReporter.exchange(reporter != nullptr ? reporter : &defaultReporter);
}

void reportFailedCheck(const CheckPoint& point)
{
    // Formatted on the stack: a report must work even when the heap is exhausted.
    char message[512];
    formatFailedCheck(message, sizeof message, point);
    currentReporter.load()(message);
}

}  // namespace se
