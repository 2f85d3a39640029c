// The validator against the voice with one deliberate fault each: the check made
// for that fault fails, and the same check passes on the voice itself.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Validate.h"

namespace {

// Pairs a library holding one fault with the check that has to catch it. The check's name serves
// both as the filter for the run and as text sought in the report, so it must match the
// validator's spelling exactly.
struct Case {
    const char* library;
    const char* check;
};

// Returns the report as text and writes the validator's result through status, which must not be
// null.
std::string run(const std::string& library, const std::string& check, int* status)
{
    validate::ValidateOptions options;
    options.modulePath = library;
    options.only = check;
    // The tests look for this number in the report's "--seed 7" text, so change both together.
    options.seed = 7;
    std::ostringstream out;
    *status = validate::validateModule(options, out);
    return out.str();
}

class FaultCaught : public testing::TestWithParam<Case> {};

TEST_P(FaultCaught, CheckFailsOnTheFaultAndPassesOnTheVoice)
{
    const Case& c = GetParam();
    int status = 0;
    const std::string faulty = run(c.library, c.check, &status);
    // 1 means a check failed; a library that cannot be loaded gives 2, so a missing fixture does
    // not pass for a caught fault.
    EXPECT_EQ(status, 1) << faulty;
    EXPECT_NE(faulty.find(std::string("FAIL ") + c.check), std::string::npos) << faulty;
    EXPECT_NE(faulty.find("--seed 7 --only " + std::string(c.check)), std::string::npos) << faulty;

    // The same check on the voice itself guards against one that fails whatever it is given.
    const std::string sound = run(WINDBORE_LIBRARY, c.check, &status);
    EXPECT_EQ(status, 0) << sound;
    EXPECT_NE(sound.find(std::string("PASS ") + c.check), std::string::npos) << sound;
    // A warning on the voice is refused too, even if the status is 0.
    EXPECT_NE(sound.find("1 passed, 0 failed, 0 warned"), std::string::npos) << sound;
}

// The shared fault appears twice because its state outlives an instance: the first block gets 0
// added, the next about 0.001, whichever instance renders it. That upsets both independence and
// repeatability.
INSTANTIATE_TEST_SUITE_P(Faults, FaultCaught,
                         testing::Values(Case{FAULT_OVERRUN_LIBRARY, "blocks.sizes-and-offsets"},
                                         Case{FAULT_CONTROL_WORD_LIBRARY, "fpu.control-words"},
                                         Case{FAULT_CLOCK_LIBRARY, "blocks.invalid-frame-counts"},
                                         Case{FAULT_SHARED_LIBRARY, "identity.independent-instances"},
                                         Case{FAULT_SHARED_LIBRARY, "repro.same-bits"}));

#if !defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the leak checker, not resident memory, judges leaks.
INSTANTIATE_TEST_SUITE_P(Leak, FaultCaught, testing::Values(Case{FAULT_LEAK_LIBRARY, "lifecycle.opened"}));
#endif

TEST(Validator, MissingLibraryIsAFailureOfItsOwn)
{
    int status = 0;
    const std::string out = run("no-such-module-library", "", &status);
    EXPECT_EQ(status, 2);
    // rfind from position 0 can match only at the start, so the load failure must open the report.
    EXPECT_EQ(out.rfind("FAIL load: ", 0), 0u) << out;
}

TEST(Validator, ArgumentsAreParsedOrRefused)
{
    struct Arguments {
        std::vector<std::string> words;
        bool accepted;
        std::uint64_t seed;
    };
    // A lone path expects seed 1, the default; 18446744073709551615 is the largest 64-bit value.
    // Seeds in refused rows are not compared.
    const Arguments table[] = {
        {{"m.so"}, true, 1},
        {{"m.so", "--seed", "42"}, true, 42},
        {{"--seed", "18446744073709551615", "m.so"}, true, 18446744073709551615ull},
        {{"m.so", "--seed", "-3"}, false, 0},
        {{"m.so", "--seed", "12x"}, false, 0},
        {{"m.so", "--seed"}, false, 0},
        {{"m.so", "other.so"}, false, 0},
        {{"m.so", "--frobnicate"}, false, 0},
        {{}, false, 0},
    };
    for (const Arguments& a : table) {
        std::vector<std::string> words = {"windbore-validate"};
        words.insert(words.end(), a.words.begin(), a.words.end());
        // These pointers refer to the strings' own buffers, so words must be complete before they
        // are taken and outlive the parse.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        validate::ValidateOptions options;
        std::string error;
        const bool accepted = validate::parseArguments(static_cast<int>(argv.size()), argv.data(), options, &error);
        EXPECT_EQ(accepted, a.accepted) << words.size() << " words, error: " << error;
        if (accepted) {
            EXPECT_EQ(options.seed, a.seed);
            EXPECT_EQ(options.modulePath, "m.so");
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
