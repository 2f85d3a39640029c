/*
 * Points stderr at a text file named after the process id and hands back what was written. The
 * constructor keeps a duplicate of the old descriptor; finish() puts it back, reads the file and
 * deletes it. The destructor goes through finish() too, so a test that ends early still gets its
 * stderr back.
 */
#include "StderrCapture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
int duplicate(int fd) { return _dup(fd); }
void redirect(int from, int to) { _dup2(from, to); }
void closeDescriptor(int fd) { _close(fd); }
int descriptorOf(FILE* file) { return _fileno(file); }
int processId() { return _getpid(); }
#else
int duplicate(int fd) { return dup(fd); }
void redirect(int from, int to) { dup2(from, to); }
void closeDescriptor(int fd) { close(fd); }
int descriptorOf(FILE* file) { return fileno(file); }
int processId() { return getpid(); }
#endif

}  // namespace

namespace sdktest {

StderrCapture::StderrCapture()
    : m_path("stderr-capture-" + std::to_string(processId()) + ".txt")
{
    std::fflush(stderr);
    m_saved = duplicate(descriptorOf(stderr));
    if (std::freopen(m_path.c_str(), "w", stderr) == nullptr) {
        redirect(m_saved, descriptorOf(stderr));
    }
}

StderrCapture::~StderrCapture()
{
    finish();
}

std::string StderrCapture::finish()
{
    // A negative descriptor marks a finished capture: a second call, the destructor's included,
    // answers the kept text.
    if (m_saved < 0) {
        return m_text;
    }
    // Buffered text must reach the file before the descriptor moves, or it would come out on the
    // restored stderr.
    std::fflush(stderr);
    redirect(m_saved, descriptorOf(stderr));
    closeDescriptor(m_saved);
    m_saved = -1;
    // Text mode: a Windows console line ends in CR LF, read back as one line feed.
    std::ifstream in(m_path);
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    std::remove(m_path.c_str());
    m_text = text.str();
    return m_text;
}

std::string reportLine(const std::string& condition, int line)
{
    return "Assertion failed: " + condition + ", file ..\\..\\se_sdk\\SEModule_base, line " + std::to_string(line) +
           "\n";
}

}  // namespace sdktest
