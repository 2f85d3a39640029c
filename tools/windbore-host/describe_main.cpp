// windbore-describe MODULE: prints the module's description as JSON on standard
// output. Built for 32-bit Windows, so that windbore-host can describe the DLL
// inside a 32-bit process under wine.
#include <cstdio>
#include <exception>

#include "ModuleInfo.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: windbore-describe MODULE\n");
        return 2;
    }
    try {
        const auto library = harness::ModuleLibrary::loadOrThrow(argv[1]);
        const std::string json = windbore_host::toJson(windbore_host::describeLibrary(*library));
        if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "windbore-describe: cannot write to standard output\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "unknown error\n");
    }
    return 1;
}
