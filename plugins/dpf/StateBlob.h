// A plug-in state as DPF writes it, checked whole before DPF reads any of it. DPF
// reads a state as it arrives and applies each value as it comes: a state cut short,
// or one that says something DPF does not expect, would be partly applied, and a
// value given as NaN or infinity would reach the instrument (and, in the VST3, be
// shown to the host as it was written). The formats' fronts (ClapFront.cpp,
// Vst3Front.cpp) give DPF only a state this finds whole; any other is refused and
// nothing changes.
//
// The layout: strings each ending in a zero byte, then the terminator byte 0xFE
// (what follows it is not DPF's):
//   [__dpf_program__ N]
//   [__dpf_state_begin__ (key value)* __dpf_state_end__]
//   [__dpf_parameters_begin__ (symbol value)* __dpf_parameters_end__]
// where N is a whole number and each parameter's value a finite number. A state
// from a later version may name keys and symbols this one lacks.
#pragma once

#include <cstddef>
#include <span>

namespace windbore_plugin {

inline constexpr char kStateEnd = '\xfe';

// The length of the whole state up to and with its terminator, or 0 when `bytes`
// hold no whole state of that layout.
std::size_t wholeStateLength(std::span<const char> bytes);

}  // namespace windbore_plugin
