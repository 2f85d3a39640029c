/*
 * Turns the JSON text of a patch into a Patch, refusing the first fault found with its place, such
 * as patch.notes[2].pitch for the third note. readPatchFile gets the text from a file or standard
 * input and gives it to parsePatch with the folder that relative paths start from. parsePatch
 * wraps the parsed tree in a Reader, and the read functions step down through child Readers whose
 * place grows by one key or index. Audio files are read during parsing, while the scl and kbm
 * entries are kept as paths.
 */
#include "Patch.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "AudioFile.h"
#include "Tuning.h"

namespace windbore_host {

using Json = nlohmann::ordered_json;

// An explicit frame is returned as it is, whatever the sample rate. Otherwise seconds must be set,
// which readTime ensures by filling exactly one of the two. At 44100 Hz, 0.01 seconds is frame
// 441.
std::uint32_t PatchTime::frameAt(double sampleRate) const
{
    if (frame) {
        return *frame;
    }
    const double f = std::round(*seconds * sampleRate);
    // Converting a double beyond the range of uint32_t is undefined, so a late time is held at the
    // largest frame number instead.
    return f >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f);
}

// Rounds to the nearest frame, so a product that lands just under a whole number does not lose a
// frame: 1.5 seconds at 44100 Hz is 66150.
std::uint32_t Patch::frames() const
{
    return static_cast<std::uint32_t>(std::llround(duration * sampleRate));
}

