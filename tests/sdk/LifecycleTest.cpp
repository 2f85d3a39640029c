// Construction, open and close cycles that leave work behind: events of every
// type still queued, deferred-call records never called, a second open. Run
// under a leak checker, this shows that an instance releases all it owns.
#include <gtest/gtest.h>

#include "ProbeHost.h"

namespace sdktest {
namespace {

void SE_CDECL neverCalled(std::int32_t)
{
    ADD_FAILURE() << "a deferred call still queued at close ran";
}

void queueOneOfEachType(harness::HostInstance& host, std::uint32_t stamp)
{
    host.queueValue(stamp, 0, 1);
    host.queueEvent(SeEventWords{stamp + 1, se::kEventShortMessage, 1, 2, nullptr});
    host.queueEvent(SeEventWords{stamp + 2, se::kEventDeferredCall, 0, 0, new SeDeferredCall{1, &neverCalled}});
    host.queueEvent(SeEventWords{stamp + 3, se::kEventDeferredCall, 0, 0, new SeDeferredCall{1, nullptr}});
    host.queueEvent(SeEventWords{stamp + 3, 42, 0, 0, nullptr});
}

TEST(Lifecycle, InstancesReleaseEverythingTheyOwn)
{
    for (int cycle = 0; cycle < 20; ++cycle) {
        ProbeHost probe({ProbePin{se::kDatatypeStream, false}, ProbePin{se::kDatatypeWord32, true, se::kPinFlagRepeat}});
        queueOneOfEachType(probe.host(), 100);
        if (cycle % 2 == 0) {
            probe.open(4 + cycle, 10);
            probe->process(0, 16);
        }
        if (cycle % 4 == 0) {
            probe->dispatch(se::kOpen);  // a second open rebuilds the pins
            probe->process(0, 16);
        }
        queueOneOfEachType(probe.host(), 1000);
        EXPECT_EQ(probe->close(), 1);
    }
}

TEST(Lifecycle, InstanceNeverOpenedClosesCleanly)
{
    ProbeHost probe(pinsOf(3), harness::Callback::Null);
    EXPECT_EQ(probe->close(), 1);
}

}  // namespace
}  // namespace sdktest
