// Scala scale and keyboard mapping files read into the performer's key table.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "KeyTable.h"

namespace windbore_host {

// The message names the file and the line: "scale.scl: line 4: ...".
struct TuningFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A scale (equal temperament when none) and a keyboard mapping (the default when none).
performer::KeyTable readKeyTable(const std::optional<std::string>& sclPath, const std::optional<std::string>& kbmPath);

}  // namespace windbore_host
