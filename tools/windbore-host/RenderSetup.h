// From a patch and a module's description to the harness's render plan: pin
// names resolved, signals sampled, notes and MIDI songs played through the
// performer, settings timed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KeyTable.h"

#include "MidiFile.h"
#include "ModuleInfo.h"
#include "Patch.h"
#include "Render.h"

namespace windbore_host {

// Throws PatchError, starting with the patch's origin when it has one, when the patch
// names a pin the module lacks, plays a note outside the tuned range, or asks for more
// than the harness renders. A module's "LP Cutoff" not given in the patch holds
// voice::kPlayerLpCutoff; other streams not given are silent. Notes given neither a
// breath nor "Air In" play at performer::kDefaultBreath; a breath outside 0 to 1 throws.
// With a MIDI song, the song plays "Air In", the two delay streams and, unless the
// patch gives it, "LP Cutoff"; the patch supplies the rate, the block size, the
// settings and the other streams. A note outside the tuned range throws MidiError:
// the range at the rate for the module alone, at the voice's rate (a multiple of the
// rate, Decimator.h) for a song the instrument core plays. With Player::Instrument
// and no song, the patch's notes are checked at the voice's rate and no stream is
// made for them: the instrument core plays them (SongRender.h).
enum class Player { Module, Instrument };
harness::RenderPlan buildPlan(const Patch& patch, const ModuleInfo& module, const MidiSong* song = nullptr,
                              Player player = Player::Module);

// Why a render of `seconds` at `sampleRate` cannot be made (no frame at all, or more
// frames than one render holds, with the longest that fits), or empty when it can.
std::string frameCountFault(double seconds, double sampleRate);

// The keys' pitches of the patch's "scl" and "kbm", or nothing when it names neither.
// Throws PatchError naming the file and line of a malformed one.
std::optional<performer::KeyTable> patchKeyTable(const Patch& patch);

// What the render will do that the patch may not mean, one sentence each: an audio
// file of a stream that ends before the render does.
std::vector<std::string> streamWarnings(const Patch& patch);

// The module's output streams in pin order, the channels of the written file.
std::vector<std::vector<float>> outputChannels(const harness::RenderResult& result);

// The patch's breath at each of `frames` frames, 0 to 1: its own, the default for notes
// given neither a breath nor "Air In", or else silence. Throws PatchError for a level
// written outside 0 to 1.
std::vector<float> patchBreath(const Patch& patch, std::uint32_t frames);

// True for a patch whose notes the instrument core plays: notes, and no "Air In"
// stream (a patch that blows the voice's pressure itself plays the module alone).
bool playsNotesThroughInstrument(const Patch& patch);

// A patch's breath (its own, or the default for notes given no breath and no "Air In")
// sets the loudness the voice alone hardly moves: each sample of `channels` times
// performer::loudnessForLevel of the breath there, and the patch's output gain. A patch
// without a breath (a raw render of the module) is left as it is.
void applyBreathLoudness(const Patch& patch, std::vector<std::vector<float>>& channels);

}  // namespace windbore_host
