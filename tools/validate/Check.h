// One check of the battery: a name, and a function that drives the module
// through its binary interface and answers PASS, WARN or FAIL with a reason.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {
class ModuleLibrary;
}

namespace validate {

enum class Verdict { Pass, Warn, Fail };

struct Outcome {
    Verdict verdict = Verdict::Pass;
    std::string detail;  // the reason of a WARN or FAIL, or a figure worth showing
};

struct CheckContext {
    const harness::ModuleLibrary& library;
    std::uint64_t seed;  // every random choice of a check derives from it
};

struct Check {
    const char* name;
    Outcome (*run)(CheckContext& context);
};

// Thrown inside a check to fail it with a reason.
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void require(bool holds, const std::string& reason)
{
    if (!holds) {
        throw CheckFailure(reason);
    }
}

inline Outcome pass(std::string detail = {}) { return {Verdict::Pass, std::move(detail)}; }
inline Outcome warn(std::string detail) { return {Verdict::Warn, std::move(detail)}; }

// The battery in the order it runs.
const std::vector<Check>& battery();

}  // namespace validate
