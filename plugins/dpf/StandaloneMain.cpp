// windbore, the instrument as a JACK program: its options, then its JACK client
// (JackStandalone.h), which plays until SIGINT or SIGTERM.
#include <cstdio>
#include <cstring>

#include "JackStandalone.h"

namespace {

// Printed with fputs, so a percent sign in it would need no escaping. The client and port names
// are written out by hand here and must keep matching what JackStandalone.cpp opens and registers.
constexpr const char* kUsage =
    "usage: windbore [--help | --version]\n"
    "\n"
    "Plays Windbore, a physical model of a blown pipe, from MIDI on a running JACK\n"
    "server, until interrupted (Ctrl-C). It joins JACK as the client \"Windbore\" with\n"
    "two ports:\n"
    "  Windbore:events-in     MIDI in: notes, pitch bend and controllers, any channel\n"
    "  Windbore:audio_out_1   the sound, mono\n"
    "Connect them in a patchbay (QjackCtl, Carla) or with jack_connect, for example:\n"
    "  jack_connect Windbore:audio_out_1 system:playback_1\n"
    "The controls start at their defaults; controllers move them: CC1 vibrato,\n"
    "CC2 and CC11 breath, CC64 hold, CC71 feedback level, CC74 LP cutoff, CC75 HP cutoff.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char* argv[])
{
    // Every path through the body returns, so only the first argument is judged: "--version
    // --bogus" prints the version and exits with 0. With no arguments the loop is skipped and the
    // instrument plays.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("windbore %s\n", WINDBORE_VERSION);
            return 0;
        }
        std::fprintf(stderr, "windbore: unknown option '%s' (windbore --help lists the options)\n", argv[i]);
        // 2 marks a bad command line, apart from the 1 returned when JACK ends or prevents
        // playing.
        return 2;
    }
    // Blocks here for the whole performance; the outcome then becomes the exit status.
    switch (windbore_plugin::playOnJack()) {
    case windbore_plugin::JackOutcome::stopped:
        return 0;
    // Also the outcome when a client was opened but a port could not be registered or the client
    // not activated.
    case windbore_plugin::JackOutcome::noServer:
        std::fputs("windbore: no JACK server to play on. Start one (QjackCtl, or jackd in a terminal,\n"
                   "for example: jackd -d alsa), then start windbore again.\n",
                   stderr);
        return 1;
    case windbore_plugin::JackOutcome::serverGone:
        std::fputs("windbore: the JACK server stopped.\n", stderr);
        return 1;
    }
    // Reached only by a value outside the three enumerators, and counts as failure.
    return 1;
}
