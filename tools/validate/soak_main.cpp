// windbore-soak MODULE [--minutes M] [--hours H] [--seed N]
#include <iostream>
#include <string>

#include "Soak.h"

int main(int argc, char** argv)
{
    validate::SoakOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        try {
            // An option given last has no value, so it matches none of the option branches, fails
            // the "--" test below and ends in the throw.
            if (argument == "--minutes" && i + 1 < argc) {
                options.minutes = std::stod(argv[++i]);
            } else if (argument == "--hours" && i + 1 < argc) {
                options.audioHours = std::stod(argv[++i]);
            } else if (argument == "--seed" && i + 1 < argc) {
                options.seed = std::stoull(argv[++i]);
            } else if (options.modulePath.empty() && argument.rfind("--", 0) != 0) {
                // Taken once: a second bare word finds the path filled and is refused.
                options.modulePath = argument;
            } else {
                throw std::invalid_argument(argument);
            }
        } catch (const std::exception&) {
            // An empty path is the mark of a bad command line. The loop must stop here, or a later
            // word could fill the path again and start the soak.
            options.modulePath.clear();
            break;
        }
    }
    if (options.modulePath.empty()) {
        std::cerr << "usage: windbore-soak MODULE [--minutes M] [--hours H] [--seed N]\n";
        return 2;
    }
    return validate::soak(options, std::cout);
}
