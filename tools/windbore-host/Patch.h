// A patch: what to render, in the user's terms. Streams and settings are named as
// the module names its pins; notes are pitches that the tuning rule turns into
// the two delay-time streams.
//
// {
//   "sampleRate": 44100, "blockSize": 512, "duration": 4.0,
//   "streams": { "Air In": <signal>, "LP Cutoff": 0.3 },
//   "notes": [ { "time": 0.0, "pitch": "A4" }, { "frame": 44100, "pitch": 523.25 } ],
//       a note may also carry "vibrato": {"rate": Hz, "depth": cents, "delay": s},
//       "glide": seconds from the previous note's pitch, "bend": [[seconds, cents], ...]
//   "breath": <signal> (0..1, instead of an "Air In" stream),
//   "settings": [ { "time": 1.0, "name": "Feedback Level", "value": 0.45 } ],
//   "controls": { "breathSource": "channel pressure", "reference": 415, "portamento": 1,
//                 "breathCurve": 0.5 or [[in, out], ...] },   (the performer's controls, by key)
//   "scl": "scale.scl", "kbm": "keys.kbm"   (tuning files, relative to the patch's folder)
// }
// <signal>: a number, or an object with exactly one of
//   "constant": v | "envelope": [[seconds, v], ...] | "sine": {"frequency", "amplitude", "offset", "phase"}
//   | "noise": {"amplitude", "seed"} | "sum": [<signal>, ...] | "product": [<signal>, ...]
//   | "file": {"path", "channel", "gain"}   (path relative to the patch's folder)
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Performer.h"
#include "Signal.h"

namespace windbore_host {

// A patch that cannot be read or does not fit the module: the message names the
// place (key path, or line and column) and what is wrong.
struct PatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A moment of a patch, as the user wrote it.
struct PatchTime {
    std::optional<double> seconds;
    std::optional<std::uint32_t> frame;
    std::uint32_t frameAt(double sampleRate) const;  // nearest frame for seconds
};

struct PatchNote {
    PatchTime at;
    double frequency;
    std::string written;  // as in the patch, for messages
    performer::NoteExpression expression;  // vibrato, glide, bend
};

struct PatchSetting {
    PatchTime at;
    std::string name;
    float value;
};

struct PatchControl {
    performer::Control control;
    double value;
};

struct Patch {
    double sampleRate = 44100.0;
    std::int32_t blockSize = 512;
    double duration = 4.0;  // seconds
    std::vector<std::pair<std::string, Signal>> streams;  // in patch order
    std::optional<Signal> breath;  // 0..1, played as "Air In" across the voice's sounding band
    std::vector<PatchNote> notes;
    std::vector<PatchSetting> settings;
    std::vector<PatchControl> controls;             // in patch order
    std::vector<performer::CurvePoint> breathCurve;  // empty: the shape control's
    std::optional<std::string> scl, kbm;            // paths as resolved
    std::string description;
    std::string origin;  // the file, "standard input", or empty: names the patch in messages

    std::uint32_t frames() const;
};

// Limits that keep a render meaningful and bounded.
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 192000.0;
inline constexpr std::int32_t kMaxBlockSize = 65536;
inline constexpr double kMaxDuration = 300.0;

// Parses and checks the JSON text. `baseFolder` resolves relative audio-file paths.
// Throws PatchError.
Patch parsePatch(const std::string& text, const std::string& baseFolder);
// Reads a patch file, or standard input for "-"; every message starts with the patch's origin.
Patch readPatchFile(const std::string& path);

// The built-in phrase (also shipped as patches/default.json).
const std::string& defaultPatchText();

}  // namespace windbore_host
