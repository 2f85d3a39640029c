/*
 * Tests what a module instance reports about itself: the record it hands to its host, the
 * descriptions of the module and its pins, and whether instances stay apart. Description requests
 * get a record prefilled with a byte pattern, so that fields the module wrote can be told from
 * fields it left alone. The pins are compared with voice::kPins, the other expectations with
 * literals. A failed require throws, so a check ends at its first mismatch and later steps may
 * rely on the earlier ones.
 */
#include <array>
#include <cstring>
#include <string>

#include "Checks.h"
#include "SeOpcodes.h"
#include "VoiceVocabulary.h"

namespace validate {

namespace {

// Not zero, so a field the module sets to 0 or null still counts as written.
constexpr unsigned char kHostFill = 0xA5;

// A host record larger than the module's description, filled with a pattern,
// so that a write past the description shows.
struct HostModuleRecord {
    SeModuleProperties props;
    std::array<unsigned char, 64> tail;
};

HostModuleRecord filledModuleRecord()
{
    HostModuleRecord record;
    std::memset(&record, kHostFill, sizeof record);
    return record;
}

// Until the module writes them, the pointer fields hold the pattern and not null. The answer to
// the request is therefore checked before text() follows them.
SePinProperties filledPinRecord()
{
    SePinProperties record;
    std::memset(&record, kHostFill, sizeof record);
    return record;
}

bool untouched(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != kHostFill) {
            return false;
        }
    }
    return true;
}

// Looks at the bytes of the field itself: for a pointer that is the stored address, not the text
// behind it; for an array it is the whole array.
template <typename T>
bool untouched(const T& field)
{
    return untouched(&field, sizeof field);
}

// Building a std::string from null is undefined, so null becomes a text that fails the comparison
// and can be shown in the reason.
std::string text(const char* p) { return p != nullptr ? std::string(p) : std::string("(null)"); }

void requireRecordFields(const SeModuleRecord& record, const std::string& which)
{
    // Compared byte by byte in memory order, so the result does not depend on the machine's byte
    // order.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record.magic);
    require(bytes[0] == 0x4C && bytes[1] == 0x50 && bytes[2] == 0x45 && bytes[3] == 0x53,
            which + ": the magic bytes are not 4C 50 45 53");
    require(record.dispatcher != nullptr && record.process != nullptr, which + ": an entry is null");
    require(record.object != nullptr, which + ": the object word is null");
    require(record.hostWord40 == 1, which + ": the word at offset 40 is " + std::to_string(record.hostWord40) + ", not 1");
    // Gathers the word at 36 and the two arrays into one flag, so a single reason stands for the
    // whole group.
    bool zero = record.hostWord36 == 0;
    for (std::int32_t word : record.hostWords8) {
        zero = zero && word == 0;
    }
    for (std::int32_t word : record.hostWords48) {
        zero = zero && word == 0;
    }
    require(zero, which + ": a host-defined word is not 0");
}

}  // namespace

Outcome checkRecord(CheckContext& context)
{
    harness::HostInstance first(context.library);
    harness::HostInstance second(context.library);
    // A host callback that is null must still leave a complete record, held to the same fields as
    // the other two.
    harness::HostInstance silent(context.library, harness::Callback::Null);
    requireRecordFields(*first.record(), "first instance");
    requireRecordFields(*second.record(), "second instance");
    requireRecordFields(*silent.record(), "instance with a null callback");
    require(first.record() != second.record() && first.record()->object != second.record()->object,
            "two instances share a record or an object");
    // The entries are code shared by the instances; only the record and the object tell one from
    // the other.
    require(first.record()->dispatcher == second.record()->dispatcher &&
                first.record()->process == second.record()->process,
            "two instances have different entries");
    // Read as signed numbers, the last two are -1 and the largest positive value, the ends where a
    // range test on the opcode could slip.
    require(first.dispatch(11) == 0 && first.dispatch(0xFFFFFFFFu) == 0 && first.dispatch(0x7FFFFFFFu) == 0,
            "an unknown opcode answers non-zero");
    std::array<unsigned char, 8> query{};
    require(first.dispatch(se::kHostQuery4, 0, 0, query.data()) == 0 &&
                first.dispatch(se::kHostQuery5, 0, 0, query.data()) == 0,
            "opcode 4 or 5 answers non-zero");
    // Read once more, so that a request which altered the record on its way shows up.
    requireRecordFields(*first.record(), "first instance after requests");
    return pass();
}

Outcome checkModuleDescription(CheckContext& context)
{
    harness::HostInstance instance(context.library);
    HostModuleRecord before = filledModuleRecord();
    require(instance.dispatch(se::kDescribeModule, 0, 0, &before) == 1, "opcode 9 does not answer 1");
    require(untouched(before.tail), "describing the module wrote past its three words");
    require(text(before.props.name) == "Windbore", "the name is \"" + text(before.props.name) + "\"");
    require(text(before.props.unique_id) == "korvane Windbore module!",
            "the unique id is \"" + text(before.props.unique_id) + "\"");
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the text is free.
    require(text(before.props.about).rfind("Windbore v1.1\n", 0) == 0,
            "the about text does not begin with \"Windbore v1.1\" and a line feed");
    // A copy of the characters, because the record holds only a pointer and the text behind it
    // could change before the later rounds.
    const std::string about = text(before.props.about);

    // Open and process, then ask again: same addresses, same texts.
    instance.describePins();
    instance.open();
    instance.allocateStreams(256);
    instance.process(0, 256);
    for (int round = 0; round < 3; ++round) {
        HostModuleRecord again = filledModuleRecord();
        require(instance.dispatch(se::kDescribeModule, 0, 0, &again) == 1, "opcode 9 does not answer 1 again");
        // Equal addresses do not prove equal texts, nor the reverse, so the pointers are compared
        // here and the characters below.
        require(again.props.name == before.props.name && again.props.unique_id == before.props.unique_id &&
                    again.props.about == before.props.about,
                "the identity texts moved between calls");
        require(text(again.props.name) == "Windbore" && text(again.props.unique_id) == "korvane Windbore module!" &&
                    text(again.props.about) == about,
                "an identity text changed between calls");
    }
    return pass();
}

