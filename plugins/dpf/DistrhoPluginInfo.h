// What DPF builds of the instrument: a mono synth with MIDI in, no audio in, no
// editor, its controls as parameters and the LV2 presets as programs.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Windbore"
#define DISTRHO_PLUGIN_NAME "Windbore"
// DPF wants a URI even when no LV2 is built from it; the LV2 is hand-written (lv2/).
#define DISTRHO_PLUGIN_URI "urn:windbore:dpf"
#define DISTRHO_PLUGIN_CLAP_ID "org.windbore.voice"

#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 1
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
// DPF's CLAP saves and restores the parameters only with its state extension on.
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
// The decimator's delay, reported to hosts (see LatencyReport.h for the CLAP hosts without the extension).
#define DISTRHO_PLUGIN_WANT_LATENCY 1

#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Mono"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "mono"
