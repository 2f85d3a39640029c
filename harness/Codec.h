// The bridge's wire format: the binary forms of a render plan and its result,
// and of a describe request and the description that answers it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "CodecWords.h"
#include "Description.h"
#include "HostError.h"
#include "Render.h"

namespace harness {

// Bounds the decoders enforce before they allocate anything, beside the render
// bounds of Render.h.
inline constexpr std::uint32_t kMaxDescribedPins = HostInstance::kMaxPins;
inline constexpr std::uint32_t kMaxDescriptionText = kMaxCodecText;

// [bridge, windbore-host] Little-endian binary forms, each starting with a magic and
// a version. decode* accepts exactly one encoded value: trailing bytes are an error.
std::vector<std::uint8_t> encodePlan(const RenderPlan& plan);
RenderPlan decodePlan(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encodeResult(const RenderResult& result);
RenderResult decodeResult(std::span<const std::uint8_t> bytes);

// The describe request carries nothing but its header; the bridge answers it
// with the library's description.
std::vector<std::uint8_t> encodeDescribeRequest();
void decodeDescribeRequest(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encodeDescription(const LibraryDescription& description);
LibraryDescription decodeDescription(std::span<const std::uint8_t> bytes);

// What a request to the bridge asks for, read from its magic; throws CodecError
// for bytes that are none of them. A song (tools/song/SongPlan.h) is played by the
// instrument core over the module, as windbore-host plays a MIDI file natively.
enum class BridgeRequest { Render, Describe, PlaySong };
BridgeRequest bridgeRequestOf(std::span<const std::uint8_t> bytes);

}  // namespace harness
