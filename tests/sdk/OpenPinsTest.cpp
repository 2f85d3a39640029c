// Open: the host's clock and pin count, the describe walk, the repeat flag, and
// how each pin applies a value event by its data type.
#include <algorithm>
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "ProbeHost.h"
#include "ProbeProtocol.h"
#include "Reports.h"

namespace sdktest {
namespace {

using Log = std::vector<std::string>;

// Builds the lines ProbeHost::log gives for these describe requests, so the text must match lineOf
// in ProbeHost.cpp.
Log describeWalk(std::initializer_list<std::int32_t> indices)
{
    Log lines;
    for (auto index : indices) {
        lines.push_back("describe " + std::to_string(index));
    }
    return lines;
}

// The pins that react to a value event: one event per id in [0, upTo), all at the clock.
Log pinsThatReact(ProbeHost& probe, std::uint32_t clock, std::int32_t upTo)
{
    // All events carry the clock as stamp and status 2, so a block of one sample is enough to
    // deliver them. The ids go in ascending order, and reactions() expects the answers in that
    // order.
    for (std::int32_t id = 0; id < upTo; ++id) {
        probe->queueValue(clock, id, 0, 2);
    }
    // The log is cleared after queueing and before the block, so what remains once the "run "
    // lines are dropped is what the events caused, including an unexpected host call.
    probe.clearLog();
    probe->process(0, 1);
    return probe.logWithout("run ");
}

// Status 2 here has to stay the same as the status pinsThatReact queues.
Log reactions(std::initializer_list<std::int32_t> ids, std::uint32_t clock)
{
    Log lines;
    for (auto id : ids) {
        lines.push_back("pin " + std::to_string(id) + " status 2 @" + std::to_string(clock));
    }
    return lines;
}

// One open: the host's pin count against the number of pins the probe describes. The walk goes up
// from 0 and stops at the first refused index or at the host's count, then asks once more for the
// last pin counted. With 5 host pins and 8 described it asks 0 to 5 and then 4; with 10 and 8 it
// asks 0 to 8, where 8 is refused, and then 7.
struct OpenCase {
    const char* name;
    std::int32_t hostPins;
    std::int32_t describedPins;
    // Put on the last described pin; the pins before it keep flags 0.
    std::int32_t lastFlags;
    Log walk;     // describePin indices asked, in order
    Log reacted;  // pins initialised by open
};

class OpenWalk : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenWalk, AsksDescriptionsAndInitialisesTheHostsPins)
{
    const OpenCase& c = GetParam();
    auto pins = pinsOf(c.describedPins);
    // A case may describe no pins, and back() on an empty vector is undefined.
    if (!pins.empty()) {
        pins.back().flags = c.lastFlags;
    }
    ProbeHost probe(pins);
    probe.open(c.hostPins, 77);

    // The clock and pin count are asked before the walk, and the silent question comes after it,
    // so the whole order is fixed here.
    Log expected{"clock?", "pins?"};
    expected.insert(expected.end(), c.walk.begin(), c.walk.end());
    expected.push_back("silent?");
    EXPECT_EQ(probe.log(), expected);

