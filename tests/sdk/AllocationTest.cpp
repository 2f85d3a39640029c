// The layer without memory, and what it owns at destruction: this program
// replaces the global allocation functions with counting ones that can be told
// to fail, so each allocation the layer makes is seen and can be refused.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "RecordingModule.h"

namespace {

long liveBlocks = 0;
long allocationsUntilFailure = -1;  // -1: never fail

void* allocate(std::size_t size)
{
    if (allocationsUntilFailure == 0) {
        return nullptr;
    }
    if (allocationsUntilFailure > 0) {
        --allocationsUntilFailure;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        ++liveBlocks;
    }
    return block;
}

void release(void* block)
{
    if (block != nullptr) {
        --liveBlocks;
        std::free(block);
    }
}

// Refuses the (n+1)-th allocation from now on, until the scope ends.
class RefuseAllocation {
public:
    explicit RefuseAllocation(long after) { allocationsUntilFailure = after; }
    ~RefuseAllocation() { allocationsUntilFailure = -1; }
};

}  // namespace

void* operator new(std::size_t size)
{
    if (void* block = allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* block) noexcept
{
    release(block);
}
void operator delete[](void* block) noexcept
{
    release(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    release(block);
}

namespace sdktest {
namespace {

using Module = RecordingModule;

TEST(WithoutMemory, FirstOpenLeavesAWorkingModuleWithoutPins)
{
    Module::Host host;
    host.pinCount = 3;
    host.clock = 100;
    host.calls.reserve(16);  // the test's own host allocates nothing while refusing
    Module module(&host);
    module.pins = std::vector<Module::Described>(3, {6, nullptr, 0});
    {
        RefuseAllocation refuse(0);
        module.dispatch(0, 0, 0, nullptr, 0.0f);
    }
    EXPECT_EQ(module.pinCount(), 0);
    EXPECT_EQ(module.pinArray(), nullptr);
    EXPECT_EQ(module.SampleClock(), 100u);
    queue(module, 110, 0, 0, 0, nullptr);
    module.processBlock(0, 32);
    EXPECT_TRUE(module.changed.empty());
    EXPECT_EQ(module.SampleClock(), 132u);
    EXPECT_EQ(module.dispatch(10, 0, 0, nullptr, 0.0f), 1);
}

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
    queue(module, 0, 0, 0, 0, reinterpret_cast<void*>(std::intptr_t{1}));
    module.processBlock(0, 1);
    EXPECT_EQ(module.changed, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 0}}));
}

TEST(WithoutMemory, QueueingDropsTheEventAndKeepsTheQueue)
{
    Module module(nullptr);
    queue(module, 10, 2, 0, 0, nullptr);
    SeEvent* head = module.queueHead();
    {
        RefuseAllocation refuse(0);
        SeEventWords words{5, 2, 0, 0, nullptr};
        EXPECT_EQ(module.dispatch(7, 0, 0, &words, 0.0f), 0);
    }
    EXPECT_EQ(module.queueHead(), head);
    EXPECT_EQ(head->next, nullptr);
    queue(module, 5, 2, 0, 0, nullptr);
    EXPECT_EQ(module.queueHead()->time_stamp, 5u);
}

void SE_CDECL ignore(std::int32_t) {}

TEST(Ownership, DestructionReleasesPinsQueuedEventsAndTheirCallRecords)
{
    const long before = liveBlocks;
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
    host.calls.clear();
    host.calls.shrink_to_fit();
    EXPECT_EQ(liveBlocks, before);
}

TEST(Ownership, HandledEventsAndCallRecordsAreReleased)
{
    Module::Host host;
    Module module(&host);
    host.calls.reserve(16);
    const long before = liveBlocks;
    queue(module, 1, 3, 0, 0, new SeDeferredCall{1, &ignore});
    queue(module, 2, 3, 0, 0, new SeDeferredCall{1, nullptr});
    queue(module, 3, 2, 0, 0, nullptr);
    queue(module, 4, 77, 0, 0, nullptr);
    module.processBlock(0, 8);
    EXPECT_EQ(liveBlocks, before);
}

}  // namespace
}  // namespace sdktest
