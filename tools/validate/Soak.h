// The soak: hours of audio with random but valid patches and events, checking
// that the module never crashes, that its output stays finite for finite inputs
// inside the voice's ranges, and that resident memory stops growing once the
// first minute is over.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace validate {

struct SoakOptions {
    std::string modulePath;
    std::uint64_t seed = 0;     // 0: taken from the clock, and printed
    double minutes = 2.0;       // wall time, at least
    double audioHours = 1.0;    // audio rendered, at least
};

// Declares "MODULE [--minutes M] [--hours H] [--seed N]" on `app`, filling `options`.
void addSoakOptions(CLI::App& app, SoakOptions& options);

// Prints the seed, progress and the figures; answers the exit status (0 when
// every check held).
int soak(const SoakOptions& options, std::ostream& out);

}  // namespace validate
