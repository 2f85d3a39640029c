// How every tool ends on a command line it cannot take: --help and --version print and
// end with 0, any other parse error is named on stderr and ends with the usage status 2
// (the parser library's own statuses, such as 105, would tell a script nothing).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>

namespace tool_options {

inline constexpr int kExitUsage = 2;

inline int exitOnParseError(CLI::App& app, const CLI::ParseError& error, const char* tool)
{
    if (error.get_exit_code() == 0) {
        return app.exit(error);
    }
    std::fprintf(stderr, "%s: error: %s\nRun with --help for more information.\n", tool, error.what());
    return kExitUsage;
}

}  // namespace tool_options
