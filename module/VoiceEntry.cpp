/*
 * Allocates a voice for the host, letting no exception cross the C entry.
 */
#include "VoiceEntry.h"

#include "Module.h"

SeModuleRecord* SE_CDECL windbore_main(SeHostCallback callback)
{
    try {
        Module* module = new Module(callback);
        return module->record();
    } catch (...) {
        return nullptr;
    }
}
