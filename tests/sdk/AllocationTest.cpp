// The layer without memory, and what it owns at destruction: this program links
// the counting allocator, so each allocation the layer makes is seen and can be
// refused.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CountingAllocator.h"
#include "RecordingModule.h"

namespace sdktest {
namespace {

using Module = RecordingModule;
using testsupport::liveBlocks;
// Refuses the (n+1)-th allocation from now on, until the scope ends.
using RefuseAllocation = testsupport::AllocationRefusal;

// An open that gets no memory still reads the host's clock, so the module keeps time and consumes
// events, but it ends with zero pins although the host announced three.
TEST(WithoutMemory, FirstOpenLeavesAWorkingModuleWithoutPins)
{
    Module::Host host;
    host.pinCount = 3;
    host.clock = 100;
    host.calls.reserve(16);  // the test's own host allocates nothing while refusing
    Module module(&host);
    module.pins = std::vector<Module::Described>(3, {6, nullptr, 0});
    {
        // Zero means the very next allocation fails. The inner scope ends the refusal before the
        // checks and the queueing below, which need memory again.
        RefuseAllocation refuse(0);
        module.dispatch(0, 0, 0, nullptr, 0.0f);
    }
    EXPECT_EQ(module.pinCount(), 0);
    EXPECT_EQ(module.pinArray(), nullptr);
    EXPECT_EQ(module.SampleClock(), 100u);
    // Frame 110 lies inside the block from 100 to 132, so the event is taken off, finds no pin and
    // calls no hook.
    queue(module, 110, 0, 0, 0, nullptr);
    module.processBlock(0, 32);
    EXPECT_TRUE(module.changed.empty());
    EXPECT_EQ(module.SampleClock(), 132u);
    EXPECT_EQ(module.dispatch(10, 0, 0, nullptr, 0.0f), 1);
}

// A failed rebuild must leave the old array in place: same address and still two pins, not the
// five the host now announces.
TEST(WithoutMemory, SecondOpenKeepsThePinsOfTheFirst)
{
    Module::Host host;
    host.pinCount = 2;
    host.calls.reserve(16);
    Module module(&host);
    module.pins = std::vector<Module::Described>(2, {6, nullptr, 0});
    module.open();
    SEPin* first = module.pinArray();
    host.pinCount = 5;
    {
        RefuseAllocation refuse(0);
        module.open();
    }
    EXPECT_EQ(module.pinArray(), first);
    EXPECT_EQ(module.pinCount(), 2);
    // The last word carries the pin id as a number, here 1, which is why the hook reports pin 1
    // with status 0.
    queue(module, 0, 0, 0, 0, reinterpret_cast<void*>(std::intptr_t{1}));
    module.processBlock(0, 1);
    EXPECT_EQ(module.changed, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 0}}));
}

constexpr std::int32_t kPool = SEModule_base::kEventPoolSize;

std::int32_t queueLength(const Module& module)
{
    std::int32_t n = 0;
    for (const SeEvent* e = module.queueHead(); e != nullptr; e = e->next) {
        ++n;
    }
    return n;
}

// Without memory the module's own nodes still serve; once they are all queued,
// an event is dropped and the queue stays as it was.
TEST(WithoutMemory, QueueingTakesThePoolThenDropsTheEventAndKeepsTheQueue)
{
    Module module(nullptr);
    {
        RefuseAllocation refuse(0);
        for (std::int32_t i = 0; i < kPool; ++i) {
            queue(module, 10, 2, 0, 0, nullptr);
        }
    }
    ASSERT_EQ(queueLength(module), kPool);
    SeEvent* head = module.queueHead();
    {
        RefuseAllocation refuse(0);
        SeEventWords words{5, 2, 0, 0, nullptr};
        EXPECT_EQ(module.dispatch(7, 0, 0, &words, 0.0f), 0);
    }
    EXPECT_EQ(module.queueHead(), head);
    EXPECT_EQ(queueLength(module), kPool);
    queue(module, 5, 2, 0, 0, nullptr);
    EXPECT_EQ(module.queueHead()->time_stamp, 5u);
    EXPECT_EQ(queueLength(module), kPool + 1);
}

