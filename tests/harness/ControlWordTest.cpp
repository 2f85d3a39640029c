/*
 * Checks that ControlWordScope loads an x87 control word, restores the previous one on leaving,
 * and that a module's process call runs under it. Words are read back from the processor, and for
 * the module from a stream the fixture writes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ControlWord.h"
#include "Fixture.h"
#include "HostInstance.h"

namespace {

using harness::ControlWordScope;

TEST(ControlWordScope, LoadsItsWordAndRestoresThePreviousOneInNestingOrder)
{
    // Read rather than assumed, since the restored word must be whatever was in force before.
    const x87::ControlWord outside = x87::controlWord();
    {
        ControlWordScope outer(harness::kControlWord64Bit);
        EXPECT_EQ(outer.previous(), outside);
        EXPECT_EQ(x87::controlWord(), 0x037F);
        {
            ControlWordScope inner(0x0E7F);  // 53-bit precision, rounding toward zero
            EXPECT_EQ(inner.previous(), 0x037F);
            EXPECT_EQ(x87::controlWord(), 0x0E7F);
        }
        EXPECT_EQ(x87::controlWord(), 0x037F);
    }
    EXPECT_EQ(x87::controlWord(), outside);
}

TEST(ControlWordScope, RestoresWhenLeftByAnException)
{
    const x87::ControlWord outside = x87::controlWord();
    try {
        ControlWordScope scope(harness::kControlWord53Bit);
        EXPECT_EQ(x87::controlWord(), 0x027F);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(x87::controlWord(), outside);
}

TEST(ControlWordScope, TheModuleRunsUnderTheScopesWord)
{
    auto library = fixture::load();
    ASSERT_NE(library, nullptr);
    harness::HostInstance host(*library);
    // The fixture asks for its clock buffer while opening, so streams come first; until opened it
    // renders nothing.
    host.allocateStreams(2);
    host.open();
    // 0x027F = 639 and 0x037F = 895, as the fixture writes them.
    const std::pair<x87::ControlWord, float> runs[] = {{0x027F, 639.0f}, {0x037F, 895.0f}};
    // Each pass renders one frame under its own word, so frame 0 holds 639 and frame 1 holds 895.
    for (std::int32_t offset = 0; offset < 2; ++offset) {
        ControlWordScope scope(runs[offset].first);
        host.process(offset, 1);
        EXPECT_EQ(host.stream(fixture::kControlWord)[offset], runs[offset].second);
    }
}

}  // namespace
