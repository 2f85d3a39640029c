// A MIDI song played by the instrument core over the module, as the plug-ins play it:
// the same events at the same frames give the same bits here and in every plug-in
// host. A native library plays in this process; a Windows DLL in its own, under
// wine, through windbore-bridge.exe (tools/song/SongPlan.h carries the song there).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MidiFile.h"
#include "ModuleInfo.h"
#include "ModuleTarget.h"
#include "Patch.h"
#include "Render.h"

namespace windbore_host {

// Plays `song`, or without one the patch's notes and breath (a legato line of keys at
// velocity 127, the breath as the breath controller at full resolution), with the patch's controls and settings at their frames over
// plan.frames frames, in blocks of plan.blockSize, lined up (a note sounds at its
// time; see song::playSong); the patch's "LP Cutoff" stream, when the plan holds one
// the song does not play, replaces the instrument's. Answers "Output" by its pin id.
// Throws instrument errors when the library is not the voice or the rate is not
// played, HostError when the DLL's bridge fails. A note bent past an end of the
// range plays at that end; on a native library `warnings` gains a line naming the
// time and the note (the bridge answers the sound alone).
harness::RenderResult playSong(const ModuleTarget& target, const Patch& patch, const MidiSong* song,
                               const harness::RenderPlan& plan, const ModuleInfo& module,
                               const std::function<void(std::uint32_t framesDone)>& onBlock,
                               std::vector<std::string>& warnings);

}  // namespace windbore_host
