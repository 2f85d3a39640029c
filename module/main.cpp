// The library's entry, exported as `main`: one new voice per call.
#include "Module.h"
#include "SeExport.h"

SE_MODULE_MAIN
{
    try {
        Module* module = new Module(callback);
        return module->record();
    } catch (...) {
        return nullptr;
    }
}
