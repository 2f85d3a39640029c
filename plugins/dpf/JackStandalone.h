// The instrument as a JACK client: the plug-in class on a running JACK server,
// MIDI in on "events-in", its sound out on "audio_out_1", until SIGINT or SIGTERM.
#pragma once

namespace windbore_plugin {

enum class JackOutcome {
    stopped,     // by SIGINT or SIGTERM, the client closed cleanly
    noServer,    // no JACK server (or no JACK library) to play on
    serverGone,  // the server stopped under the client
};

// [main thread] Plays until stopped; never returns while JACK may still call the plug-in.
JackOutcome playOnJack();

}  // namespace windbore_plugin
