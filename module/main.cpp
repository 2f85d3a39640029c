// The module library's one export, `main`: the voice's entry.
#include "SeExport.h"
#include "VoiceEntry.h"

SE_MODULE_MAIN
{
    return windbore_main(callback);
}
