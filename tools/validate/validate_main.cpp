// windbore-validate MODULE [--seed N] [--only PREFIX]: the battery in a process
// of the module's own platform. The Linux build validates a .dll by running the
// Windows build of this program under wine.
#include <iostream>

#include "Validate.h"
#if !defined(_WIN32)
#include "WineValidation.h"
#endif

int main(int argc, char** argv)
{
    validate::ValidateOptions options;
    std::string error;
    if (!validate::parseArguments(argc, argv, options, &error)) {
        std::cerr << "windbore-validate: " << error << "\nusage: windbore-validate MODULE [--seed N] [--only PREFIX]\n";
        return 2;
    }
#if defined(_WIN32)
    return validate::validateModule(options, std::cout);
#else
    return validate::validateAnyModule(options, std::cout);
#endif
}
