// Test program main: the first argument is the probe library's path.
#include <cstdio>

#include <gtest/gtest.h>

#include "ProbeHost.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <probe library>\n", argv[0]);
        return 2;
    }
    sdktest::loadProbeLibrary(argv[1]);
    return RUN_ALL_TESTS();
}
