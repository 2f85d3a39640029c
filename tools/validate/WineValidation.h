// Validating a Windows module library from the Linux tools: the battery runs in
// windbore-validate.exe, a 32-bit Windows process under wine, so that the DLL
// is exercised where a host would load it.
#pragma once

#include <iosfwd>
#include <string>

#include "Validate.h"

namespace validate {

// The validator program for a DLL: windbore-validate.exe next to the DLL, else
// in the Windows build's bin folder this tool was configured with.
std::string windowsValidatorFor(const std::string& dllPath);

// Runs windbore-validate.exe under wine with the same options; its lines go to
// this process's standard output. Answers its exit status, or 1 with a FAIL
// line on `out` when it could not run or ended without its closing count.
int validateInWine(const ValidateOptions& options, std::ostream& out);

// The in-process battery for a native library, wine for a Windows DLL (known by
// its content, whatever its name).
int validateAnyModule(const ValidateOptions& options, std::ostream& out);

}  // namespace validate
