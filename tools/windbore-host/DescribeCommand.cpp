/*
 * Registers the describe subcommand, whose callback locates the chosen module, reads its
 * description and writes it to standard output as JSON or text.
 */
#include <iostream>
#include <memory>
#include <optional>

#include "Commands.h"
#include "ModuleTarget.h"

namespace windbore_host {

void addDescribeCommand(CLI::App& app)
{
    struct Options {
        std::string module;
        std::optional<std::string> bridge;
        bool json = false;
    };
    // Parsing fills these fields by reference and runs the callback after this function has
    // returned, so the callback's copy of the pointer must keep them alive.
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("describe", "Print a module's name, identifier, about text and pins");
    command->add_option("MODULE", options->module,
                        "Module library (.so natively, or a Windows .dll); left out, the voice installed with this "
                        "program");
    command->add_option("--bridge", options->bridge,
                        "windbore-bridge.exe for a Windows DLL (default: $WINDBORE_BRIDGE, else next to the DLL)");
    command->add_flag("--json", options->json, "Print the description as JSON");
    command->callback([options] {
        // MODULE left out and MODULE given as "" both arrive empty and select the default path.
        const ModuleInfo info = describeTarget(ModuleTarget::locate(options->module.empty() ? defaultModulePath() : options->module, options->bridge));
        if (options->json) {
            std::cout << toJson(info);
        } else {
            printDescription(std::cout, info);
        }
    });
}

}  // namespace windbore_host
