// Shared by the voice's interface tests: the built module library, loaded once.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ModuleLibrary.h"

inline const harness::ModuleLibrary& windboreLibrary()
{
    static const std::unique_ptr<harness::ModuleLibrary> library = [] {
        std::string error;
        auto loaded = harness::ModuleLibrary::load(WINDBORE_MODULE, &error);
        if (!loaded) {
            ADD_FAILURE() << error;
        }
        return loaded;
    }();
    if (!library) {
        throw std::runtime_error("the module library did not load");
    }
    return *library;
}
