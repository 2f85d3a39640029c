#include "Validate.h"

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
    CheckContext context{*library, options.seed};
    int passed = 0;
    int failed = 0;
    int warned = 0;
    for (const Check& check : battery()) {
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
        out << std::endl;
        (outcome.verdict == Verdict::Pass ? passed : outcome.verdict == Verdict::Warn ? warned : failed) += 1;
    }
    out << passed << " passed, " << failed << " failed, " << warned << " warned" << std::endl;
    return failed == 0 ? 0 : 1;
}

bool parseArguments(int argc, char** argv, ValidateOptions& options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--seed" || argument == "--only") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "--only") {
                options.only = value;
                continue;
            }
            // Digits only: stoull alone would take "-3" as a huge seed.
            const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            try {
                if (!digits) {
                    throw std::invalid_argument(value);
                }
                options.seed = std::stoull(value);
            } catch (const std::exception&) {
                *error = "--seed needs a non-negative integer, not \"" + value + "\"";
                return false;
            }
        } else if (argument.rfind("--", 0) == 0 || !options.modulePath.empty()) {
            *error = "unexpected argument \"" + argument + "\"";
            return false;
        } else {
            options.modulePath = argument;
        }
    }
    if (options.modulePath.empty()) {
        *error = "no module library given";
        return false;
    }
    return true;
}

}  // namespace validate
