// A library that loads but exports no `main`: the harness must refuse it.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int notMain()
#else
extern "C" __attribute__((visibility("default"))) int notMain()
#endif
{
    return 7;
}
