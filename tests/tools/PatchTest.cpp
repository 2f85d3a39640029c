// Patches: what parses, what is refused and how the message names the fault, and
// the plan a patch becomes for a module with the voice's pins.
#include <bit>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Patch.h"
#include "RenderSetup.h"
#include "SeOpcodes.h"

namespace windbore_host {
namespace {

// Feeds patch text through parsePatch and buildPlan and checks one of two outcomes: the text of
// the PatchError thrown, or the streams and events of the RenderPlan returned. The plans are built
// against a hand-written pin list, so no voice library is loaded and the tests share no state. A
// pin's id is the link between the two sides: the plan keys its input streams by it and each event
// carries it, which is why the tests look up 0, 1, 2, 3, 5 and 7. The last test applies the same
// two steps to patch files on disk.
harness::PinDescription pin(std::int32_t id, const char* name, std::int32_t direction, std::int32_t datatype,
                            std::optional<std::string> defaultValue)
{
    harness::PinDescription p;
    p.id = id;
    p.name = name;
    p.direction = direction;
    p.datatype = datatype;
    // Only the output pin is built without a default; it passes std::nullopt, so "no default"
    // stays distinct from an empty text.
    p.defaultValue = std::move(defaultValue);
    return p;
}

// The pins as the voice describes them.
ModuleInfo voicePins()
{
    using namespace se;
    ModuleInfo info;
    info.module = {"Windbore", "id", "about"};
    // The ids are written out by hand and the tests below repeat them as bare numbers, so
    // renumbering a pin here means changing those lookups too. The names matter as much: patches
    // address pins by name, and the refusal messages checked below quote them.
    info.pins = {pin(0, "Air In", kDirectionInput, kDatatypeStream, "0"),
                 pin(1, "Modulation 1", kDirectionInput, kDatatypeStream, "1"),
                 pin(2, "Modulation 2", kDirectionInput, kDatatypeStream, "1"),
                 pin(3, "LP Cutoff", kDirectionInput, kDatatypeStream, "0"),
                 pin(4, "Output", kDirectionOutput, kDatatypeStream, std::nullopt),
                 pin(5, "HP Cutoff (Hz)", kDirectionSetting, kDatatypeWord32, "3.5"),
                 pin(6, "Pitch Correction", kDirectionSetting, kDatatypeWord32, "0.000125"),
                 pin(7, "Feedback Level", kDirectionSetting, kDatatypeWord32, "0.5")};
    return info;
}

// Both steps run inside one try, so a fault found while parsing and one found while matching the
// pins come back the same way. An accepted patch yields "(accepted)", which holds none of the
// expected parts, so the caller's checks then fail with a readable message. An exception of
// another type is not caught here and fails the test.
std::string errorOf(const std::string& text)
{
    try {
        buildPlan(parsePatch(text, ""), voicePins());
    } catch (const PatchError& error) {
        return error.what();
    }
    return "(accepted)";
}

// The parts are substrings that must all occur in the message, in any order. The wording between
// them can change without breaking a case.
struct RefusedPatch {
    const char* text;
    std::vector<const char*> messageParts;
};

// Covers malformed JSON, wrong types, ranges, unknown names and conflicting keys. A new refusal
// needs one more row, not a new test.
TEST(Patch, RefusedPatchesNameThePlaceAndTheFault)
{
    const RefusedPatch cases[] = {
        {"{\n  \"duration\": 1.0,\n  \"streams\": { \"Air In\" 0.1 }\n}", {"not valid JSON", "line 3, column 27", "expected ':'"}},
        {"{\"duration\": 1.0,", {"not valid JSON", "line 1, column 18"}},
        {"[1, 2]", {"patch: must be an object"}},
        {"{\"durration\": 1.0}", {"unknown key \"durration\"", "\"duration\"", "\"sampleRate\""}},
        {"{\"sampleRate\": 1000000}", {"patch.sampleRate", "1000000", "out of range"}},
        {"{\"sampleRate\": \"fast\"}", {"patch.sampleRate", "must be a number", "\"fast\""}},
        {"{\"blockSize\": 0}", {"patch.blockSize", "value 0", "out of range"}},
        {"{\"blockSize\": 12.5}", {"patch.blockSize", "must be an integer", "12.5"}},
        {"{\"blockSize\": -4}", {"patch.blockSize", "-4", "out of range"}},
        {"{\"duration\": -1}", {"patch.duration", "-1", "out of range"}},
        {"{\"duration\": 0}", {"patch.duration", "no frame"}},
        {"{\"duration\": 1000}", {"patch.duration", "1000", "out of range"}},
        {"{\"streams\": {\"Air\": 0.1}}", {"unknown input stream \"Air\"", "\"Air In\"", "\"LP Cutoff\""}},
        {"{\"streams\": {\"Output\": 0.1}}", {"unknown input stream \"Output\""}},
        {"{\"streams\": {\"Air In\": \"loud\"}}", {"patch.streams.\"Air In\"", "must be an object", "\"loud\""}},
        {"{\"streams\": {\"Air In\": {\"saw\": 1}}}", {"unknown key \"saw\"", "\"envelope\"", "\"noise\""}},
        {"{\"streams\": {\"Air In\": {\"constant\": 1, \"sine\": {\"frequency\": 1}}}}", {"exactly one of the keys"}},
        {"{\"streams\": {\"Air In\": {\"envelope\": [[0.5, 1], [0.25, 0]]}}}",
         {"patch.streams.\"Air In\".envelope[1]", "before the previous point"}},
        {"{\"streams\": {\"Air In\": {\"envelope\": [[0.5]]}}}", {"envelope[0]", "[seconds, value] pair"}},
        {"{\"streams\": {\"Air In\": {\"sine\": {\"amplitude\": 1}}}}", {"sine", "needs \"frequency\""}},
        {"{\"streams\": {\"Air In\": {\"sine\": {\"frequency\": 5, \"freq\": 1}}}}",
         {"unknown key \"freq\"", "\"phase\""}},
        {"{\"streams\": {\"Air In\": {\"noise\": {\"seed\": -3}}}}", {"noise.seed", "-3", "out of range"}},
        {"{\"streams\": {\"Air In\": {\"sum\": []}}}", {"sum", "at least one signal"}},
        {"{\"streams\": {\"Air In\": {\"product\": [1, {\"bogus\": 2}]}}}",
         {"patch.streams.\"Air In\".product[1]", "unknown key \"bogus\""}},
        {"{\"streams\": {\"Air In\": {\"file\": {\"path\": \"/nonexistent/breath.wav\"}}}}",
         {"file", "cannot read audio file /nonexistent/breath.wav"}},
        {"{\"notes\": [{\"pitch\": \"A4\"}]}", {"patch.notes[0]", "exactly one of \"time\""}},
        {"{\"notes\": [{\"time\": 0, \"frame\": 3, \"pitch\": \"A4\"}]}", {"patch.notes[0]", "exactly one"}},
        {"{\"notes\": [{\"time\": 0}]}", {"patch.notes[0]", "needs \"pitch\""}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"H4\"}]}", {"patch.notes[0].pitch", "\"H4\" is not a note name"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": true}]}", {"patch.notes[0].pitch", "got true"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A0\"}]}", {"patch.notes[0].pitch", "A0", "27.5", "outside the tuned range"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": 3000}]}", {"3000", "outside the tuned range at 44100 Hz, A1 to B5 (55 to 988 Hz)"}},
        {"{\"sampleRate\": 22050, \"notes\": [{\"time\": 0, \"pitch\": \"A4\"}]}",
         {"patch.notes[0].pitch", "cannot be tuned at 22050 Hz", "32000, 44100, 48000, 88200, 96000, 176400 and 192000 Hz"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A4\"}], \"streams\": {\"Modulation 1\": 0.1}}",
         {"Modulation 1", "played by the notes"}},
        {"{\"notes\": {\"time\": 0}}", {"patch.notes", "must be an array"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A4\", \"vibrato\": {\"rate\": 5}}]}",
         {"patch.notes[0].vibrato", "needs \"rate\" (hertz) and \"depth\" (cents)"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A4\", \"vibrato\": {\"rate\": 5, \"depth\": 20, \"onset\": 1}}]}",
         {"unknown key \"onset\"", "\"delay\""}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A4\", \"vibrato\": {\"rate\": 500, \"depth\": 20}}]}",
         {"patch.notes[0].vibrato.rate", "500", "out of range"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A4\", \"glide\": -1}]}", {"patch.notes[0].glide", "out of range"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A4\", \"bend\": [[0.5, 10], [0.2, 0]]}]}",
         {"patch.notes[0].bend[1]", "before the previous point"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A4\", \"bend\": [[0, 5000]]}]}",
         {"patch.notes[0].bend[0][1]", "5000", "out of range"}},
        {"{\"notes\": [{\"time\": 0, \"pitch\": \"A4\", \"bend\": []}]}", {"patch.notes[0].bend", "1 to 32"}},
        {"{\"breath\": 0.5, \"streams\": {\"Air In\": 0.09}}", {"patch.streams.\"Air In\"", "played by \"breath\""}},
        {"{\"breath\": {\"saw\": 1}}", {"patch.breath", "unknown key \"saw\""}},
        {"{\"settings\": [{\"time\": 0, \"name\": \"Feedback\", \"value\": 0.4}]}",
         {"patch.settings[0].name", "unknown setting \"Feedback\"", "\"Feedback Level\"", "\"HP Cutoff (Hz)\""}},
        {"{\"settings\": [{\"time\": 0, \"name\": \"Air In\", \"value\": 0.4}]}", {"unknown setting \"Air In\""}},
        {"{\"settings\": [{\"time\": 0, \"name\": \"Feedback Level\", \"value\": \"high\"}]}",
         {"patch.settings[0].value", "must be a number", "\"high\""}},
        {"{\"settings\": [{\"time\": 0, \"name\": \"Feedback Level\", \"value\": 1e39}]}",
         {"patch.settings[0].value", "out of range"}},
        {"{\"settings\": [{\"time\": -0.5, \"name\": \"Feedback Level\", \"value\": 0.1}]}",
         {"patch.settings[0].time", "-0.5", "out of range"}},
        {"{\"settings\": [{\"frame\": 1.5, \"name\": \"Feedback Level\", \"value\": 0.1}]}",
         {"patch.settings[0].frame", "must be an integer"}},
        {"{\"settings\": [{\"time\": 0, \"name\": \"Feedback Level\", \"value\": 0.1, \"ramp\": 1}]}",
         {"unknown key \"ramp\"", "\"value\""}},
    };
    for (const auto& c : cases) {
        const std::string message = errorOf(c.text);
        for (const char* part : c.messageParts) {
            // A non-fatal check: one missing part does not hide the others, nor the cases after
            // it.
            EXPECT_NE(message.find(part), std::string::npos) << "patch " << c.text << "\nmessage " << message
                                                             << "\nlacks " << part;
        }
    }
}

TEST(Patch, PlanCarriesStreamsEventsAndOverridesOfTheModulesPins)
{
    // At 8000 Hz a frame lasts 0.125 ms, so the times fall on whole frames: 0.00025 s is frame 2,
    // 0.000375 s frame 3, 0.00075 s frame 6, and 0.00125 s gives 10 frames. The settings are
    // listed out of order on purpose of the check below, and 2.0 s would be frame 16000, far past
    // the end.
    const Patch patch = parsePatch(R"json({
        "sampleRate": 8000, "blockSize": 7, "duration": 0.00125,
        "streams": { "Air In": { "envelope": [[0.00025, 0.5], [0.00075, 1.0]] }, "LP Cutoff": 0.25 },
        "settings": [ { "frame": 5, "name": "Feedback Level", "value": 0.25 },
                      { "time": 0.000375, "name": "HP Cutoff (Hz)", "value": 12.0 },
                      { "time": 2.0, "name": "Feedback Level", "value": 0.9 } ]
    })json", "");
    const harness::RenderPlan plan = buildPlan(patch, voicePins());
    EXPECT_EQ(plan.sampleRate, 8000.0f);
    EXPECT_EQ(plan.blockSize, 7);
    EXPECT_EQ(plan.frames, 10u);
    // Held at 0.5 up to frame 2, then rising by 0.125 per frame to 1.0 at frame 6, then held.
    const std::vector<float> air{0.5f, 0.5f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.0f, 1.0f, 1.0f};
    // Exact comparison works because the step, (1.0 - 0.5) / 4 = 0.125, and the values it leads to
    // are exact in binary floating point.
    EXPECT_EQ(plan.inputs.at(0), air);
    EXPECT_EQ(plan.inputs.at(3), std::vector<float>(10, 0.25f));
    EXPECT_EQ(plan.inputs.count(1), 0u);  // not given: the harness feeds zeros
    // In frame order; the change after the end of the render is dropped.
    ASSERT_EQ(plan.events.size(), 2u);
    // The setting written second in the patch comes first here: 0.000375 s x 8000 = frame 3, ahead
    // of the one given as frame 5.
    EXPECT_EQ(plan.events[0].frame, 3u);
    EXPECT_EQ(plan.events[0].pin, 5);
    // An event carries its value as the raw 32 bits of a float, so the bits are compared, not a
    // number converted to an integer.
    EXPECT_EQ(plan.events[0].valueBits, std::bit_cast<std::uint32_t>(12.0f));
    EXPECT_EQ(plan.events[1].frame, 5u);
    EXPECT_EQ(plan.events[1].pin, 7);
    EXPECT_EQ(plan.events[1].valueBits, 0x3E800000u);  // 0.25f
}

// The pin's own default in voicePins is "0", yet the plan holds 0.3: an absent "LP Cutoff" gets a
// filled stream, while an absent "Air In" gets no entry.
TEST(Patch, LpCutoffNotGivenHoldsTheRenderersDefault)
{
    const harness::RenderPlan plan = buildPlan(parsePatch(R"json({ "sampleRate": 8000, "duration": 0.001 })json", ""), voicePins());
    EXPECT_EQ(plan.inputs.at(3), std::vector<float>(8, 0.3f));
    EXPECT_EQ(plan.inputs.count(0), 0u);  // "Air In" not given: silent
}

TEST(Patch, NotesHoldTheirDelayStreamsFromOnsetToTheNextNote)
{
    // The notes are listed latest first, and one pitch is a name while the other is a number in
    // hertz, so the plan has to order them and accept both forms.
    const Patch patch = parsePatch(R"json({
        "sampleRate": 44100, "duration": 0.05, "streams": { "LP Cutoff": 0.3 },
        "notes": [ { "frame": 6, "pitch": "A5" }, { "frame": 2, "pitch": 220 } ]
    })json", "");
    const harness::RenderPlan plan = buildPlan(patch, voicePins());
    const auto& bore = plan.inputs.at(1);
    const auto& jet = plan.inputs.at(2);
    // The earlier note (220 Hz) is first and also fills the frames before it.
    for (std::size_t n = 1; n < 6; ++n) {
        EXPECT_EQ(bore[n], bore[0]);
        EXPECT_EQ(jet[n], jet[0]);
    }
    // The change to A5 sweeps over 10 ms (441 frames), then holds to the end.
    ASSERT_EQ(bore.size(), 2205u);
    // Frame 6 is the onset of A5: the jet has already left its old value there but has not reached
    // the new one.
    EXPECT_NE(jet[6], jet[0]);
    EXPECT_NE(jet[6], jet[2204]);
    // The sweep covers frames 6 to 446, so 447 is the first frame that must equal the last.
    for (std::size_t n = 6 + 441; n < 2205; ++n) {
        EXPECT_EQ(bore[n], bore[2204]);
        EXPECT_EQ(jet[n], jet[2204]);
    }
    // A5 is two octaves above 220 Hz: its jet line is about a quarter as long.
    EXPECT_NEAR(jet[2204] / jet[0], 0.25, 0.01);
    // For the bore only the direction is checked: the higher note needs a smaller value.
    EXPECT_LT(bore[2204], bore[0]);
}

TEST(Patch, BreathPlaysAirInAcrossTheSoundingBand)
{
    // The envelope reaches 1 at 0.001 s, which is frame 8, one past the end. The last frame
    // therefore has breath 7/8, or 0.07425 in the stream.
    const Patch patch = parsePatch(R"json({ "sampleRate": 8000, "duration": 0.001,
        "breath": { "envelope": [[0, 0], [0.001, 1]] } })json", "");
    const harness::RenderPlan plan = buildPlan(patch, voicePins());
    const auto& air = plan.inputs.at(0);
    ASSERT_EQ(air.size(), 8u);
    // Breath n/8 at frame n: 0 is silence, the rest 0.062 + (0.076 - 0.062) x n/8.
    EXPECT_EQ(air[0], 0.0f);
    // Starts at 1 because breath 0 is off the line: the formula would give 0.062 there, but the
    // stream must be exactly 0. Frame 1 already jumps to 0.06375.
    for (std::size_t n = 1; n < 8; ++n) {
        EXPECT_NEAR(air[n], 0.062 + 0.014 * static_cast<double>(n) / 8.0, 1e-7) << n;
    }
}

// A PatchError from either step would escape and fail the test, so reaching the checks already
// shows that the phrase's names and pitches are accepted.
TEST(Patch, DefaultPhraseParsesAndFitsTheVoice)
{
    const Patch patch = parsePatch(defaultPatchText(), "");
    const harness::RenderPlan plan = buildPlan(patch, voicePins());
    // The frame count is the duration in frames rounded to nearest, not cut off.
    EXPECT_EQ(plan.frames, static_cast<std::uint32_t>(std::lround(patch.duration * patch.sampleRate)));
    EXPECT_GE(patch.notes.size(), 3u);
    EXPECT_FALSE(patch.description.empty());
}

}  // namespace
}  // namespace windbore_host

namespace windbore_host {
namespace {

// The examples are matched against voicePins, not a loaded module, so a pin renamed in that list
// makes examples using the old name fail here.
TEST(Patch, ShippedExamplesFitTheVoice)
{
    // Counts the patches tried: with an empty folder the loop would check nothing and the test
    // would otherwise pass.
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PATCHES_FOLDER)) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        ++seen;
        // A refused file does not stop the loop, and its path is printed, so one run lists every
        // example that fails.
        EXPECT_NO_THROW(buildPlan(readPatchFile(entry.path().string()), voicePins())) << entry.path();
    }
    EXPECT_GT(seen, 0u) << "no patches found in " << PATCHES_FOLDER;
}

}  // namespace
}  // namespace windbore_host
