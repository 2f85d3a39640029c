// DPF's plug-in core, its utilities and its JACK loader (which finds the JACK
// library when the program starts), without DPF's own JACK program: the
// standalone's client is JackStandalone.cpp.
#include "src/DistrhoPlugin.cpp"
#define DISTRHO_IS_STANDALONE 1
#include "src/DistrhoUtils.cpp"
#include "src/jackbridge/JackBridge.cpp"
