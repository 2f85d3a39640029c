// A library that is not a module: only its export and import tables matter, to
// the PE table check that must reject it.
#include "SeExport.h"

#if defined(FIXTURE_IMPORTS_HELPER)
extern "C" __declspec(dllimport) int fixtureHelper();
#endif

SE_MODULE_MAIN
{
#if defined(FIXTURE_IMPORTS_HELPER)
    return fixtureHelper() != 0 || callback == nullptr ? nullptr : nullptr;
#else
    return callback == nullptr ? nullptr : nullptr;
#endif
}

extern "C" int fixtureExtra()
{
    return 1;
}
