// Declares a module library's entry so that it is exported under exactly the
// name `main`, undecorated and cdecl. C++ reserves ::main, so the function has
// another name in the source: natively an assembler label names the symbol, and
// the Windows build exports it through the library's module definition file
// (se_module_library in cmake/ModuleLibrary.cmake).
#pragma once

#include "SeRecords.h"

#if defined(_WIN32)
#define SE_DECLARE_MAIN(function) extern "C" SeModuleRecord* SE_ENTRY function(SeHostCallback callback)
#else
#define SE_DECLARE_MAIN(function) \
    extern "C" __attribute__((visibility("default"))) SeModuleRecord* function(SeHostCallback callback) __asm__("main")
#endif

// The one name every module library gives its entry in the source.
SE_DECLARE_MAIN(seModuleMain);

// Opens the definition of the entry: SE_MODULE_MAIN { return ...; } with the
// argument named `callback`.
#define SE_MODULE_MAIN extern "C" SeModuleRecord* SE_ENTRY seModuleMain(SeHostCallback callback)
