// Block splitting at event stamps, queue order, clock resynchronisation and the
// event types, seen through the probe's log of runs and hooks.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ProbeHost.h"
#include "Reports.h"

namespace sdktest {
namespace {

using Log = std::vector<std::string>;

// A pin value event to queue; the cases always send value 0, since only the moment of delivery
// matters here.
struct Event {
    std::uint32_t stamp;
    std::int32_t pin;
};

// The arguments of one process call. The offset is where the runs start in the buffers and has no
// influence on the clock.
struct Block {
    std::int32_t offset;
    std::int32_t frames;
};

// One row of the table: the starting clock, what is queued, which blocks are processed, and the
// exact log expected from them.
struct SplitCase {
    const char* name;
    std::uint32_t clock;
    std::vector<Event> events;  // queued in this order after open
    std::vector<Block> blocks;
    Log log;  // runs and hooks, derived by hand from the stamps
    bool emptyAfter;
};

class BlockSplitting : public testing::TestWithParam<SplitCase> {};

// Processes the blocks of a case one after the other on the same module, so the clock and any
// waiting events carry over from one block to the next.
TEST_P(BlockSplitting, RunsBetweenStampsAndAppliesEachEventAtItsFrame)
{
    const SplitCase& c = GetParam();
    ProbeHost probe(pinsOf(8));
    probe.open(8, c.clock);
    for (const Event& e : c.events) {
        probe->queueValue(e.stamp, e.pin, 0);
    }
    // Drops what opening and queueing logged, leaving only entries made by the blocks.
    probe.clearLog();
    StderrCapture err;
    for (const Block& b : c.blocks) {
        probe->process(b.offset, b.frames);
    }
    // None of these cases breaks a host contract, so no check may write a report.
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(probe.log(), c.log);
    EXPECT_EQ(probe->queueEmpty(), c.emptyAfter);
}

// A block covers the stamps from the clock up to, but not including, clock plus frames. In
// TwoEventsInOneBlock the clock is 1000 and the block has 512 frames: stamp 1100 ends a run of
// 100, stamp 1300 a run of 200, and 212 frames remain, which leaves the clock at 1512. With 64
// frames from 1000, stamp 1064 therefore belongs to the next block. Events with equal stamps
// follow each other without a run between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockSplitting,
    testing::Values(
        SplitCase{"EmptyQueueRunsWhole", 1000, {}, {{5, 64}, {0, 1}}, {"run 5 64 @1000", "run 0 1 @1064"}, true},
        SplitCase{"TwoEventsInOneBlock",
                  1000,
                  {{1100, 1}, {1300, 2}},
                  {{0, 512}, {0, 1}},
                  {"run 0 100 @1000", "pin 1 status 0 @1100", "run 100 200 @1100", "pin 2 status 0 @1300",
                   "run 300 212 @1300", "run 0 1 @1512"},
                  true},
        SplitCase{"OffsetCarriesThrough",
                  0,
                  {{7, 1}},
                  {{40, 16}},
                  {"run 40 7 @0", "pin 1 status 0 @7", "run 47 9 @7"},
                  true},
        SplitCase{"EventAtTheClockBeforeAnyFrame", 1000, {{1000, 3}}, {{0, 64}},
                  {"pin 3 status 0 @1000", "run 0 64 @1000"}, true},
        SplitCase{"EventAtTheBlockEndWaits",
                  1000,
                  {{1064, 3}},
                  {{0, 64}, {0, 8}},
                  {"run 0 64 @1000", "pin 3 status 0 @1064", "run 0 8 @1064"},
                  true},
        SplitCase{"EventAtTheBlockEndStaysQueued", 1000, {{1064, 3}}, {{0, 64}}, {"run 0 64 @1000"}, false},
        SplitCase{"EventBeyondTheBlock",
                  1000,
                  {{1100, 2}},
                  {{0, 64}, {0, 64}},
                  {"run 0 64 @1000", "run 0 36 @1064", "pin 2 status 0 @1100", "run 36 28 @1100"},
                  true},
        SplitCase{"EqualStampsInQueueOrder",
                  1000,
                  {{1010, 3}, {1010, 1}},
                  {{0, 64}},
                  {"run 0 10 @1000", "pin 3 status 0 @1010", "pin 1 status 0 @1010", "run 10 54 @1010"},
                  true},
        SplitCase{"InsertBehindEqualAndBeforeGreater",
                  0,
                  {{10, 1}, {20, 2}, {20, 3}, {20, 4}, {15, 5}},
                  {{0, 32}},
                  {"run 0 10 @0", "pin 1 status 0 @10", "run 10 5 @10", "pin 5 status 0 @15", "run 15 5 @15",
                   "pin 2 status 0 @20", "pin 3 status 0 @20", "pin 4 status 0 @20", "run 20 12 @20"},
                  true},
        SplitCase{"LastFrameOfTheBlock",
                  50,
                  {{113, 6}},
                  {{0, 64}},
                  {"run 0 63 @50", "pin 6 status 0 @113", "run 63 1 @113"},
                  true},
        // The block's end wraps to 0x100: every queued stamp lies at or after it.
        SplitCase{"EndWrapsPastTheClock",
                  0xFFFFFF00u,
                  {{0xFFFFFF80u, 1}},
                  {{0, 512}, {0, 16}},
                  {"run 0 512 @4294967040", "run 0 16 @256"},
                  false}),
    CaseName());

// Stamps 900 and 950 fall behind the new clock of 1000 and are raised to it, still in their order,
// while 1200 is left alone and splits the block after 200 frames.
TEST(ResyncClock, LiftsStaleStampsKeepingTheOrder)
{
    ProbeHost probe(pinsOf(4));
    probe.open(4, 0);
    probe->queueValue(900, 1, 0);
    probe->queueValue(950, 2, 0);
    probe->queueValue(1200, 3, 0);
    // Changes only what the host will answer; the module's own clock stays at 0 until resyncClock
    // asks.
    probe->answers().clock = 1000;
    probe->resyncClock();
    probe.clearLog();
    // A stamp left behind the clock would be reported during the block, so silence here confirms
    // the lifting.
    StderrCapture err;
    probe->process(0, 300);
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(probe.log(), (Log{"pin 1 status 0 @1000", "pin 2 status 0 @1000", "run 0 200 @1000",
                                "pin 3 status 0 @1200", "run 200 100 @1200"}));
}

// The host's answer is taken as it is, even when it lies far behind: from 5000 back to 20. The log
// is cleared before the call, so the clock query itself appears as "clock?".
TEST(ResyncClock, MovesTheClockBackToo)
{
    ProbeHost probe(pinsOf(1));
    probe.open(1, 5000);
    probe->answers().clock = 20;
    probe.clearLog();
    probe->resyncClock();
    probe->process(0, 4);
    EXPECT_EQ(probe.log(), (Log{"clock?", "run 0 4 @20"}));
}

// An event of such a type still splits the block at its stamp, here after 10 frames, but calls no
// hook and does not stay in the queue.
TEST(EventTypes, OtherTypesAreTakenOffAtTheirFrameWithoutEffect)
{
    for (std::int32_t type : {1, 4, 5, 6, 7, 99, -1, INT32_MIN}) {
        SCOPED_TRACE(type);
        ProbeHost probe(pinsOf(2));
        probe.open(2, 1000);
        probe->queueEvent(SeEventWords{1010, type, 1, 1, reinterpret_cast<void*>(std::intptr_t{1})});
        probe.clearLog();
        probe->process(0, 64);
        EXPECT_EQ(probe.log(), (Log{"run 0 10 @1000", "run 10 54 @1010"}));
        EXPECT_TRUE(probe->queueEmpty());
    }
}

// The first word passes through with all 32 bits, the second is cut to a signed 16-bit value:
// 0x0001FFFF becomes 0xFFFF, which is -1, 0x00012345 becomes 0x2345, which is 9029, and 0x7FFF8000
// becomes 0x8000, which is -32768.
TEST(EventTypes, ShortMessagePassesFirstAndLow16BitsOfSecond)
{
    ProbeHost probe(pinsOf(1));
    probe.open(1, 1000);
    probe->queueEvent(SeEventWords{1020, se::kEventShortMessage, 7, 0x0001FFFF, nullptr});
    probe->queueEvent(SeEventWords{1020, se::kEventShortMessage, -3, 0x00012345, nullptr});
    probe->queueEvent(SeEventWords{1030, se::kEventShortMessage, 0x7FFFFFFF, 0x7FFF8000, nullptr});
    probe.clearLog();
    probe->process(0, 64);
    EXPECT_EQ(probe.log(), (Log{"run 0 20 @1000", "message 7 -1 @1020", "message -3 9029 @1020", "run 20 10 @1020",
                                "message 2147483647 -32768 @1030", "run 30 34 @1030"}));
}

// What deferred functions were called with, and the host to queue into from one.
std::vector<std::int32_t> deferredArguments;
// A deferred function receives nothing but a 32-bit argument, so it can reach the host only
// through a global. It is null outside the test that uses it.
ProbeHost* queueingHost = nullptr;

void SE_CDECL recordArgument(std::int32_t argument)
{
    deferredArguments.push_back(argument);
}

// The argument doubles as the stamp of the running event, so the new value for pin 2 is due five
// frames later: 1010 gives 1015.
void SE_CDECL queueInsideTheBlock(std::int32_t stamp)
{
    deferredArguments.push_back(stamp);
    (*queueingHost)->queueValue(static_cast<std::uint32_t>(stamp) + 5, 2, 0);
}

// Ownership of the call record goes with the event: the module releases it once the event is
// handled or destroyed, so callers pass a fresh one from new and do not delete it.
SeEventWords deferredWords(std::uint32_t stamp, SeDeferredCall* call)
{
    return {stamp, se::kEventDeferredCall, 0, 0, call};
}

// Both calls share stamp 3, so they run in queue order with no run between them.
TEST(EventTypes, DeferredCallRunsOnceWithItsArgument)
{
    deferredArguments.clear();
    ProbeHost probe(pinsOf(1));
    probe.open(1, 0);
    probe->queueEvent(deferredWords(3, new SeDeferredCall{-77, &recordArgument}));
    probe->queueEvent(deferredWords(3, new SeDeferredCall{0x12345678, &recordArgument}));
    probe.clearLog();
    probe->process(0, 8);
    EXPECT_EQ(deferredArguments, (std::vector<std::int32_t>{-77, 0x12345678}));
    EXPECT_EQ(probe.log(), (Log{"run 0 3 @0", "run 3 5 @3"}));
    // A second block over the emptied queue must not call either function again.
    probe->process(0, 8);
    EXPECT_EQ(deferredArguments.size(), 2u);
}

// A record without a function is released uncalled; a missing record is skipped.
TEST(EventTypes, DeferredCallWithoutRecordOrFunctionDoesNothing)
{
    deferredArguments.clear();
    ProbeHost probe(pinsOf(1));
    probe.open(1, 0);
    probe->queueEvent(deferredWords(1, nullptr));
    probe->queueEvent(deferredWords(2, new SeDeferredCall{5, nullptr}));
    probe->queueEvent(deferredWords(2, new SeDeferredCall{6, &recordArgument}));
    probe.clearLog();
    StderrCapture err;
    probe->process(0, 4);
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(deferredArguments, (std::vector<std::int32_t>{6}));
    // Even the events that do nothing end a run at their stamp: the four frames split into 1, 1
    // and 2.
    EXPECT_EQ(probe.log(), (Log{"run 0 1 @0", "run 1 1 @1", "run 2 2 @2"}));
}

// The module has to look at the queue again after each handler. The event added at 1010 for 1015
// still falls within the block ending at 1064, so the frames split into 10, 5 and 49.
TEST(EventTypes, EventQueuedByAHandlerInsideTheBlockIsHandledInTheSameCall)
{
    deferredArguments.clear();
    ProbeHost probe(pinsOf(3));
    queueingHost = &probe;
    probe.open(3, 1000);
    probe->queueEvent(deferredWords(1010, new SeDeferredCall{1010, &queueInsideTheBlock}));
    probe.clearLog();
    probe->process(0, 64);
    // The host is a local of this test, so the pointer must not outlive it.
    queueingHost = nullptr;
    EXPECT_EQ(deferredArguments, (std::vector<std::int32_t>{1010}));
    EXPECT_EQ(probe.log(), (Log{"run 0 10 @1000", "run 10 5 @1010", "pin 2 status 0 @1015", "run 15 49 @1015"}));
}

// The clock is visible only through the events here. The first block ends at 1064 and leaves stamp
// 1070 queued; the second starts there and delivers it, so the clock moved although no run was
// logged.
TEST(SilentDefault, HandlesEventsAndAdvancesTheClockWithoutRendering)
{
    ProbeHost probe(pinsOf(2));
    // Has to be set before open, because the probe asks for it only while opening.
    probe.keepSilent = true;
    probe.open(2, 1000);
    probe->queueValue(1010, 1, 0);
    probe->queueValue(1070, 0, 0);
    probe.clearLog();
    probe->process(0, 64);
    EXPECT_FALSE(probe->queueEmpty());
    probe->process(0, 64);
    EXPECT_EQ(probe.log(), (Log{"pin 1 status 0 @1010", "pin 0 status 0 @1070"}));
}

// The probe installs its logging function in open, so a block processed earlier has nothing that
// could log a run.
TEST(SilentDefault, NothingRendersBeforeOpen)
{
    ProbeHost probe(pinsOf(1));
    probe->process(0, 256);
    EXPECT_EQ(probe.log(), Log{});
}

// Broken host contracts: reported, then the block goes on soundly.
TEST(HostContract, BlockWithoutFramesIsReportedAndLeavesTheClock)
{
    for (std::int32_t frames : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(frames);
        ProbeHost probe(pinsOf(1));
        probe.open(1, 1000);
        // Due exactly at the clock, so a block that wrongly went on to handle events would deliver
        // it at once.
        probe->queueValue(1000, 0, 0);
        probe.clearLog();
        StderrCapture err;
        probe->process(0, frames);
        EXPECT_EQ(err.finish(), reportLine(se::kCheckBlockFrames));
        EXPECT_EQ(probe.log(), Log{});
        // The next valid block starts at 1000 and delivers the event first: the rejected one
        // consumed neither time nor events.
        probe->process(0, 4);
        EXPECT_EQ(probe.log(), (Log{"pin 0 status 0 @1000", "run 0 4 @1000"}));
    }
}

// The clock is still 0 when stamp 5 is queued, so queueing accepts it; open then moves the clock
// to 1000. The block reports it once, delivers it at 1000 and goes on normally to stamp 1003.
TEST(HostContract, StaleStampFromBeforeOpenIsReportedAndAppliedAtOnce)
{
    ProbeHost probe(pinsOf(2));
    probe->queueValue(5, 1, 0);
    probe->queueValue(1003, 0, 0);
    probe.open(2, 1000);
    probe.clearLog();
    StderrCapture err;
    probe->process(0, 64);
    EXPECT_EQ(err.finish(), reportLine(se::kCheckNextEventStamp));
    EXPECT_EQ(probe.log(),
              (Log{"pin 1 status 0 @1000", "run 0 3 @1000", "pin 0 status 0 @1003", "run 3 61 @1003"}));
}

// Stamp 990 is behind the clock of 1000 and is reported while being queued. The block itself then
// reports nothing and delivers pin 1 at 1000, ahead of the event at 1002, so the late stamp did
// not stay in the past.
TEST(HostContract, EventQueuedInThePastIsReportedAndKeptForTheNextFrame)
{
    ProbeHost probe(pinsOf(2));
    probe.open(2, 1000);
    probe->queueValue(1002, 0, 0);
    StderrCapture err;
    probe->queueValue(990, 1, 0);
    EXPECT_EQ(err.finish(), reportLine(se::kCheckQueuedStamp));
    EXPECT_FALSE(probe->queueEmpty());
    probe.clearLog();
    StderrCapture during;
    probe->process(0, 8);
    EXPECT_EQ(during.finish(), "");
    EXPECT_EQ(probe.log(), (Log{"pin 1 status 0 @1000", "run 0 2 @1000", "pin 0 status 0 @1002", "run 2 6 @1002"}));
}

}  // namespace
}  // namespace sdktest
