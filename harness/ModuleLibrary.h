// A module library loaded by path: dlopen natively, LoadLibrary in the Windows
// build. A bare file name is the file in the current folder, never a search of
// the platform's library path. Finds the exported `main`; unloads when destroyed. Loading runs nothing
// of the module's own beyond what the platform loader does.
#pragma once

#include <memory>
#include <string>

#include "SeRecords.h"

namespace harness {

class ModuleLibrary {
public:
    // [tests, tools: before any instance] Loads the library and looks up `main`. On
    // failure answers null and sets *error (when given) to "cannot load <path>: <reason>"
    // or "<path> has no exported function `main`".
    static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string* error);
    // [tools] As load, but throws HostError with that message.
    static std::unique_ptr<ModuleLibrary> loadOrThrow(const std::string& path);

    // Unloads the library: every HostInstance made from it must be gone by then.
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    SeMainEntry mainEntry() const { return entryPoint; }
    const std::string& path() const { return libraryPath; }

private:
    ModuleLibrary(void* handle, SeMainEntry entry, std::string path);

    void* libraryHandle;
    SeMainEntry entryPoint;
    std::string libraryPath;
};

}  // namespace harness