    StderrCapture err;
    // Two ids beyond the larger count are tried as well. For 5 host pins and 8 described, events
    // go to ids 0 to 9 and only 0 to 4 may answer; the others must be dropped without a report on
    // stderr.
    EXPECT_EQ(pinsThatReact(probe, 77, std::max(c.hostPins, c.describedPins) + 2), c.reacted);
    EXPECT_EQ(err.finish(), "");
}

// Where the host has more pins than are described, the repeat flag on the last pin decides whether
// the extra ones are built: with 10 and 8, ids 8 and 9 react only with it. Flags of -1 set all
// bits and so include it. When no pin is counted, the final question is for index -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWalk,
    testing::Values(
        OpenCase{"AsManyAsDescribed", 8, 8, 0, describeWalk({0, 1, 2, 3, 4, 5, 6, 7, 8, 7}),
                 reactions({0, 1, 2, 3, 4, 5, 6, 7}, 77)},
        OpenCase{"FewerThanDescribed", 5, 8, 0, describeWalk({0, 1, 2, 3, 4, 5, 4}), reactions({0, 1, 2, 3, 4}, 77)},
        OpenCase{"MoreWithRepeat", 10, 8, se::kPinFlagRepeat, describeWalk({0, 1, 2, 3, 4, 5, 6, 7, 8, 7}),
                 reactions({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 77)},
        OpenCase{"MoreWithoutRepeat", 10, 8, 0, describeWalk({0, 1, 2, 3, 4, 5, 6, 7, 8, 7}),
                 reactions({0, 1, 2, 3, 4, 5, 6, 7}, 77)},
        OpenCase{"OnlyTheRepeatBitCounts", 10, 8, 0x7 | 0x10 | 0x40000000,
                 describeWalk({0, 1, 2, 3, 4, 5, 6, 7, 8, 7}), reactions({0, 1, 2, 3, 4, 5, 6, 7}, 77)},
        OpenCase{"RepeatAmongOtherBits", 4, 2, -1, describeWalk({0, 1, 2, 1}), reactions({0, 1, 2, 3}, 77)},
        OpenCase{"HostHasNoPins", 0, 8, se::kPinFlagRepeat, describeWalk({0, -1}), {}},
        OpenCase{"ModuleDescribesNone", 3, 0, 0, describeWalk({0, -1}), {}},
        OpenCase{"NegativeCountIsNone", -4, 2, se::kPinFlagRepeat, describeWalk({0, -1}), {}}),
    CaseName());

// Only the last described pin can repeat. The flag sits on pin 1 of three, so of the six ids
// tried, 3 to 5 stay without a reaction.
TEST(Open, RepeatBitOnAnEarlierPinDoesNotRepeat)
{
    auto pins = pinsOf(3);
    pins[1].flags = se::kPinFlagRepeat;
    ProbeHost probe(pins);
    probe.open(6, 0);
    EXPECT_EQ(pinsThatReact(probe, 0, 6), reactions({0, 1, 2}, 0));
}

// The buffer question follows a pin's own description when it is a stream without a variable. Pin
// 0 has a variable and pin 2 is not a stream, so neither asks. Pins 4 and 5 are repeats of pin 3
// and ask after the walk has finished, without a description of their own.
TEST(Open, AudioPinWithoutVariableAsksTheHostForItsBufferOnce)
{
    std::vector<ProbePin> pins{{se::kDatatypeStream, true}, {se::kDatatypeStream, false}, {se::kDatatypeWord32, false},
                              {se::kDatatypeStream, false, se::kPinFlagRepeat}};
    ProbeHost probe(pins);
    probe.open(6, 0);
    EXPECT_EQ(probe.log(), (Log{"clock?", "pins?", "describe 0", "describe 1", "buffer? 1", "describe 2", "describe 3",
                                "buffer? 3", "describe 4", "describe 3", "buffer? 4", "buffer? 5", "silent?"}));
}

// Stamps are absolute clock values, not counted from open. Stamp 1500 with the clock opened at
// 1000 falls 500 samples into the block, which is therefore run as 500 and 500 with the event
// between them.
TEST(Open, EventsQueuedBeforeOpenKeepTheirStamps)
{
    ProbeHost probe(pinsOf(2));
    probe->queueValue(1500, 1, 0);
    probe.open(2, 1000);
    probe.clearLog();
    probe->process(0, 1000);
    EXPECT_EQ(probe.log(), (Log{"run 0 500 @1000", "pin 1 status 0 @1500", "run 500 500 @1500"}));
}

// Cell bytes after one value event, from a cell filled with 0xA5; the variable
// starts at kVariableOffset. Values are little-endian, derived by hand.
struct DeliveryCase {
    const char* name;
    std::int32_t datatype;
    std::int32_t value;
    std::vector<std::pair<std::size_t, unsigned char>> stored;  // (byte of the variable, new value)
    // True when the value goes to the host as a "value" line instead of being stored.
    bool passedToHost;
};

class ValueDelivery : public testing::TestWithParam<DeliveryCase> {};

TEST_P(ValueDelivery, StoresByDataTypeAndCallsTheHook)
{
    const DeliveryCase& c = GetParam();
    ProbeHost probe({ProbePin{c.datatype, true}, ProbePin{c.datatype, true}});
    probe.open(2, 30);
    unsigned char* cell = probe.cell(1);
    // Filled after open, so nothing written while opening can show. The whole cell is compared,
    // which also catches a store that is too wide: an Int16 given 0x1234ABCD writes CD AB and must
    // leave the next two bytes at 0xA5.
    std::memset(cell, 0xA5, probe::kCellBytes);
    std::vector<unsigned char> expected(probe::kCellBytes, 0xA5);
    for (auto [byte, stored] : c.stored) {
        expected[probe::kVariableOffset + byte] = stored;
    }

    probe->queueValue(30, 1, c.value, 3);
    probe.clearLog();
    probe->process(0, 2);

    EXPECT_EQ(std::vector<unsigned char>(cell, cell + probe::kCellBytes), expected);
    Log log{};
    // The host gets the value before the hook runs. The event is stamped at the block's first
    // sample, so both come ahead of the single, unsplit run.
    if (c.passedToHost) {
        log.push_back("value 1 " + std::to_string(c.value));
    }
    log.insert(log.end(), {"pin 1 status 3 @30", "run 0 2 @30"});
    EXPECT_EQ(probe.log(), log);
}

// Int16 keeps the low 16 bits, so 0x00010000 stores zero. Bool tests the full 32-bit value, so
// 0x100 stores 1 although its low byte is zero. Word32 keeps the bits exactly, even for a NaN.
// Data types without a rule of their own store nothing, but the hook still runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueDelivery,
    testing::Values(DeliveryCase{"Int16OnlyBit16", se::kDatatypeInt16, 0x00010000, {{0, 0x00}, {1, 0x00}}, false},
                    DeliveryCase{"Int16LowHalf", se::kDatatypeInt16, 0x1234ABCD, {{0, 0xCD}, {1, 0xAB}}, false},
                    DeliveryCase{"Int16MinusOne", se::kDatatypeInt16, -1, {{0, 0xFF}, {1, 0xFF}}, false},
                    DeliveryCase{"BoolTwo", se::kDatatypeBool, 2, {{0, 1}}, false},
                    DeliveryCase{"BoolMinusOne", se::kDatatypeBool, -1, {{0, 1}}, false},
                    DeliveryCase{"BoolLowByteZero", se::kDatatypeBool, 0x100, {{0, 1}}, false},
                    DeliveryCase{"BoolZero", se::kDatatypeBool, 0, {{0, 0}}, false},
                    DeliveryCase{"Word32Half", se::kDatatypeWord32, 0x3F000000, {{0, 0}, {1, 0}, {2, 0}, {3, 0x3F}},
                                 false},
                    DeliveryCase{"Word32NaNPayload", se::kDatatypeWord32, 0x7FC00001,
                                 {{0, 0x01}, {1, 0x00}, {2, 0xC0}, {3, 0x7F}}, false},
                    DeliveryCase{"HostValue", se::kDatatypeHostValue, -123456, {}, true},
                    DeliveryCase{"Stream", se::kDatatypeStream, 0x11223344, {}, false},
                    DeliveryCase{"UnknownTwo", 2, 0x11223344, {}, false},
                    DeliveryCase{"UnknownSeven", 7, 0x11223344, {}, false},
                    DeliveryCase{"UnknownNegative", -2, 0x11223344, {}, false}),
    CaseName());

