// A MIDI song played by the instrument core over a module library loaded in this
// process, as the plug-ins play it: the same events at the same frames give the
// same bits here and in every plug-in host.
#pragma once

#include <cstdint>
#include <functional>

#include "MidiFile.h"
#include "ModuleInfo.h"
#include "ModuleLibrary.h"
#include "Patch.h"
#include "Render.h"

namespace windbore_host {

// Plays `song` with the patch's settings at their frames over plan.frames frames, in
// blocks of plan.blockSize, lined up: the instrument's latency() taken out, so a note
// sounds at its time (a plug-in's sound is that many frames later, which its host
// compensates); the patch's "LP Cutoff" stream, when the plan holds one
// the song does not play, replaces the instrument's. Answers "Output" by its pin id.
// Throws instrument errors when the library is not the voice or the rate is not played.
harness::RenderResult playSong(const harness::ModuleLibrary& library, const Patch& patch, const MidiSong& song,
                               const harness::RenderPlan& plan, const ModuleInfo& module,
                               const std::function<void(std::uint32_t framesDone)>& onBlock);

}  // namespace windbore_host
