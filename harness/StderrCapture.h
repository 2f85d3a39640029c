// Captures what this process writes to standard error while the scope lives, so
// that a host sees a module's reports as its console would: the module library
// shares the C runtime with the host program, so its writes land here too.
#pragma once

#include <cstdio>
#include <string>

namespace harness {

class StderrCapture {
public:
    // Redirects file descriptor 2 into a temporary file; throws HostError when none can be made.
    StderrCapture();
    // Puts standard error back.
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written to standard error since the scope began, a Windows
    // console's CR LF read back as one line feed.
    std::string text();
    // Stops capturing and answers everything written until now.
    std::string finish();

private:
    void restore();

    std::FILE* file = nullptr;
    int saved = -1;
};

}  // namespace harness
