#include "ModuleLibrary.h"

#include <utility>

#include "HostError.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace harness {

namespace {

#if defined(_WIN32)

std::string lastErrorText()
{
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

void* openLibrary(const std::string& path, std::string& reason)
{
    // No error dialog boxes inside a test or tool process.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        reason = lastErrorText();
    }
    SetErrorMode(previous);
    return reinterpret_cast<void*>(handle);
}

void* findMain(void* handle)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), "main"));
}

void closeLibrary(void* handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}

#else

void* openLibrary(const std::string& path, std::string& reason)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        reason = text != nullptr ? text : "unknown reason";
    }
    return handle;
}

// dlsym on a handle also searches the library's dependencies; only a `main`
// defined by the library itself counts.
void* findMain(void* handle)
{
    void* symbol = dlsym(handle, "main");
    if (symbol == nullptr) {
        return nullptr;
    }
    link_map* own = nullptr;
    link_map* owner = nullptr;
    Dl_info info{};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
        dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || own != owner) {
        return nullptr;
    }
    return symbol;
}

void closeLibrary(void* handle)
{
    dlclose(handle);
}

#endif

// A name without a folder would send the platform loader to its search path
// (LD_LIBRARY_PATH, system folders); the file the caller named is in the current folder.
// LoadLibrary also adds ".dll" to a file name without an extension; a trailing
// dot asks it for the name as it stands.
std::string asPathWithFolder(const std::string& path)
{
#if defined(_WIN32)
    const std::size_t folderEnd = path.find_last_of("/\\:");
    const std::string named = path.find('.', folderEnd == std::string::npos ? 0 : folderEnd) == std::string::npos
                                  ? path + "."
                                  : path;
    return folderEnd == std::string::npos ? ".\\" + named : named;
#else
    return path.find('/') == std::string::npos ? "./" + path : path;
#endif
}

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string* error)
{
    std::string reason;
    void* handle = openLibrary(asPathWithFolder(path), reason);
    if (handle == nullptr) {
        if (error != nullptr) {
            *error = "cannot load " + path + ": " + reason;
        }
        return nullptr;
    }
    void* entry = findMain(handle);
    if (entry == nullptr) {
        closeLibrary(handle);
        if (error != nullptr) {
            *error = path + " has no exported function `main`";
        }
        return nullptr;
    }
    return std::unique_ptr<ModuleLibrary>(
        new ModuleLibrary(handle, reinterpret_cast<SeMainEntry>(entry), path));
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::loadOrThrow(const std::string& path)
{
    std::string error;
    auto library = load(path, &error);
    if (library == nullptr) {
        throw HostError(error);
    }
    return library;
}

ModuleLibrary::ModuleLibrary(void* handle, SeMainEntry entry, std::string path)
    : libraryHandle(handle), entryPoint(entry), libraryPath(std::move(path))
{
}

ModuleLibrary::~ModuleLibrary()
{
    closeLibrary(libraryHandle);
}

}  // namespace harness
