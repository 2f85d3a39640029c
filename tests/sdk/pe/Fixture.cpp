// A library that is not a module: only its export and import tables matter, to
// the PE table check that must reject it.
#include "SeExport.h"

#if defined(FIXTURE_IMPORTS_HELPER)
extern "C" __declspec(dllimport) int fixtureHelper();
#endif

SE_MODULE_MAIN
{
    (void)callback;
#if defined(FIXTURE_IMPORTS_HELPER)
    fixtureHelper();  // makes the import table name the helper library
#endif
    return nullptr;
}

extern "C" int fixtureExtra()
{
    return 1;
}
