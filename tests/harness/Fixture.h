// The fixture libraries of the harness tests and what they are known to do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ModuleLibrary.h"

namespace fixture {

// Pin ids of FixtureModule.cpp.
inline constexpr std::int32_t kIn = 0;
inline constexpr std::int32_t kGain = 1;
inline constexpr std::int32_t kOut = 2;
inline constexpr std::int32_t kClock = 3;
inline constexpr std::int32_t kControlWord = 4;

inline std::unique_ptr<harness::ModuleLibrary> load(const std::string& path = FIXTURE_MODULE)
{
    std::string error;
    auto library = harness::ModuleLibrary::load(path, &error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

}  // namespace fixture
