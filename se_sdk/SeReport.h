// Reports of broken host contracts. One replaceable reporter: by default it
// writes to standard error (and, on Windows, to the debugger output); tests
// install their own to capture what was reported.
#pragma once

namespace se {

using Reporter = void (*)(const char* message);

// Installs a reporter and answers the previous one; null restores the default.
Reporter setReporter(Reporter reporter);

// Reports "Assertion failed: <condition>, file ..\..\se_sdk\SEModule_base, line <line>".
void reportFailedCheck(const char* condition, int line);

}  // namespace se
