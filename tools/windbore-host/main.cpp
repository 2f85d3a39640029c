// windbore-host: a command-line host for module libraries of this interface.
// Describes a module's pins and renders patches through it, natively or, for the
// Windows DLL, inside a 32-bit process under wine.
#include <cstdio>
#include <exception>

#include "Commands.h"
#include "ValidateCommand.h"

int main(int argc, char** argv)
{
    CLI::App app{"windbore-host: describe a module library and render patches through it"};
    app.require_subcommand(1);
    // Every subcommand, in the order --help lists them.
    for (auto* add : {windbore_host::addDescribeCommand, windbore_host::addRenderCommand, validate::addValidateCommand}) {
        add(app);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "windbore-host: error: %s\n", error.what());
        return 1;
    }
    return 0;
}
