// Captures what this process writes to standard error while it lives, so that
// tests see the module's reports exactly as a host's console would.
#pragma once

#include <string>

namespace sdktest {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops capturing and answers everything written since construction.
    std::string finish();

private:
    std::string m_path;
    int m_saved = -1;
    std::string m_text;
};

// The report of the failed check at `line`, as it appears on standard error.
std::string reportLine(const std::string& condition, int line);

}  // namespace sdktest