// A host may queue any number of events ahead; the pool's nodes cost no
// allocation, each one beyond them one, and every event is applied in stamp
// order, its own nodes and the allocator's mixed. Handled nodes serve again.
TEST(EventPool, QueuesWithoutAllocatingUpToItsSizeAndEveryEventBeyond)
{
    Module::Host host;
    host.pinCount = 1;
    host.calls.reserve(16);
    Module module(&host);
    std::int32_t setting = 0;
    module.pins = {{6, &setting, 0}};
    module.open();
    constexpr std::int32_t kBeyond = 5;
    module.changed.reserve(2 * (kPool + kBeyond));
    // Stamps that fall back and forth, so that nodes of both kinds interleave
    // in the queue; the pin status carries the event's number.
    const auto stampOf = [](std::int32_t i) { return static_cast<std::uint32_t>((i * 7) % 23); };
    const auto queueValue = [&](std::int32_t i) {
        queue(module, stampOf(i), 0, i, 0, nullptr);
    };
    {
        testsupport::AllocationCounting counting;
        for (std::int32_t i = 0; i < kPool; ++i) {
            queueValue(i);
        }
        EXPECT_EQ(counting.tally().allocations, 0);
    }
    {
        testsupport::AllocationCounting counting;
        for (std::int32_t i = kPool; i < kPool + kBeyond; ++i) {
            queueValue(i);
        }
        EXPECT_EQ(counting.tally().allocations, kBeyond);
    }
    {
        testsupport::AllocationCounting counting;
        module.processBlock(0, 32);
        EXPECT_EQ(counting.tally().allocations, 0);
        EXPECT_EQ(counting.tally().releasedBytes, kBeyond * static_cast<std::int64_t>(sizeof(SeEvent)));
    }
    // Expected: by stamp, and in queueing order among equal stamps.
    std::vector<std::pair<std::int32_t, std::int32_t>> expected;
    for (std::uint32_t stamp = 0; stamp < 23; ++stamp) {
        for (std::int32_t i = 0; i < kPool + kBeyond; ++i) {
            if (stampOf(i) == stamp) {
                expected.emplace_back(0, i);
            }
        }
    }
    EXPECT_EQ(module.changed, expected);
    EXPECT_EQ(module.queueHead(), nullptr);
    {
        testsupport::AllocationCounting counting;
        for (std::int32_t i = 0; i < kPool; ++i) {
            queue(module, 40, 0, i, 0, nullptr);
        }
        EXPECT_EQ(counting.tally().allocations, 0);
    }
    EXPECT_EQ(queueLength(module), kPool);
}

void SE_CDECL ignore(std::int32_t) {}

// No block is processed, so the destructor alone has to release the events, including a call
// record with a function, one without and an event with no record.
TEST(Ownership, DestructionReleasesPinsQueuedEventsAndTheirCallRecords)
{
    // Taken before host and module exist, so whatever either of them still holds at the end counts
    // as a difference.
    const std::int64_t before = liveBlocks();
    Module::Host host;
    host.pinCount = 4;
    auto* module = new Module(&host);
    module->pins = std::vector<Module::Described>(4, {6, nullptr, 0});
    module->open();
    queue(*module, 10, 0, 0, 0, nullptr);
    queue(*module, 11, 3, 0, 0, new SeDeferredCall{1, &ignore});
    queue(*module, 12, 3, 0, 0, new SeDeferredCall{1, nullptr});
    queue(*module, 13, 3, 0, 0, nullptr);
    module->open();  // a second open releases the first array
    module->describeSaw.clear();
    module->describeSaw.shrink_to_fit();
    delete module;
    // The host outlives the final count, and clear() alone would keep the log's buffer allocated.
    host.calls.clear();
    host.calls.shrink_to_fit();
    EXPECT_EQ(liveBlocks(), before);
}

TEST(Ownership, HandledEventsAndCallRecordsAreReleased)
{
    Module::Host host;
    Module module(&host);
    host.calls.reserve(16);
    // Taken after the host's log has reserved its room, so only the events and call records move
    // the count. The block of 8 frames covers all four stamps.
    const std::int64_t before = liveBlocks();
    queue(module, 1, 3, 0, 0, new SeDeferredCall{1, &ignore});
    queue(module, 2, 3, 0, 0, new SeDeferredCall{1, nullptr});
    queue(module, 3, 2, 0, 0, nullptr);
    queue(module, 4, 77, 0, 0, nullptr);
    module.processBlock(0, 8);
    EXPECT_EQ(liveBlocks(), before);
}

}  // namespace
}  // namespace sdktest
