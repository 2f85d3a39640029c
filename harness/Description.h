// What a module library says about itself through the binary interface before
// open: its identity texts and its pins, as a host sees them.
#pragma once

#include <vector>

#include "HostInstance.h"
#include "ModuleLibrary.h"

namespace harness {

struct LibraryDescription {
    ModuleDescription module;
    std::vector<PinDescription> pins;  // `variable` is null: it means nothing outside the describing process

    friend bool operator==(const LibraryDescription&, const LibraryDescription&) = default;
};

// [tools, bridge] Makes one instance, asks for its identity and every pin, and closes it.
LibraryDescription describeLibrary(const ModuleLibrary& library);

}  // namespace harness
