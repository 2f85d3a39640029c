/*
 * Copies a module's identity and pins out of a short-lived instance that is never opened, clearing
 * each pin's variable address.
 */
#include "Description.h"

namespace harness {

LibraryDescription describeLibrary(const ModuleLibrary& library)
{
    HostInstance instance(library);
    LibraryDescription description;
    description.module = instance.describeModule();
    description.pins = instance.describePins();
    for (auto& pin : description.pins) {
        pin.variable = nullptr;
    }
    return description;
}

}  // namespace harness
