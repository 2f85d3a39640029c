// The validator's subcommands of the command-line host:
//   windbore-host validate MODULE [--seed N] [--only PREFIX]
//   windbore-host soak MODULE [--minutes M] [--hours H] [--seed N]
#pragma once

#include <CLI/CLI.hpp>

namespace validate {

// Each adds its subcommand; a failed battery or soak ends the host with its exit status.
void addValidateCommand(CLI::App& app);
void addSoakCommand(CLI::App& app);

}  // namespace validate
