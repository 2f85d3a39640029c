// A plug-in's binary loaded by path (dlopen; LoadLibrary in the Windows build),
// unloaded when destroyed.
#pragma once

#include <string>

namespace plugintest {

class PluginLibrary {
public:
    // Throws HostError when the file cannot be loaded.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // The exported symbol, or null.
    void* symbol(const char* name) const;

private:
    void* handle;
};

}  // namespace plugintest
