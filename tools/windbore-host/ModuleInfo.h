// What a module library says about itself through the binary interface: its
// identity texts and its pins, as a host sees them before open.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "HostInstance.h"
#include "ModuleLibrary.h"

namespace windbore_host {

struct ModuleInfo {
    harness::ModuleDescription module;
    std::vector<harness::PinDescription> pins;  // `variable` is meaningless outside the describing process
};

// Makes one instance, asks for its identity and every pin, and closes it.
ModuleInfo describeLibrary(const harness::ModuleLibrary& library);

// The description as one JSON object: how the 32-bit describer hands it over. A
// pin's direction and data type are words (directionName, datatypeName) with the
// interface's codes beside them ("directionCode", "datatypeCode").
std::string toJson(const ModuleInfo& info);

// The human-readable form: identity lines, then one table row per pin.
void printDescription(std::ostream& out, const ModuleInfo& info);

// "input", "output", "setting"; "16-bit integer", "host value", "boolean", "audio
// stream", "32-bit value"; "code N" for a code the interface does not define.
std::string directionName(std::int32_t direction);
std::string datatypeName(std::int32_t datatype);

}  // namespace windbore_host
