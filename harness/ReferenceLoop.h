// The voice's reference switch (voice::kReferenceLoopSwitch) set for a scope:
// an instance opened meanwhile runs the reference loop, for a test or a
// benchmark to hold the fast loop against. Unset again when the scope ends.
#pragma once

#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "VoiceVocabulary.h"

namespace harness {

class ReferenceLoopScope {
public:
    ReferenceLoopScope() { set("1"); }
    ~ReferenceLoopScope() { set(nullptr); }
    ReferenceLoopScope(const ReferenceLoopScope&) = delete;
    ReferenceLoopScope& operator=(const ReferenceLoopScope&) = delete;

private:
    static void set(const char* value)
    {
#if defined(_WIN32)
        SetEnvironmentVariableA(voice::kReferenceLoopSwitch, value);
#else
        if (value != nullptr) {
            setenv(voice::kReferenceLoopSwitch, value, 1);
        } else {
            unsetenv(voice::kReferenceLoopSwitch);
        }
#endif
    }
};

}  // namespace harness
