// windbore-validate MODULE [--seed N] [--only PREFIX]: the battery in a process
// of the module's own platform. The Linux build validates a Windows DLL by
// running the Windows build of this program under wine.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "UsageError.h"
#include "Validate.h"
#if !defined(_WIN32)
#include "WineValidation.h"
#endif

int main(int argc, char** argv)
{
    CLI::App app{"windbore-validate: the validation battery on a module library"};
    app.name("windbore-validate");
    validate::ValidateOptions options;
    validate::addValidateOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return tool_options::exitOnParseError(app, error, "windbore-validate");
    }
#if defined(_WIN32)
    return validate::validateModule(options, std::cout);
#else
    return validate::validateAnyModule(options, std::cout);
#endif
}
