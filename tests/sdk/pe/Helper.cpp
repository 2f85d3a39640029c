// A library of this build that a fixture imports from: not a system library.
extern "C" __declspec(dllexport) int fixtureHelper()
{
    return 0;
}
