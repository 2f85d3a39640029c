// From a patch and a module's description to the harness's render plan: pin
// names resolved, signals sampled, notes tuned, settings timed.
#pragma once

#include <vector>

#include "ModuleInfo.h"
#include "Patch.h"
#include "Render.h"

namespace windbore_host {

// Throws PatchError, starting with the patch's origin when it has one, when the patch
// names a pin the module lacks, plays a note outside the tuned range, or asks for more
// than the harness renders. A module's "LP Cutoff" not given in the patch holds
// kDefaultLpCutoff; other streams not given are silent.
harness::RenderPlan buildPlan(const Patch& patch, const ModuleInfo& module);

// The module's output streams in pin order, the channels of the written file.
std::vector<std::vector<float>> outputChannels(const harness::RenderResult& result);

}  // namespace windbore_host
