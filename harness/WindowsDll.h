// Whether a file is a Windows DLL, decided by its content and never by its name:
// a tool runs such a file inside a 32-bit Windows process under wine, and any
// other file in its own process.
#pragma once

#include <string>

namespace harness {

// True when the file starts with "MZ", the mark of a Windows executable.
bool isWindowsExecutable(const std::string& path);

// Why a file that starts with "MZ" is not a 32-bit x86 Windows DLL ("it has no PE
// header", "it is a Windows program, not a DLL", ...), or empty when it is one.
std::string whyNotA32BitDll(const std::string& path);

}  // namespace harness