Outcome checkPinDescriptions(CheckContext& context)
{
    harness::HostInstance first(context.library);
    harness::HostInstance second(context.library);
    std::array<void*, voice::kPins.size()> variables{};
    for (std::size_t id = 0; id < voice::kPins.size(); ++id) {
        const voice::PinEntry& want = voice::kPins[id];
        const std::string which = "pin " + std::to_string(id);
        SePinProperties got = filledPinRecord();
        require(first.dispatch(se::kDescribePin, static_cast<std::int32_t>(id), 0, &got) == 1, which + " is not described");
        require(text(got.name) == want.name, which + " is named \"" + text(got.name) + "\"");
        require(got.direction == want.direction && got.datatype == want.datatype,
                which + " has direction " + std::to_string(got.direction) + ", data type " + std::to_string(got.datatype));
        // A null defaultText marks a pin without a default: the module must leave that field
        // alone, not set it to null.
        if (want.defaultText != nullptr) {
            require(text(got.default_value) == want.defaultText, which + " has default \"" + text(got.default_value) + "\"");
        } else {
            require(untouched(got.default_value), which + ": the default field was written");
        }
        require(untouched(got.hostWord20) && untouched(got.flags) && untouched(got.hostWord28),
                which + ": a field the module does not own was written");
        require(got.variable != nullptr, which + " has no variable");
        variables[id] = got.variable;

        SePinProperties again = filledPinRecord();
        // The answer needs no test here: a record left unfilled would keep the pattern in its name
        // and differ from the first. A pin without a default still matches, as both records hold
        // the pattern there.
        first.dispatch(se::kDescribePin, static_cast<std::int32_t>(id), 0, &again);
        require(again.name == got.name && again.default_value == got.default_value && again.variable == got.variable,
                which + ": the description moved between calls");

        // Every member sits at the same place relative to its instance's record.
        SePinProperties other = filledPinRecord();
        second.dispatch(se::kDescribePin, static_cast<std::int32_t>(id), 0, &other);
        // Distance from an instance's record to the pin's variable, taken on integers since the
        // pointers need not belong to one object. Records at 0x1000 and 0x5000 with variables at
        // 0x1040 and 0x5040 both give 0x40.
        const auto offsetIn = [](const SePinProperties& pin, const harness::HostInstance& instance) {
            return reinterpret_cast<std::intptr_t>(pin.variable) - reinterpret_cast<std::intptr_t>(instance.record());
        };
        require(other.variable != got.variable && offsetIn(other, second) == offsetIn(got, first),
                which + ": the variables of two instances are not their own members");
    }
    for (std::size_t a = 0; a < variables.size(); ++a) {
        for (std::size_t b = a + 1; b < variables.size(); ++b) {
            require(variables[a] != variables[b], "pins " + std::to_string(a) + " and " + std::to_string(b) +
                                                      " share a variable");
        }
    }
    // Ids that must lie outside kPins: small ones, a large one, a negative one and both ends of
    // the 32-bit range. A refusal must answer 0 and leave the record as it was.
    for (std::int32_t id : {8, 9, 1000, -1, INT32_MIN, INT32_MAX}) {
        SePinProperties none = filledPinRecord();
        require(first.dispatch(se::kDescribePin, id, 0, &none) == 0, "pin " + std::to_string(id) + " is described");
        require(untouched(&none, sizeof none), "describing pin " + std::to_string(id) + " wrote the record");
    }
    return pass();
}

// Renders two open instances in turn, block by block, and expects the quiet one to match a render
// made alone. The busy one differs in rate and settings and runs first in each turn, so state
// shared between them would disturb the quiet output.
Outcome checkIndependentInstances(CheckContext& context)
{
    const Inputs inputs = sustainingInputs();
    const std::size_t frames = 8192;
    const std::vector<float> expected = referenceRender(context.library, inputs, frames);

    Rig quiet(context.library);
    Rig busy(context.library, {8000.0f});
    quiet.open();
    busy.open();
    busy.setSetting(kFeedbackLevel, 0.9f);
    busy.setSetting(kHpCutoff, 40.0f);
    std::vector<float> got;
    // Blocks of 512 as in referenceRender, 16 of them for 8192 frames. Each render call reads its
    // inputs from frame 0 again, which is harmless only because these streams are one-sample
    // constants.
    for (const Block& block : evenBlocks(frames, 512)) {
        busy.render(inputs, {block});
        const std::vector<float> part = quiet.render(inputs, {block});
        got.insert(got.end(), part.begin(), part.end());
    }
    require(sameBits(expected, got), "an instance's output depends on another instance: " + differenceText(expected, got));
    return pass();
}

}  // namespace validate
