// One of the voice's switches (VoiceVocabulary.h: the reference loop, the x87
// kernels only) set for a scope: an instance opened meanwhile holds it, for a
// test or a benchmark to hold the fast loop or its kernels against. Unset again
// when the scope ends.
#pragma once

#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "VoiceVocabulary.h"

namespace harness {

class VoiceSwitchScope {
public:
    explicit VoiceSwitchScope(const char* name) : variable(name) { set("1"); }
    ~VoiceSwitchScope() { set(nullptr); }
    VoiceSwitchScope(const VoiceSwitchScope&) = delete;
    VoiceSwitchScope& operator=(const VoiceSwitchScope&) = delete;

private:
    void set(const char* value)
    {
#if defined(_WIN32)
        SetEnvironmentVariableA(variable, value);
#else
        if (value != nullptr) {
            setenv(variable, value, 1);
        } else {
            unsetenv(variable);
        }
#endif
    }

    const char* variable;
};

}  // namespace harness
