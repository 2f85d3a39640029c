// `windbore-host validate MODULE [--seed N] [--only PREFIX]`: the battery as a
// subcommand of the command-line host.
#pragma once

#include <CLI/CLI.hpp>

namespace validate {

// Adds the subcommand; a failed battery ends the host with its exit status.
void addValidateCommand(CLI::App& app);

}  // namespace validate
