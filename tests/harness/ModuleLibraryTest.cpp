/*
 * Checks the two ways of loading a module library: load, which returns null and fills an optional
 * message, and loadOrThrow, which throws a HostError with the same text.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "HostError.h"

namespace {

using harness::ModuleLibrary;

TEST(ModuleLibrary, LoadsALibraryAndFindsItsMain)
{
    std::string error = "untouched";
    auto library = ModuleLibrary::load(FIXTURE_MODULE, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(library->mainEntry(), nullptr);
    EXPECT_EQ(library->path(), FIXTURE_MODULE);
}

TEST(ModuleLibrary, RefusesWhatIsNoModuleLibraryWithAMessageNamingPathAndReason)
{
    struct Case {
        std::string path;
        std::string expectedStart;
        // The reason after "cannot load" comes from the system and varies, so those cases compare
        // the start and require that some text follows it.
        bool exact;
    };
    const std::string missing = "/nonexistent-folder/no-such-module.dll";
    const Case cases[] = {
        {missing, "cannot load " + missing + ": ", false},
        {FIXTURE_NOT_A_LIBRARY, std::string("cannot load ") + FIXTURE_NOT_A_LIBRARY + ": ", false},
        {FIXTURE_NO_MAIN, std::string(FIXTURE_NO_MAIN) + " has no exported function `main`", true},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ModuleLibrary::load(c.path, &error), nullptr) << c.path;
        EXPECT_TRUE(error.starts_with(c.expectedStart)) << error;
        if (c.exact) {
            EXPECT_EQ(error, c.expectedStart);
        } else {
            EXPECT_GT(error.size(), c.expectedStart.size()) << "no reason given: " << error;
        }
        // The message pointer may be null; the refusal must then still be a null result.
        EXPECT_EQ(ModuleLibrary::load(c.path, nullptr), nullptr);
        try {
            ModuleLibrary::loadOrThrow(c.path);
            ADD_FAILURE() << "loadOrThrow accepted " << c.path;
        } catch (const harness::HostError& thrown) {
            EXPECT_EQ(thrown.what(), error);
        }
    }
}

}  // namespace
