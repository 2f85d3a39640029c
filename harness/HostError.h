// The one error type of the host harness.
#pragma once

#include <stdexcept>

namespace harness {

// Thrown when a module breaks the interface as seen from the host (main answers
// null, the record's magic is wrong, a stream pin has no variable to bind), when a
// library cannot be loaded, or when a render cannot be carried out as planned.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace harness
