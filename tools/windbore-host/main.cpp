// windbore-host: a command-line host for module libraries of this interface.
// Describes a module's pins and renders patches through it, natively or, for the
// Windows DLL, inside a 32-bit process under wine.
//
// Exit status: 0 success, 1 a failure (a module, patch or file that does not work),
// 2 a usage error (options and arguments the command line does not take).
#include <cstdio>
#include <exception>
#include <string>

#include "Commands.h"
#include "UsageError.h"
#include "ValidateCommand.h"

namespace {

constexpr int kExitFailure = 1;

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"windbore-host: describe a module library and render patches through it"};
    app.name("windbore-host");
    app.set_version_flag("--version", "windbore-host " WINDBORE_VERSION);
    app.require_subcommand(1);
    // Every subcommand, in the order --help lists them.
    for (auto* add : {windbore_host::addDescribeCommand, windbore_host::addRenderCommand, windbore_host::addTuneCommand,
                      windbore_host::addControlsCommand,
                      validate::addValidateCommand, validate::addSoakCommand}) {
        add(app);
    }
    try {
        std::string names;
        bool known = false;
        for (const CLI::App* command : app.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + command->get_name();
            known = known || (argc > 1 && command->check_name(argv[1]));
        }
        if (argc > 1 && argv[1][0] != '-' && !known) {
            throw CLI::ExtrasError(std::string("unknown command \"") + argv[1] + "\"; the commands are " + names,
                                   CLI::ExitCodes::ExtrasError);
        }
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& error) {
        return error.get_exit_code();  // a command that has reported its own outcome
    } catch (const CLI::ParseError& error) {
        return tool_options::exitOnParseError(app, error, "windbore-host");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "windbore-host: error: %s\n", error.what());
        return kExitFailure;
    }
    return 0;
}
