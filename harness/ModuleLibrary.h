// A module library loaded by path: dlopen natively, LoadLibrary in the Windows
// build. Finds the exported `main`; unloads when destroyed.
#pragma once

#include <memory>
#include <string>

#include "SeRecords.h"

namespace harness {

class ModuleLibrary {
public:
    // Loads the library and looks up `main`. On failure answers null and sets *error
    // to a message naming the path and the reason (cannot be loaded, has no `main`).
    static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string* error);

    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    SeMainEntry mainEntry() const { return m_main; }
    const std::string& path() const { return m_path; }

private:
    ModuleLibrary(void* handle, SeMainEntry entry, std::string path);

    void* m_handle;
    SeMainEntry m_main;
    std::string m_path;
};

}  // namespace harness
