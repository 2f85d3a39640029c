/*
 * Runs a battery of checks on a loaded module library and turns their outcomes into text lines and
 * an exit status. validateModule loads the library, passes one shared context to each selected
 * check through runCheck, prints the verdict and keeps the tally. The remaining functions declare
 * and parse the command line that fills ValidateOptions, which validateModule then only reads.
 */
#include "Validate.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <ostream>

#include "Check.h"
#include "ModuleLibrary.h"

namespace validate {

namespace {

const char* verdictText(Verdict verdict)
{
    return verdict == Verdict::Pass ? "PASS" : verdict == Verdict::Warn ? "WARN" : "FAIL";
}

// Turns exceptions into Fail outcomes, so a check that throws costs its own line and the battery
// goes on. A CheckFailure gives its message bare; other exceptions are marked as unexpected.
Outcome runCheck(const Check& check, CheckContext& context)
{
    try {
        return check.run(context);
    } catch (const CheckFailure& failure) {
        return {Verdict::Fail, failure.what()};
    } catch (const std::exception& error) {
        return {Verdict::Fail, std::string("unexpected error: ") + error.what()};
    } catch (...) {
        return {Verdict::Fail, "unexpected error"};
    }
}

}  // namespace

int validateModule(const ValidateOptions& options, std::ostream& out)
{
    std::string error;
    const std::unique_ptr<harness::ModuleLibrary> library = harness::ModuleLibrary::load(options.modulePath, &error);
    if (!library) {
        out << "FAIL load: " << error << '\n';
        return 2;
    }
    // `library` is declared before the context, so it is still loaded when the context is
    // destroyed.
    CheckContext context{*library, options.seed};
    int passed = 0;
    int failed = 0;
    int warned = 0;
    for (const Check& check : battery()) {
        // rfind limited to position 0 is a prefix test: "ab" keeps "abc" and drops "cab". An empty
        // `only` matches at 0 and keeps every check.
        if (std::string(check.name).rfind(options.only, 0) != 0) {
            continue;
        }
        const Outcome outcome = runCheck(check, context);
        out << verdictText(outcome.verdict) << ' ' << check.name;
        if (!outcome.detail.empty()) {
            out << ": " << outcome.detail;
        }
        if (outcome.verdict != Verdict::Pass) {
            out << " (replay: --seed " << options.seed << " --only " << check.name << ')';
        }
        // std::endl flushes, so the finished lines are already out if a later check brings the
        // process down.
        out << std::endl;
        (outcome.verdict == Verdict::Pass ? passed : outcome.verdict == Verdict::Warn ? warned : failed) += 1;
    }
    out << passed << " passed, " << failed << " failed, " << warned << " warned" << std::endl;
    // Warnings are counted but leave the status at 0.
    return failed == 0 ? 0 : 1;
}

void addSeedOption(CLI::App& app, std::uint64_t& seed, const std::string& description)
{
    // Digits only: a plain conversion would take "-3" as a huge seed.
    const CLI::Validator digits(
        [](const std::string& text) {
            // CLI11 takes an empty string from a validator as acceptance and any other as the
            // error text.
            const bool valid = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            return valid ? std::string() : "a seed is a non-negative integer, not \"" + text + "\"";
        },
        "UINT");
    app.add_option("--seed", seed, description)->check(digits);
}

// CLI11 keeps references to the fields and writes them during the parse, so `options` must live
// until then.
void addValidateOptions(CLI::App& app, ValidateOptions& options)
{
    // Under wine a module's path may be a Linux one: a leading '/' is no option.
    app.allow_windows_style_options(false);
    app.add_option("MODULE", options.modulePath, "Module library (.so natively, or a Windows .dll)")->required();
    addSeedOption(app, options.seed, "Seed of every random choice; a failure prints the one to replay");
    app.add_option("--only", options.only, "Run only the checks whose name starts with this");
}

bool parseArguments(int argc, char** argv, ValidateOptions& options, std::string* error)
{
    CLI::App app{"windbore-validate: the validation battery on a module library"};
    addValidateOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        *error = failure.what();
        return false;
    }
    return true;
}

}  // namespace validate
