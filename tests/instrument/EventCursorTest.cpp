// The loop every player host cuts its frames with: which frames are rendered
// before each event, for events in order, at equal frames, out of order, before
// the start and past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EventCursor.h"

namespace {

// "r from+count" for each render call, "e frame" for each event where it applies.
std::vector<std::string> trace(std::uint32_t frames, const std::vector<std::int64_t>& stamps)
{
    std::vector<std::string> steps;
    instrument::EventCursor cursor(frames, [&steps](std::uint32_t from, std::uint32_t count) {
        steps.push_back("r " + std::to_string(from) + "+" + std::to_string(count));
    });
    for (const std::int64_t stamp : stamps) {
        cursor.advanceTo(stamp);
        steps.push_back("e " + std::to_string(cursor.frame()));
    }
    cursor.finish();
    return steps;
}

TEST(EventCursor, RendersTheFramesBeforeEachEventAndHoldsStrayStampsWithinTheRun)
{
    const struct {
        const char* what;
        std::uint32_t frames;
        std::vector<std::int64_t> stamps;
        std::vector<std::string> steps;
    } cases[] = {
        {"no events", 10, {}, {"r 0+10"}},
        {"in order, two at one frame", 10, {3, 3, 7}, {"r 0+3", "e 3", "e 3", "r 3+4", "e 7", "r 7+3"}},
        {"at the first frame", 10, {0}, {"e 0", "r 0+10"}},
        {"out of order", 10, {5, 2}, {"r 0+5", "e 5", "e 5", "r 5+5"}},
        {"before the start", 10, {-4, 1}, {"e 0", "r 0+1", "e 1", "r 1+9"}},
        {"at and past the end", 10, {10, 12}, {"r 0+10", "e 10", "e 10"}},
        {"a run of no frames", 0, {0, 5}, {"e 0", "e 0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trace(c.frames, c.stamps), c.steps) << c.what;
    }
}

}  // namespace
