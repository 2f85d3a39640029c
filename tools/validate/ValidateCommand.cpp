#include "ValidateCommand.h"

#include <iostream>
#include <memory>

#include "WineValidation.h"

namespace validate {

void addValidateCommand(CLI::App& app)
{
    auto options = std::make_shared<ValidateOptions>();
    CLI::App* command = app.add_subcommand(
        "validate", "Run the validation battery on a module library (a .dll runs inside a 32-bit process under wine)");
    command->add_option("MODULE", options->modulePath, "Module library (.so natively, or a Windows .dll)")->required();
    command->add_option("--seed", options->seed, "Seed of every random choice; a failure prints the one to replay")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--only", options->only, "Run only the checks whose name starts with this");
    command->callback([options] {
        const int status = validateAnyModule(*options, std::cout);
        if (status != 0) {
            throw CLI::RuntimeError(status);
        }
    });
}

}  // namespace validate
