// The subcommands of windbore-host. Each adds itself to the application; main
// lists them in one table.
#pragma once

#include <CLI/CLI.hpp>

namespace windbore_host {

void addDescribeCommand(CLI::App& app);
void addRenderCommand(CLI::App& app);
void addTuneCommand(CLI::App& app);
void addControlsCommand(CLI::App& app);

}  // namespace windbore_host
