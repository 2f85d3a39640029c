// The voice's vocabulary, shared by every host: its pins (ids, names, directions,
// data types, default texts), its input streams and settings, the units of its
// streams, and the names and frequencies of keys. Header only: a host includes it
// without linking the voice.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SeOpcodes.h"

namespace voice {

// Pin ids, as the voice describes them.
enum class Pin : std::int32_t {
    AirIn = 0,
    Modulation1 = 1,
    Modulation2 = 2,
    LpCutoff = 3,
    Output = 4,
    HpCutoff = 5,
    PitchCorrection = 6,
    FeedbackLevel = 7,
};
inline constexpr std::int32_t kPinCount = 8;

struct PinEntry {
    const char* name;
    std::int32_t direction;
    std::int32_t datatype;
    const char* defaultText;  // null: the voice leaves the field as the host had it
};

// By pin id.
inline constexpr std::array<PinEntry, kPinCount> kPins = {{
    {"Air In", se::kDirectionInput, se::kDatatypeStream, "0"},
    {"Modulation 1", se::kDirectionInput, se::kDatatypeStream, "1"},
    {"Modulation 2", se::kDirectionInput, se::kDatatypeStream, "1"},
    {"LP Cutoff", se::kDirectionInput, se::kDatatypeStream, "0"},
    {"Output", se::kDirectionOutput, se::kDatatypeStream, nullptr},
    {"HP Cutoff (Hz)", se::kDirectionSetting, se::kDatatypeWord32, "3.5"},
    {"Pitch Correction", se::kDirectionSetting, se::kDatatypeWord32, "0.000125"},
    {"Feedback Level", se::kDirectionSetting, se::kDatatypeWord32, "0.5"},
}};

constexpr std::int32_t id(Pin pin) { return static_cast<std::int32_t>(pin); }
constexpr const char* name(Pin pin) { return kPins[static_cast<std::size_t>(pin)].name; }

// The four input streams a player fills, in this order everywhere.
enum class Stream : std::uint8_t { AirIn, Modulation1, Modulation2, LpCutoff };
inline constexpr std::size_t kStreamCount = 4;
inline constexpr std::array<Stream, kStreamCount> kStreams = {Stream::AirIn, Stream::Modulation1, Stream::Modulation2,
                                                              Stream::LpCutoff};
constexpr Pin pinOf(Stream stream) { return static_cast<Pin>(static_cast<std::int32_t>(stream)); }
constexpr const char* name(Stream stream) { return name(pinOf(stream)); }

// The three settings, changed by value events.
enum class Setting : std::uint8_t { HpCutoff, PitchCorrection, FeedbackLevel };
inline constexpr std::size_t kSettingCount = 3;
inline constexpr std::array<Setting, kSettingCount> kSettings = {Setting::HpCutoff, Setting::PitchCorrection,
                                                                 Setting::FeedbackLevel};
constexpr Pin pinOf(Setting setting) { return static_cast<Pin>(id(Pin::HpCutoff) + static_cast<std::int32_t>(setting)); }
constexpr const char* name(Setting setting) { return name(pinOf(setting)); }
constexpr std::size_t index(Stream stream) { return static_cast<std::size_t>(stream); }
constexpr std::size_t index(Setting setting) { return static_cast<std::size_t>(setting); }

inline std::optional<Setting> settingNamed(std::string_view text)
{
    for (const Setting setting : kSettings) {
        if (text == name(setting)) {
            return setting;
        }
    }
    return std::nullopt;
}

inline std::optional<Stream> streamNamed(std::string_view text)
{
    for (const Stream stream : kStreams) {
        if (text == name(stream)) {
            return stream;
        }
    }
    return std::nullopt;
}

// What a freshly made voice holds: its described default texts, except "HP Cutoff
// (Hz)", which holds 3.4375 although it is described as "3.5".
inline constexpr std::array<float, kSettingCount> kHeldAtConstruction = {3.4375f, 0.000125f, 0.5f};
// The values a player starts from: the described defaults. A player sends each one
// that differs from what the voice holds before its first frame.
inline constexpr std::array<float, kSettingCount> kPlayerDefaults = {3.5f, 0.000125f, 0.5f};
constexpr float playerDefault(Setting setting) { return kPlayerDefaults[index(setting)]; }

// The environment variable that makes an instance opened while it is set (to
// any value but "" and "0") run the reference loop, which defines the frames,
// in place of the fast one: for the tests and benchmarks that compare the two.
inline constexpr char kReferenceLoopSwitch[] = "WINDBORE_REFERENCE_LOOP";
// The same for the fast loop on its x87 kernels only, never the SSE2 scalar
// one: for the benchmarks that time the kernels side by side.
inline constexpr char kX87KernelSwitch[] = "WINDBORE_X87_KERNEL";
// The same for the fast loop's locating pass in its SSE2 form, two frames at a
// time, as on a CPU without AVX: for the tests that hold that form to the
// reference loop on any CPU, and the benchmarks that time the two forms.
inline constexpr char kPairedLocateSwitch[] = "WINDBORE_PAIRED_LOCATE";

// Units. "Air In", "Modulation 1" and "Modulation 2" samples are scaled by 10: the
// modulations are delay times in tens of seconds; "LP Cutoff" samples are
// hertz / 10000.
inline constexpr double kStreamScale = 10.0;
inline constexpr double kCutoffScale = 10000.0;
constexpr double delaySeconds(double modulation) { return modulation * kStreamScale; }
constexpr double modulationFor(double seconds) { return seconds / kStreamScale; }
constexpr double lpCutoffHz(double stream) { return stream * kCutoffScale; }
constexpr double lpCutoffStream(double hertz) { return hertz / kCutoffScale; }
// The "LP Cutoff" a player holds until told otherwise: 3 kHz (the pin's own
// default of 0 closes the filter and silences the voice).
inline constexpr double kPlayerLpCutoff = 0.3;

// Keys: MIDI note numbers, 69 is A4 at 440 Hz, 60 is C4; equal temperament.
inline constexpr double kReferenceHz = 440.0;
inline constexpr int kReferenceKey = 69;
inline double keyFrequency(int key)
{
    return kReferenceHz * std::exp2((key - kReferenceKey) / 12.0);
}
// With sharps: 61 is "C#4", 0 is "C-1".
inline std::string keyName(int key)
{
    static constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int octave = (key >= 0 ? key : key - 11) / 12;  // floor
    return kNames[key - 12 * octave] + std::to_string(octave - 1);
}

}  // namespace voice