namespace {

std::string quotedList(std::initializer_list<const char*> names)
{
    std::string out;
    for (const char* name : names) {
        out += (out.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    }
    return out;
}

// The JSON text of a value for use in a message. Anything over 60 bytes is cut to 57 plus three
// dots, so a large array cannot flood the message.
std::string shown(const Json& value)
{
    std::string text = value.dump();
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

// Reads one JSON value at a named place of the patch; every message starts with that place.
class Reader {
public:
    // The node and the folder are held by reference, so both must outlive the Reader and all
    // Readers made from it; only the place is its own copy.
    Reader(const Json& value, std::string where, const std::string& folder)
        : node(value), place(std::move(where)), baseFolder(folder)
    {
    }

    [[noreturn]] void fail(const std::string& what) const { throw PatchError(place + ": " + what); }

    // The library's at() throws its own exception for an absent key, not a PatchError, so callers
    // test an optional or required key with has() first.
    Reader at(const std::string& key) const { return {node.at(key), place + "." + key, baseFolder}; }
    // A key that is a pin's name, quoted as the messages after parsing quote it.
    Reader atName(const std::string& key) const { return {node.at(key), place + ".\"" + key + "\"", baseFolder}; }
    Reader at(std::size_t i) const { return {node.at(i), place + "[" + std::to_string(i) + "]", baseFolder}; }
    const Json& json() const { return node; }
    const std::string& base() const { return baseFolder; }
    // False also when the node is not an object, so a shape check has to come from requireObject.
    bool has(const char* key) const { return node.contains(key); }

    // Refuses unknown keys so that a misspelt one is reported rather than silently ignored. It
    // does not demand that any listed key is present; callers test for the ones they need.
    void requireObject(std::initializer_list<const char*> keys) const
    {
        if (!node.is_object()) {
            fail("must be an object, got " + shown(node));
        }
        for (const auto& item : node.items()) {
            bool known = false;
            for (const char* key : keys) {
                known = known || item.key() == key;
            }
            if (!known) {
                fail("unknown key \"" + item.key() + "\"; valid keys are " + quotedList(keys));
            }
        }
    }

    double number(double lo, double hi) const
    {
        if (!node.is_number()) {
            fail("must be a number, got " + shown(node));
        }
        const double v = node.get<double>();
        // The finite test is needed beside the range: NaN compares false with both limits and
        // would pass them.
        if (!std::isfinite(v) || v < lo || v > hi) {
            std::ostringstream range;
            range << "[" << lo << ", " << hi << "]";
            fail("value " + shown(node) + " is out of range " + range.str());
        }
        return v;
    }

    // Both limits are inclusive. A number written with a fraction or exponent, such as 2.0, is
    // stored as floating point and refused as not an integer.
    std::uint64_t integer(std::uint64_t lo, std::uint64_t hi) const
    {
        // Negative integers must be caught before the unsigned read below, where -1 would wrap to
        // the largest 64-bit value and pass as a seed. They get the range message, since they are
        // integers.
        if (!node.is_number_integer() || (node.is_number_integer() && !node.is_number_unsigned() &&
                                             node.get<std::int64_t>() < 0)) {
            if (node.is_number_integer()) {
                fail("value " + shown(node) + " is out of range [" + std::to_string(lo) + ", " +
                     std::to_string(hi) + "]");
            }
            fail("must be an integer, got " + shown(node));
        }
        const std::uint64_t v = node.get<std::uint64_t>();
        if (v < lo || v > hi) {
            fail("value " + shown(node) + " is out of range [" + std::to_string(lo) + ", " + std::to_string(hi) +
                 "]");
        }
        return v;
    }

    std::string text() const
    {
        if (!node.is_string()) {
            fail("must be a text, got " + shown(node));
        }
        return node.get<std::string>();
    }

    // Returns the node itself once its type is checked, so callers can chain size() or empty()
    // onto the call and have a wrong type refused first.
    const Json& array() const
    {
        if (!node.is_array()) {
            fail("must be an array, got " + shown(node));
        }
        return node;
    }

private:
    const Json& node;
    std::string place;
    const std::string& baseFolder;
};

// Limits values to what a float can hold, so that narrowing one, as readSetting does, cannot
// overflow.
constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr double kMaxVibratoHz = 50.0;
constexpr double kMaxPitchCents = 2400.0;  // two octaves

// Declared ahead because readTerms and readSignal call each other: a sum or product can hold
// further sums and products.
Signal readSignal(const Reader& r);

std::vector<Signal> readTerms(const Reader& r)
{
    if (r.array().empty()) {
        r.fail("must list at least one signal");
    }
    std::vector<Signal> terms;
    for (std::size_t i = 0; i < r.json().size(); ++i) {
        terms.push_back(readSignal(r.at(i)));
    }
    return terms;
}

// A bare number is short for a constant: 0.5 reads the same as {"constant": 0.5}. Every other form
// is an object whose single key names the kind and whose value is that kind's body.
Signal readSignal(const Reader& r)
{
    if (r.json().is_number()) {
        return Signal::constant(r.number(-kFloatMax, kFloatMax));
    }
    static constexpr std::initializer_list<const char*> kKinds = {"constant", "envelope", "sine", "noise",
                                                                  "sum",      "product",  "file"};
    r.requireObject(kKinds);
    // requireObject has refused unknown keys, but an empty object or two valid keys would still
    // pass it. After this test begin() is valid and its key is the kind.
    if (r.json().size() != 1) {
        r.fail("a signal has exactly one of the keys " + quotedList(kKinds));
    }
    const std::string kind = r.json().begin().key();
    const Reader body = r.at(kind);
    Signal s;
    if (kind == "constant") {
        s = Signal::constant(body.number(-kFloatMax, kFloatMax));
    } else if (kind == "envelope") {
        s.kind = Signal::Kind::Envelope;
        if (body.array().empty()) {
            body.fail("must list at least one [seconds, value] point");
        }
        for (std::size_t i = 0; i < body.json().size(); ++i) {
            const Reader point = body.at(i);
            if (!point.json().is_array() || point.json().size() != 2) {
                point.fail("must be a [seconds, value] pair, got " + shown(point.json()));
            }
            const double time = point.at(std::size_t{0}).number(0.0, kMaxDuration);
            // Times may repeat but not go back: [[0, 0], [1, 0], [1, 1]] is accepted, while a last
            // point at 0.5 is refused. The points therefore end up sorted by time without a sort.
            if (!s.points.empty() && time < s.points.back().time) {
                point.fail("time " + shown(point.json()[0]) + " is before the previous point's");
            }
            s.points.push_back({time, point.at(std::size_t{1}).number(-kFloatMax, kFloatMax)});
        }
    } else if (kind == "sine") {
        s.kind = Signal::Kind::Sine;
        body.requireObject({"frequency", "amplitude", "offset", "phase"});
        if (!body.has("frequency")) {
            body.fail("needs \"frequency\"");
        }
        // The limit is half the highest sample rate a patch may have, not half of this patch's own
        // rate, which is not known to this function.
        s.frequency = body.at("frequency").number(0.0, kMaxSampleRate / 2.0);
        s.amplitude = body.has("amplitude") ? body.at("amplitude").number(-kFloatMax, kFloatMax) : 1.0;
        s.offset = body.has("offset") ? body.at("offset").number(-kFloatMax, kFloatMax) : 0.0;
        s.phase = body.has("phase") ? body.at("phase").number(-1e6, 1e6) : 0.0;
    } else if (kind == "noise") {
        s.kind = Signal::Kind::Noise;
        body.requireObject({"amplitude", "seed"});
        s.amplitude = body.has("amplitude") ? body.at("amplitude").number(-kFloatMax, kFloatMax) : 1.0;
        // Without a seed every noise gets seed 1, so two noises that should differ need seeds of
        // their own.
        s.seed = body.has("seed") ? body.at("seed").integer(0, std::numeric_limits<std::uint64_t>::max()) : 1;
    } else if (kind == "sum" || kind == "product") {
        s.kind = kind == "sum" ? Signal::Kind::Sum : Signal::Kind::Product;
        // Each term is read by readSignal again, so a term may be a bare number or any other kind.
        s.terms = readTerms(body);
    } else {
        // Only "file" is left here, because the key checks above admit no other kind.
        s.kind = Signal::Kind::Samples;
        body.requireObject({"path", "channel", "gain"});
        if (!body.has("path")) {
            body.fail("needs \"path\"");
        }
        std::filesystem::path file = body.at("path").text();
        // A relative path starts from the patch's folder. For a patch from standard input that
        // folder is empty and the path stays relative to the working directory.
        if (file.is_relative()) {
            file = std::filesystem::path(r.base()) / file;
        }
        const int channel = body.has("channel") ? static_cast<int>(body.at("channel").integer(0, 1023)) : 0;
        // The gain is stored in the same field as the amplitude of a sine or noise.
        s.amplitude = body.has("gain") ? body.at("gain").number(-kFloatMax, kFloatMax) : 1.0;
        try {
            AudioChannel audio = readAudioChannel(file.string(), channel);
            s.samples = std::move(audio.samples);
            s.samplesRate = audio.sampleRate;
            s.source = file.string();
        } catch (const AudioFileError& error) {
            // Rethrown through the Reader so that a fault in the audio file also names the place
            // in the patch that asked for it.
            body.fail(error.what());
        }
    }
    return s;
}

PatchTime readTime(const Reader& r)
{
    PatchTime t;
    // The two tests are equal when both keys are present or both are absent, and either case is
    // refused. Unknown keys are left to the caller, whose own list includes "time" and "frame".
    if (r.has("time") == r.has("frame")) {
        r.fail("needs exactly one of \"time\" (seconds) and \"frame\"");
    }
    if (r.has("time")) {
        t.seconds = r.at("time").number(0.0, kMaxDuration);
    } else {
        t.frame = static_cast<std::uint32_t>(r.at("frame").integer(0, 0xFFFFFFFFu));
    }
    return t;
}

// A note's vibrato, glide and bend envelope.
performer::NoteExpression readExpression(const Reader& r)
{
    // Parts the note does not mention keep the defaults of NoteExpression.
    performer::NoteExpression expression;
    if (r.has("vibrato")) {
        const Reader vibrato = r.at("vibrato");
        vibrato.requireObject({"rate", "depth", "delay"});
        if (!vibrato.has("rate") || !vibrato.has("depth")) {
            vibrato.fail("needs \"rate\" (hertz) and \"depth\" (cents); \"delay\" (seconds) is optional");
        }
        expression.vibrato.rateHz = vibrato.at("rate").number(0.0, kMaxVibratoHz);
        expression.vibrato.depthCents = vibrato.at("depth").number(0.0, kMaxPitchCents);
        expression.vibrato.delaySeconds = vibrato.has("delay") ? vibrato.at("delay").number(0.0, kMaxDuration) : 0.0;
    }
    if (r.has("glide")) {
        expression.glideSeconds = r.at("glide").number(0.0, kMaxDuration);
    }
    if (r.has("bend")) {
        const Reader bend = r.at("bend");
        // The count is checked before the loop because points are stored by index up to
        // kMaxBendPoints. An empty list is refused; a note without a bend leaves the key out.
        if (bend.array().empty() || bend.json().size() > performer::kMaxBendPoints) {
            bend.fail("must list 1 to " + std::to_string(performer::kMaxBendPoints) + " [seconds, cents] points");
        }
        for (std::size_t i = 0; i < bend.json().size(); ++i) {
            const Reader point = bend.at(i);
            if (!point.json().is_array() || point.json().size() != 2) {
                point.fail("must be a [seconds, cents] pair, got " + shown(point.json()));
            }
            const double time = point.at(std::size_t{0}).number(0.0, kMaxDuration);
            // As in an envelope, equal times are allowed and only a step back is refused.
            if (i > 0 && time < expression.bend[i - 1].seconds) {
                point.fail("time " + shown(point.json()[0]) + " is before the previous point's");
            }
            expression.bend[i] = {time, point.at(std::size_t{1}).number(-kMaxPitchCents, kMaxPitchCents)};
        }
        expression.bendPoints = static_cast<std::uint32_t>(bend.json().size());
    }
    return expression;
}

PatchNote readNote(const Reader& r)
{
    // This list also covers the keys that readTime and readExpression look up in the same object,
    // so a key added to either must be added here too, or it is refused as unknown.
    r.requireObject({"time", "frame", "pitch", "vibrato", "glide", "bend"});
    PatchNote note{readTime(r), 0.0, "", {}};
    if (!r.has("pitch")) {
        r.fail("needs \"pitch\" (hertz, or a note name such as \"A4\" or \"C#5\")");
    }
    const Reader pitch = r.at("pitch");
    // Keeps the pitch as the patch gave it, beside the frequency worked out from it: "A4" stays
    // A4, and the number 440 becomes the text 440.
    note.written = pitch.json().is_string() ? pitch.json().get<std::string>() : pitch.json().dump();
    if (pitch.json().is_string()) {
        const auto frequency = performer::noteFrequency(note.written);
        if (!frequency) {
            pitch.fail("\"" + note.written + "\" is not a note name (letter A to G, optional # or b, octave: \"A4\", \"C#5\", \"Eb3\")");
        }
        note.frequency = *frequency;
    } else if (pitch.json().is_number()) {
        note.frequency = pitch.number(1.0, kMaxSampleRate / 2.0);
    } else {
        pitch.fail("must be a frequency in hertz or a note name, got " + shown(pitch.json()));
    }
    note.expression = readExpression(r);
    return note;
}

// The name is stored unchecked, since no module is known while a patch is parsed.
PatchSetting readSetting(const Reader& r)
{
    r.requireObject({"time", "frame", "name", "value"});
    PatchSetting setting{readTime(r), "", 0.0f};
    if (!r.has("name") || !r.has("value")) {
        r.fail("needs \"name\" (the setting's pin name) and \"value\"");
    }
    setting.name = r.at("name").text();
    setting.value = static_cast<float>(r.at("value").number(-kFloatMax, kFloatMax));
    return setting;
}

// A switch, or a choice that began as one ("off", "on", ...): patches written for the switch still read.
bool takesSwitch(const performer::ControlInfo& info)
{
    // The order of the choices matters, because readControls turns true into 1 and false into 0,
    // the positions of "on" and "off". The names are wrapped in string_view to compare their text
    // rather than their addresses.
    return info.taper == performer::Taper::Switch ||
           (info.taper == performer::Taper::Choice && info.choices.size() >= 2 &&
            std::string_view(info.choices[0]) == "off" && std::string_view(info.choices[1]) == "on");
}

// The performer's controls by key: a number, a choice's name, a switch's true or false,
// or for "breathCurve" also a list of points.
void readControls(const Reader& r, Patch& patch)
{
    if (!r.json().is_object()) {
        r.fail("must be an object of controls by key, got " + shown(r.json()));
    }
    for (const auto& item : r.json().items()) {
        const Reader value = r.at(item.key());
        const auto control = performer::controlByKey(item.key());
        if (!control) {
            std::string keys;
            for (const auto& info : performer::controlTable()) {
                keys += (keys.empty() ? "\"" : ", \"") + std::string(info.key) + "\"";
            }
            // The message carries the place of the whole controls object, and the unknown key is
            // named in the text along with every valid one.
            r.fail("unknown control \"" + item.key() + "\"; the controls are " + keys);
        }
        const performer::ControlInfo& info = performer::controlInfo(*control);
        // Only an array is taken as points here; a breathCurve given in another form goes on to
        // the general handling below.
        if (*control == performer::Control::BreathCurve && value.json().is_array()) {
            if (value.json().size() < 2 || value.json().size() > performer::kMaxCurvePoints) {
                value.fail("must list 2 to " + std::to_string(performer::kMaxCurvePoints) + " [in, out] points");
            }
            for (std::size_t i = 0; i < value.json().size(); ++i) {
                const Reader point = value.at(i);
                if (!point.json().is_array() || point.json().size() != 2) {
                    point.fail("must be an [in, out] pair, got " + shown(point.json()));
                }
                const double in = point.at(std::size_t{0}).number(0.0, 1.0);
                // The in values may repeat but not fall, so [[0, 0], [0.5, 0.2], [0.4, 1]] is
                // refused at its third point.
                if (!patch.breathCurve.empty() && in < patch.breathCurve.back().in) {
                    point.fail("in " + shown(point.json()[0]) + " is below the previous point's");
                }
                patch.breathCurve.push_back({in, point.at(std::size_t{1}).number(0.0, 1.0)});
            }
            // A curve given as points fills patch.breathCurve alone and adds no entry to
            // patch.controls.
            continue;
        }
        double number = 0.0;
        if (info.taper == performer::Taper::Choice && value.json().is_string()) {
            const auto choice = performer::choiceValue(info, value.text());
            if (!choice) {
                std::string names;
                for (const char* name : info.choices) {
                    names += (names.empty() ? "\"" : ", \"") + std::string(name) + "\"";
                }
                value.fail("\"" + value.text() + "\" is not one of " + names);
            }
            number = *choice;
        } else if (takesSwitch(info) && value.json().is_boolean()) {
            number = value.json().get<bool>() ? 1.0 : 0.0;
        } else {
            // Everything else must be a number within the control's own limits. That includes a
            // choice or switch given by number, and it is also where a text or boolean is refused
            // for a control that does not take one.
            number = value.number(info.minimum, info.maximum);
        }
        patch.controls.push_back({*control, number});
    }
}

// "line L, column C" of a byte offset into the text.
std::string lineAndColumn(const std::string& text, std::size_t byte)
{
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

Patch parsePatch(const std::string& text, const std::string& baseFolder)
{
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& error) {
        // error.byte is 1-based: the last character the parser read before it gave up.
        const std::string what = error.what();
        // The library's message has its own position before the fault, ending in "column C: ".
        // Only what follows is kept, since the position is given afresh; if that pattern is not
        // found, the whole message is used.
        const std::size_t column = what.find("column ");
        const std::size_t detail = column == std::string::npos ? column : what.find(": ", column);
        // A byte of 0 is left alone, because subtracting 1 would wrap to a huge offset and point
        // at the end of the text.
        throw PatchError("patch is not valid JSON at " + lineAndColumn(text, error.byte == 0 ? 0 : error.byte - 1) +
                         ": " + (detail == std::string::npos ? what : what.substr(detail + 2)));
    }
    const Reader root(json, "patch", baseFolder);
    // Runs before any has() call, so a top-level array or number is refused instead of being read
    // as a patch with every key absent. All keys are optional, and an absent one leaves the
    // default of Patch.
    root.requireObject(
        {"description", "sampleRate", "blockSize", "duration", "streams", "breath", "notes", "settings", "controls",
         "scl", "kbm"});
    Patch patch;
    if (root.has("description")) {
        patch.description = root.at("description").text();
    }
    if (root.has("sampleRate")) {
        patch.sampleRate = root.at("sampleRate").number(kMinSampleRate, kMaxSampleRate);
    }
    if (root.has("blockSize")) {
        patch.blockSize = static_cast<std::int32_t>(root.at("blockSize").integer(1, kMaxBlockSize));
    }
    if (root.has("duration")) {
        patch.duration = root.at("duration").number(0.0, kMaxDuration);
    }
    if (root.has("streams")) {
        const Reader streams = root.at("streams");
        if (!streams.json().is_object()) {
            streams.fail("must be an object of signals by input-stream name, got " + shown(streams.json()));
        }
        // The ordered JSON type keeps the streams in the order they were written. Their names are
        // not compared with any module's pins here.
        for (const auto& item : streams.json().items()) {
            patch.streams.emplace_back(item.key(), readSignal(streams.atName(item.key())));
        }
    }
    if (root.has("breath")) {
        patch.breath = readSignal(root.at("breath"));
    }
    if (root.has("notes")) {
        const Reader notes = root.at("notes");
        // The type is checked before the first element is read, and an empty list is accepted.
        // Notes stay in written order; they are not sorted by time.
        for (std::size_t i = 0; i < notes.array().size(); ++i) {
            patch.notes.push_back(readNote(notes.at(i)));
        }
    }
    if (root.has("settings")) {
        const Reader settings = root.at("settings");
        for (std::size_t i = 0; i < settings.array().size(); ++i) {
            patch.settings.push_back(readSetting(settings.at(i)));
        }
    }
    if (root.has("controls")) {
        readControls(root.at("controls"), patch);
    }
    for (const char* key : {"scl", "kbm"}) {
        if (root.has(key)) {
            // Only the path is resolved; the tuning file is not opened here, so an absent one is
            // not noticed while parsing.
            std::filesystem::path file = root.at(key).text();
            if (file.is_relative() && !baseFolder.empty()) {
                file = std::filesystem::path(baseFolder) / file;
            }
            (std::string(key) == "scl" ? patch.scl : patch.kbm) = file.string();
        }
    }
    return patch;
}

Patch readPatchFile(const std::string& path)
{
    const bool fromInput = path == "-";
    const std::string origin = fromInput ? "standard input" : path;
    std::ostringstream text;
    if (fromInput) {
        text << std::cin.rdbuf();
    } else {
        // Tested first because opening a folder as a stream can succeed on Linux and then yield no
        // text, which would be reported as bad JSON.
        if (std::filesystem::is_directory(path)) {
            throw PatchError("cannot read patch " + path + ": it is a folder");
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw PatchError("cannot read patch " + path + ": " + std::strerror(errno));
        }
        text << in.rdbuf();
    }
    try {
        // The base folder is the patch's own: for songs/a.json it is songs, so a file named there
        // as b.wav is read from songs/b.wav. Standard input has no folder and passes an empty one.
        Patch patch = parsePatch(text.str(), fromInput ? "" : std::filesystem::path(path).parent_path().string());
        patch.origin = origin;
        return patch;
    } catch (const PatchError& error) {
        // Puts the source in front of the place, as in a.json: patch.duration: and then the fault.
        // parsePatch has no knowledge of the source, so its own messages lack it.
        throw PatchError(origin + ": " + error.what());
    }
}

}  // namespace windbore_host
