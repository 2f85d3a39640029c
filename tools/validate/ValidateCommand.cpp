/*
 * Adds the battery and the soak to a host's command line as subcommands whose callbacks run the
 * work and pass on its exit status.
 */
#include "ValidateCommand.h"

#include <iostream>
#include <memory>

#include "Soak.h"
#include "WineValidation.h"

namespace validate {

namespace {

// A status of 0 returns normally; another leaves CLI11's parse as an exception carrying the exit
// code.
void endWith(int status)
{
    if (status != 0) {
        throw CLI::RuntimeError(status);
    }
}

}  // namespace

void addValidateCommand(CLI::App& app)
{
    // Shared with the callback, because the parse fills these options after this function has
    // returned.
    auto options = std::make_shared<ValidateOptions>();
    CLI::App* command = app.add_subcommand(
        "validate", "Run the validation battery on a module library (a Windows DLL runs inside a 32-bit process under wine)");
    addValidateOptions(*command, *options);
    command->callback([options] { endWith(validateAnyModule(*options, std::cout)); });
}

void addSoakCommand(CLI::App& app)
{
    auto options = std::make_shared<SoakOptions>();
    CLI::App* command = app.add_subcommand(
        "soak", "Render hours of audio with random patches and events, checking for crashes, growing memory and "
                "non-finite output");
    addSoakOptions(*command, *options);
    command->callback([options] { endWith(soak(*options, std::cout)); });
}

}  // namespace validate