TEST(ValueDelivery, Word32HalfReadsAsFloat)
{
    ProbeHost probe(pinsOf(1));
    probe.open(1, 0);
    probe->queueFloat(0, 0, 0.5f);
    probe->process(0, 1);
    // The variable is reached as raw bytes, so memcpy reads the float without an aliasing or
    // alignment problem.
    float stored;
    std::memcpy(&stored, probe.variable(0), sizeof stored);
    EXPECT_EQ(stored, 0.5f);
}

// Pins without a variable (described so, or repeated) take value events without storing.
TEST(ValueDelivery, PinWithoutVariableStoresNothingAndStillCallsTheHook)
{
    std::vector<ProbePin> pins{{se::kDatatypeInt16, false}, {se::kDatatypeBool, false}, {se::kDatatypeWord32, false},
                              {se::kDatatypeWord32, true, se::kPinFlagRepeat}};
    ProbeHost probe(pins);
    probe.open(6, 0);
    unsigned char* cell = probe.cell(3);
    std::memset(cell, 0xA5, probe::kCellBytes);
    // Only pin 3's own value (0) lands in its cell; the repeated pins store nowhere.
    std::vector<unsigned char> expected(probe::kCellBytes, 0xA5);
    // A Word32 variable is four bytes wide, so the value 0 clears just those four.
    std::fill_n(expected.begin() + probe::kVariableOffset, 4, 0x00);
    EXPECT_EQ(pinsThatReact(probe, 0, 6), reactions({0, 1, 2, 3, 4, 5}, 0));
    EXPECT_EQ(std::vector<unsigned char>(cell, cell + probe::kCellBytes), expected);
}

