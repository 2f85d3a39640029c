// The bridge's wire format: the binary forms of a render plan and its result,
// and of a describe request and the description that answers it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Description.h"
#include "HostError.h"
#include "Render.h"

namespace harness {

// Thrown by the decoders for malformed, truncated or oversized input.
struct CodecError : HostError {
    using HostError::HostError;
};

// Bounds the decoders enforce before they allocate anything, beside the render
// bounds of Render.h.
inline constexpr std::uint32_t kMaxDescribedPins = HostInstance::kMaxPins;
inline constexpr std::uint32_t kMaxDescriptionText = 1u << 16;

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
// for bytes that are neither a render plan nor a describe request.
enum class BridgeRequest { Render, Describe };
BridgeRequest bridgeRequestOf(std::span<const std::uint8_t> bytes);

}  // namespace harness
