// What a module library says about itself through the binary interface: its
// identity texts and its pins, as a host sees them before open.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Description.h"

namespace windbore_host {

// Made by harness::describeLibrary, in this process or in the bridge.
using ModuleInfo = harness::LibraryDescription;

// The description as one JSON object, for `describe --json`. A pin's direction
// and data type are words (directionName, datatypeName) with the interface's
// codes beside them ("directionCode", "datatypeCode").
std::string toJson(const ModuleInfo& info);

// The human-readable form: identity lines, then one table row per pin.
void printDescription(std::ostream& out, const ModuleInfo& info);

// "input", "output", "setting"; "16-bit integer", "host value", "boolean", "audio
// stream", "32-bit value"; "code N" for a code the interface does not define.
std::string directionName(std::int32_t direction);
std::string datatypeName(std::int32_t datatype);

}  // namespace windbore_host