// Events with equal stamps are delivered in the order they were queued, and the status reaches the
// hook unchanged, negative values included.
TEST(ValueDelivery, StatusReachesTheHook)
{
    ProbeHost probe(pinsOf(1));
    probe.open(1, 0);
    for (std::int32_t status : {1, 2, 0, -5}) {
        probe->queueValue(0, 0, 0, status);
    }
    probe.clearLog();
    probe->process(0, 1);
    EXPECT_EQ(probe.logWithout("run "),
              (Log{"pin 0 status 1 @0", "pin 0 status 2 @0", "pin 0 status 0 @0", "pin 0 status -5 @0"}));
}

// A value event for a pin open did not build changes nothing and reports nothing.
TEST(ValueDelivery, EventsForPinsOutsideTheArrayChangeNothing)
{
    std::vector<std::intptr_t> ids{3, 4, 1000, -1, INT32_MIN, INT32_MAX};
    if constexpr (sizeof(std::intptr_t) > 4) {
        // Cutting this id to 32 bits would give 1, a pin that exists and whose cell is watched
        // below.
        ids.push_back(static_cast<std::intptr_t>((std::uint64_t{1} << 32) | 1u));  // pin 1 in the low word only
    }
    for (std::intptr_t id : ids) {
        SCOPED_TRACE(id);
        ProbeHost probe(pinsOf(3));
        probe.open(3, 0);
        unsigned char* cell = probe.cell(1);
        std::memset(cell, 0xA5, probe::kCellBytes);
        // The event's pointer field carries the pin id, so the words are built by hand to keep its
        // full width.
        SeEventWords words{2, se::kEventPinValue, 1, 0x01020304, reinterpret_cast<void*>(id)};
        probe->queueEvent(words);
        probe.clearLog();
        StderrCapture err;
        probe->process(0, 4);
        EXPECT_EQ(err.finish(), "");
        // An ignored event still splits the block at its stamp: two samples before stamp 2 and two
        // after it.
        EXPECT_EQ(probe.log(), (Log{"run 0 2 @0", "run 2 2 @2"}));
        EXPECT_EQ(std::vector<unsigned char>(cell, cell + probe::kCellBytes),
                  std::vector<unsigned char>(probe::kCellBytes, 0xA5));
    }
}

TEST(ValueDelivery, BeforeOpenIsReportedAndChangesNothing)
{
    ProbeHost probe(pinsOf(2));
    probe->queueValue(0, 0, 1);
    probe->queueValue(3, 1, 1);
    StderrCapture err;
    probe->process(0, 8);
    // One report for each of the two events. They are consumed all the same, as the empty queue
    // below shows.
    EXPECT_EQ(err.finish(), reportLine(se::kCheckPinsBuilt) + reportLine(se::kCheckPinsBuilt));
    EXPECT_EQ(probe.log(), Log{});  // silent before open, no hook
    EXPECT_TRUE(probe->queueEmpty());
}

}  // namespace
}  // namespace sdktest
