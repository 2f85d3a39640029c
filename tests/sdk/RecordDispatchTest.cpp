// The record main returns and the dispatcher's request switch, seen by a host.
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "ProbeHost.h"
#include "Reports.h"

namespace sdktest {
namespace {

using Log = std::vector<std::string>;

// Copies the raw bytes, padding included, so that records can be compared as a whole and kept as
// snapshots.
std::vector<unsigned char> bytesOf(const SeModuleRecord* record)
{
    const auto* first = reinterpret_cast<const unsigned char*>(record);
    return {first, first + sizeof *record};
}

// The pin id goes in the pointer field, and status comes before value in the event's words
// although the parameters are the other way round.
SeEventWords valueWords(std::uint32_t stamp, std::intptr_t pin, std::int32_t value, std::int32_t status = 0)
{
    return {stamp, se::kEventPinValue, status, value, reinterpret_cast<void*>(pin)};
}

TEST(ModuleRecord, HoldsMagicEntriesObjectAndWord40AndZerosElsewhere)
{
    for (auto callback : {harness::Callback::Harness, harness::Callback::Null}) {
        ProbeHost probe(pinsOf(1), callback);
        const SeModuleRecord* record = probe->record();
        ASSERT_NE(record, nullptr);

        // The magic 0x5345504C in little-endian order, lowest byte first: 4C 50 45 53.
        const auto bytes = bytesOf(record);
        EXPECT_EQ((std::array<unsigned char, 4>{bytes[0], bytes[1], bytes[2], bytes[3]}),
                  (std::array<unsigned char, 4>{0x4C, 0x50, 0x45, 0x53}));
        EXPECT_NE(record->dispatcher, nullptr);
        EXPECT_NE(record->process, nullptr);
        EXPECT_NE(reinterpret_cast<void*>(record->dispatcher), reinterpret_cast<void*>(record->process));
        // The record is a member of the object it names.
        const auto* object = static_cast<const char*>(record->object);
        const auto* at = reinterpret_cast<const char*>(record);
        // 4096 is only an upper bound on how far into its object the record may lie.
        EXPECT_TRUE(object != nullptr && at >= object && at < object + 4096);

        SeModuleRecord expected;
        // memset also zeroes padding, which the byte comparison covers. The pointers differ from
        // one instance to the next and are copied from the record itself; the remaining bytes must
        // match the fixed values, so a stray non-zero byte anywhere fails.
        std::memset(&expected, 0, sizeof expected);
        expected.magic = 0x5345504C;
        expected.dispatcher = record->dispatcher;
        expected.object = record->object;
        expected.hostWord40 = 1;
        expected.process = record->process;
        EXPECT_EQ(bytes, bytesOf(&expected));
    }
}

TEST(ModuleRecord, TwoInstancesAreIndependent)
{
    ProbeHost first(pinsOf(2));
    ProbeHost second(pinsOf(2));
    ASSERT_NE(first->record(), second->record());
    EXPECT_NE(first->record()->object, second->record()->object);
    first.open(2, 100);
    // Taken after the first instance has opened, so later differences could only come from work on
    // the second.
    const auto firstBytes = bytesOf(first->record());

    second.open(2, 5000);
    second->queueValue(5010, 1, 7);
    second->process(0, 32);
    // Left in the second queue on purpose: the first one must still report itself empty, and its
    // clock must still be 100.
    second->queueValue(6000, 0, 1);

    EXPECT_EQ(bytesOf(first->record()), firstBytes);
    EXPECT_TRUE(first->queueEmpty());
    first.clearLog();
    first->process(0, 8);
    EXPECT_EQ(first.log(), (Log{"run 0 8 @100"}));
    // Stamp 5010 lies 10 samples after the clock 5000, so the block of 32 runs as 10 and 22.
    EXPECT_EQ(second.log(), (Log{"clock?", "pins?", "describe 0", "describe 1", "describe 2", "describe 1", "silent?",
                                 "run 0 10 @5000", "pin 1 status 0 @5010", "run 10 22 @5010"}));
}

TEST(Dispatcher, OpcodesOutsideTheTableDoNothing)
{
    // 11 is the first opcode past the table. The last two would be negative if read as signed, and
    // so would slip past a check of the upper bound alone.
    for (std::uint32_t opcode : {11u, 12u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(opcode);
        ProbeHost probe(pinsOf(2));
        probe.open(2, 40);
        // This waiting event shows that the unknown opcode touches neither queue nor clock: it is
        // still there afterwards, and the next block starts at 40 and splits at 50, into 10 and 6
        // samples.
        probe->queueValue(50, 1, 3);
        const auto before = bytesOf(probe->record());
        probe.clearLog();

        SePinProperties props{};
        EXPECT_EQ(probe->dispatch(opcode, 1, 44100, &props, 48000.0f), 0);
        EXPECT_EQ(probe.log(), Log{});
        EXPECT_EQ(bytesOf(probe->record()), before);
        EXPECT_FALSE(probe->queueEmpty());

        probe->process(0, 16);
        EXPECT_EQ(probe.log(), (Log{"run 0 10 @40", "pin 1 status 0 @50", "run 10 6 @50"}));
    }
}

// Requests 4 and 5 answer 0 whether or not they are given a pointer.
TEST(Dispatcher, BaseQueriesAnswerFalse)
{
    ProbeHost probe(pinsOf(1));
    int word = 0;
    for (std::uint32_t opcode : {4u, 5u}) {
        EXPECT_EQ(probe->dispatch(opcode, 0, 0, &word), 0);
        EXPECT_EQ(probe->dispatch(opcode, 1, 1, nullptr), 0);
    }
}

TEST(Dispatcher, DescribePinLeavesWhatTheDescriptionDoesNotWrite)
{
    ProbeHost probe(pinsOf(3));
    SePinProperties props;
    // The fill pattern makes unwritten fields recognisable, since they still hold 0xCD afterwards.
    std::memset(&props, 0xCD, sizeof props);
    ASSERT_EQ(probe->dispatch(se::kDescribePin, 2, 0, &props), 1);
    EXPECT_EQ(props.datatype, se::kDatatypeWord32);
    EXPECT_EQ(props.direction, se::kDirectionSetting);
    EXPECT_NE(props.variable, nullptr);
    // The host's record is not cleared: only the fields written change.
    SePinProperties untouched;
    std::memset(&untouched, 0xCD, sizeof untouched);
    EXPECT_EQ(std::memcmp(&props.default_value, &untouched.default_value, sizeof props.default_value), 0);
    EXPECT_EQ(props.hostWord20, untouched.hostWord20);
    EXPECT_EQ(props.hostWord28, untouched.hostWord28);

    // The probe describes pins 0 to 2, so 3 is the first refused index. A refusal must leave the
    // whole record as the host passed it.
    for (std::int32_t index : {3, 8, -1}) {
        std::memset(&props, 0xCD, sizeof props);
        EXPECT_EQ(probe->dispatch(se::kDescribePin, index, 0, &props), 0);
        EXPECT_EQ(std::memcmp(&props, &untouched, sizeof props), 0);
    }
}

TEST(Dispatcher, DescribeModuleWidensTheAnswer)
{
    ProbeHost probe(pinsOf(1));
    SeModuleProperties props{};
    EXPECT_EQ(probe->dispatch(se::kDescribeModule, 0, 0, &props), 0);
    // Changed between two identical requests: the answer follows the host's current reply, 0 for a
    // refusal and 1 for a description.
    probe.describesModule = true;
    EXPECT_EQ(probe->dispatch(se::kDescribeModule, 0, 0, &props), 1);
    EXPECT_STREQ(props.name, "Probe");
}

// Requests whose pointer argument is null reach nothing behind it.
TEST(Dispatcher, NullPointerRequestsDoNothing)
{
    ProbeHost probe(pinsOf(2));
    // With the module described and pin 0 present, the zeros below come from the null pointer and
    // not from a refusal by the host.
    probe.describesModule = true;
    probe.open(2, 10);
    probe.clearLog();
    StderrCapture err;
    EXPECT_EQ(probe->dispatch(se::kDescribePin, 0, 0, nullptr), 0);
    EXPECT_EQ(probe->dispatch(se::kDescribeModule, 0, 0, nullptr), 0);
    EXPECT_EQ(probe->dispatch(se::kQueueEvent, 0, 0, nullptr), 0);
    EXPECT_TRUE(probe->queueEmpty());
    probe->process(0, 4);
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(probe.log(), (Log{"run 0 4 @10"}));
}

TEST(Dispatcher, QueueEmptyFollowsTheEventThroughItsBlock)
{
    ProbeHost probe(pinsOf(1));
    probe.open(1, 200);
    EXPECT_TRUE(probe->queueEmpty());
    probe->queueValue(263, 0, 1);
    EXPECT_FALSE(probe->queueEmpty());
    // Starting at 200, 63 samples cover stamps 200 to 262. A block does not include its end, so
    // the event at 263 belongs to the first sample of the next one.
    probe->process(0, 63);  // ends at 263: the event stays for the next block
    EXPECT_FALSE(probe->queueEmpty());
    probe->process(0, 1);
    EXPECT_TRUE(probe->queueEmpty());
}

TEST(Dispatcher, QueuedEventIsACopyOfTheHostsWords)
{
    ProbeHost probe(pinsOf(3));
    probe.open(3, 0);
    probe.clearLog();
    SeEventWords words = valueWords(5, 2, 9, 4);
    ASSERT_EQ(probe->dispatch(se::kQueueEvent, 0, 0, &words), 0);
    // The host's words are overwritten while the event waits. The log must show the first set, pin
    // 2 with status 4 at stamp 5, and no trace of pin 0 with status 7 at stamp 1.
    words = valueWords(1, 0, 0, 7);
    probe->process(0, 8);
    EXPECT_EQ(probe.log(), (Log{"run 0 5 @0", "pin 2 status 4 @5", "run 5 3 @5"}));
}

TEST(Dispatcher, CloseAnswersOne)
{
    ProbeHost probe(pinsOf(2));
    probe.open(2, 0);
    // Still queued when the instance closes; the answer is 1 regardless.
    probe->queueValue(10, 1, 1);
    EXPECT_EQ(probe->close(), 1);
    EXPECT_TRUE(probe->isClosed());
}

TEST(Dispatcher, NullCallbackGivesClockZeroAndNoPins)
{
    ProbeHost probe(pinsOf(3), harness::Callback::Null);
    // Open is dispatched directly, because without a callback the module cannot ask for the pin
    // count and clock that ProbeHost::open sets.
    probe->dispatch(se::kOpen);
    StderrCapture err;
    // Stamps 0 and 3 both fall inside a block of 8 samples that starts at clock zero, so both must
    // be consumed, here without a report because open has run.
    probe->queueValue(0, 0, 1);
    probe->queueValue(3, 1, 1);
    probe->process(0, 8);
    EXPECT_TRUE(probe->queueEmpty());
    EXPECT_EQ(err.finish(), "");  // an empty pin array, not a missing one
    EXPECT_EQ(probe->close(), 1);
}

}  // namespace
}  // namespace sdktest
