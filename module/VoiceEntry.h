// The voice's entry under its own name: what the module library exports as
// `main` (module/main.cpp), for hosts that link the voice into their own binary
// (the LV2 instrument, the plug-ins) beside a program's own main().
#pragma once

#include "SeRecords.h"

// [host, any thread] One new voice and its record, or null without memory.
extern "C" SeModuleRecord* SE_CDECL windbore_main(SeHostCallback callback);
