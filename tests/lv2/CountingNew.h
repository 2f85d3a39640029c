// The test program's global allocation functions count the calls made while
// counting is on: the plug-in, loaded into this process, allocates through them too.
#pragma once

namespace lv2test {

void countAllocations(bool on);
int allocationsCounted();
void resetAllocationCount();

}  // namespace lv2test
