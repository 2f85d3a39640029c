// The library's entry, exported as `main`: one new voice per call.
#include "Module.h"
#include "SeExport.h"

extern "C" SeModuleRecord* SE_CDECL seModuleMain(SeHostCallback callback)
{
    try {
        Module* module = new Module(callback);
        return module->record();
    } catch (...) {
        return nullptr;
    }
}
