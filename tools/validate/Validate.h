// The validator: runs the battery against a module library through its binary
// interface and prints one line per check and a closing count.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace validate {

struct ValidateOptions {
    std::string modulePath;
    std::uint64_t seed = 1;
    std::string only;  // when not empty, runs only the checks whose name starts with it
};

// Prints "PASS|WARN|FAIL <check>[: <detail>]" per check and "<P> passed, <F> failed, <W> warned".
// Answers the process exit status: 0 when nothing failed, 1 on a failure, 2 when the library cannot be loaded.
int validateModule(const ValidateOptions& options, std::ostream& out);

// Declares "MODULE [--seed N] [--only PREFIX]" on `app`, filling `options`: the
// grammar of windbore-validate and of `windbore-host validate`.
void addValidateOptions(CLI::App& app, ValidateOptions& options);

// Declares --seed on `app`: a non-negative integer in decimal digits.
void addSeedOption(CLI::App& app, std::uint64_t& seed, const std::string& description);

// Parses windbore-validate's command line with that grammar; answers false with
// a message in *error.
bool parseArguments(int argc, char** argv, ValidateOptions& options, std::string* error);

}  // namespace validate
