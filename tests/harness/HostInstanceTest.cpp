/*
 * Runs harness instances on fixture modules through their life: description, open, queued events,
 * process, close. The checks read both sides: the samples the module leaves in the host's buffers
 * and the service calls the host logs. In the tests that process audio, answers and streams are
 * set up before open, because the module asks for its clock and for some buffers while opening.
 * Event times are on the module's clock, not relative to a block. Shared setup loads the default
 * fixture; tests that need another fixture load it themselves.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Fixture.h"
#include "HostInstance.h"

namespace {

using harness::HostError;
using harness::HostInstance;

class HostInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so the tests can
        // dereference library without checking it again. As a fixture member it also outlives the
        // HostInstance objects local to each test body.
        library = fixture::load();
        ASSERT_NE(library, nullptr);
    }
    std::unique_ptr<harness::ModuleLibrary> library;
};

TEST_F(HostInstanceTest, ReadsTheDescriptionRecordsTheModuleFills)
{
    HostInstance host(*library);
    const auto module = host.describeModule();
    EXPECT_EQ(module.name, "Harness Fixture");
    EXPECT_EQ(module.uniqueId, "harness fixture module");
    EXPECT_EQ(module.about, "Out = In x Gain\nClock and Control Word as seen by the module");

    struct Expected {
        const char* name;
        std::int32_t direction;
        std::int32_t datatype;
        const char* defaultValue;  // null: none given
        bool hasVariable;
    };
    // The order matters: a row's position is the pin id it is compared with, so Gain is 1 and
    // Control Word is 4.
    const Expected expected[] = {
        {"In", 0, 5, "0", true},         {"Gain", 3, 6, "1", true},  {"Out", 1, 5, nullptr, true},
        {"Clock", 1, 5, nullptr, false}, {"Control Word", 1, 5, nullptr, true},
    };
    const auto& pins = host.describePins();
    // Must be fatal, since the loop indexes expected by the pin count and would read past the
    // table if the module described more pins.
    ASSERT_EQ(pins.size(), std::size(expected));
    for (std::size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(pins[i].id, static_cast<std::int32_t>(i));
        EXPECT_EQ(pins[i].name, expected[i].name);
        EXPECT_EQ(pins[i].direction, expected[i].direction);
        EXPECT_EQ(pins[i].datatype, expected[i].datatype);
        EXPECT_EQ(pins[i].defaultValue.has_value(), expected[i].defaultValue != nullptr);
        // The second condition avoids dereferencing an empty optional after the has_value check
        // above has already reported the mismatch.
        if (expected[i].defaultValue != nullptr && pins[i].defaultValue) {
            EXPECT_EQ(*pins[i].defaultValue, expected[i].defaultValue);
        }
        EXPECT_EQ(pins[i].variable != nullptr, expected[i].hasVariable);
        EXPECT_EQ(pins[i].flags, 0);
    }
    // Valid ids are 0 to 4, so 5 is the first one past the end and -1 lies just below the range.
    EXPECT_FALSE(host.describePin(5));
    EXPECT_FALSE(host.describePin(-1));
    EXPECT_EQ(host.pinId("Control Word"), 4);
}

TEST_F(HostInstanceTest, AnUnknownPinNameIsAnErrorListingTheModulesPins)
{
    HostInstance host(*library);
    // A plain try block is used because the whole message is compared. "Output" also shows that a
    // name merely starting with an existing pin's name, "Out", is not accepted.
    try {
        host.pinId("Output");
        ADD_FAILURE() << "pinId accepted an unknown name";
    } catch (const HostError& error) {
        EXPECT_EQ(std::string(error.what()), "the module has no pin \"Output\"; its pins are \"In\", \"Gain\", \"Out\", "
                                             "\"Clock\", \"Control Word\"");
    }
}

TEST_F(HostInstanceTest, OpenAnswersTheServicesAndLogsEveryCall)
{
    HostInstance host(*library);
    host.answers().clock = 1234;
    // Has to come before open: the buffer handed to the module for Clock is the one allocated
    // here, and its address is compared after processing.
    host.allocateStreams(4);
    const float* clockBuffer = host.stream(fixture::kClock).data();
    host.open();
    EXPECT_TRUE(host.isOpen());
    EXPECT_EQ(host.answers().pinCount, 5);

    const auto& calls = host.calls();
    // Fatal, because the entries are indexed below. The order of the four calls is part of what is
    // checked, not just their presence.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].opcode, 3);
    EXPECT_EQ(calls[1].opcode, 14);
    EXPECT_EQ(calls[2].opcode, 7);
    EXPECT_EQ(calls[2].index, fixture::kClock);
    EXPECT_EQ(calls[3].opcode, 0);
    EXPECT_EQ(calls[3].index, fixture::kOut);
    EXPECT_EQ(calls[3].value, 2);
    // This pointer argument carries a number rather than an address: the clock value the host
    // answered, so it is compared as an integer.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(calls[3].ptr), 1234u);

    // Service 7 handed over the harness's own buffer for the pin without a variable.
    host.process(0, 4);
    EXPECT_EQ(host.stream(fixture::kClock).data(), clockBuffer);
    // The module writes its clock for each frame, so a start of 1234 gives 1234 to 1237 over four
    // frames.
    EXPECT_EQ(std::vector<float>(clockBuffer, clockBuffer + 4), (std::vector<float>{1234, 1235, 1236, 1237}));
}

TEST_F(HostInstanceTest, UnknownServicesGoToOtherAndItsExceptionsReachTheCaller)
{
    HostInstance host(*library);
    EXPECT_EQ(host.dispatch(se::kHostQuery4, 3, 4), 0);  // no `other`: 0
    host.answers().other = [](const harness::HostCall& call) -> std::intptr_t { return call.index * 100 + call.value; };
    // The handler gets the arguments of dispatch: index 3 and value 4 give 3 * 100 + 4 = 304.
    EXPECT_EQ(host.dispatch(se::kHostQuery4, 3, 4), 304);
    // Two entries show that the first call was logged as well, although no handler was set and it
    // was answered with 0.
    ASSERT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(host.calls()[1].opcode, 42);

    host.answers().other = [](const harness::HostCall&) -> std::intptr_t { throw std::runtime_error("host failed"); };
    // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and can check its type.
    EXPECT_THROW(
        {
            try {
                host.dispatch(se::kHostQuery4);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "host failed");
                throw;
            }
        },
        std::runtime_error);
    // The exception was delivered once; the instance goes on.
    host.answers().other = nullptr;
    EXPECT_EQ(host.dispatch(se::kHostQuery4), 0);
    EXPECT_TRUE(host.queueEmpty());
}

TEST_F(HostInstanceTest, ProcessesThroughBoundBuffersWithEventsAtTheirFrames)
{
    HostInstance host(*library);
    host.answers().clock = 50;
    host.allocateStreams(8);
    auto in = host.stream(fixture::kIn);
    for (int i = 0; i < 8; ++i) {
        in[i] = static_cast<float>(i + 1);
    }
    host.open();
    // Time 53 on a clock that starts at 50 is frame 3, inside the first block of five.
    host.queueFloat(53, fixture::kGain, 0.5f);
    EXPECT_FALSE(host.queueEmpty());
    host.process(0, 5);
    // The second block continues at offset 5 in the same buffers. The gain set in the first block
    // has to survive the boundary.
    host.process(5, 3);
    EXPECT_TRUE(host.queueEmpty());
    const std::vector<float> out(host.stream(fixture::kOut).begin(), host.stream(fixture::kOut).end());
    // Gain is 1 for frames 0 to 2, then 0.5: frame 3 gives 4 * 0.5 = 2 and frame 7 gives 8 * 0.5 =
    // 4.
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 2, 2.5f, 3, 3.5f, 4}));

    // A buffer bound by the caller replaces the harness's one for the next block.
    std::vector<float> own(8, -1.0f);
    host.bindStream(fixture::kOut, own.data());
    // Offset 0 reads the inputs 1 and 2 again at the gain of 0.5 still in force. The remaining -1
    // values show that nothing beyond the two frames was written.
    host.process(0, 2);
    EXPECT_EQ(own, (std::vector<float>{0.5f, 1, -1, -1, -1, -1, -1, -1}));
}

// Pins the module's repeat flag adds have no variable: their buffers go to the
// module through service 7 at open.
TEST(HostInstanceRepeat, AllocatesTheRepeatedPinsUpToTheHostsPinCount)
{
    auto library = fixture::load(FIXTURE_REPEAT);
    ASSERT_NE(library, nullptr);
    HostInstance host(*library);
    // Five described pins plus two repeated ones, ids 5 and 6. It is set before allocateStreams,
    // which allocates up to this count, so stream(7) below is out of range.
    host.answers().pinCount = 7;
    host.allocateStreams(3);
    auto in = host.stream(fixture::kIn);
    in[0] = 1.0f;
    in[1] = -2.0f;
    in[2] = 0.5f;
    host.open();
    host.process(0, 3);
    // The gain stays at its default of 1, so Out and both repeated pins carry the input unchanged.
    const std::vector<float> out = {1.0f, -2.0f, 0.5f};
    for (std::int32_t pin : {fixture::kOut, 5, 6}) {
        SCOPED_TRACE(pin);
        const auto samples = host.stream(pin);
        EXPECT_EQ(std::vector<float>(samples.begin(), samples.end()), out);
    }
    EXPECT_THROW(host.stream(7), HostError);
}

TEST_F(HostInstanceTest, ResyncTakesTheHostsClockAgain)
{
    HostInstance host(*library);
    host.allocateStreams(2);
    host.open();
    // Changed after open, when the module has already taken its clock. Processing makes no service
    // call, so 700 reaches the module through resyncClock.
    host.answers().clock = 700;
    host.resyncClock();
    host.process(0, 2);
    EXPECT_EQ(host.stream(fixture::kClock)[0], 700.0f);
    EXPECT_EQ(host.stream(fixture::kClock)[1], 701.0f);
}

TEST_F(HostInstanceTest, ANullCallbackLeavesTheModuleWithZeroAnswers)
{
    HostInstance host(*library, harness::Callback::Null);
    host.answers().clock = 500;
    host.allocateStreams(4);
    auto in = host.stream(fixture::kIn);
    std::fill(in.begin(), in.end(), 1.0f);
    host.open();
    // With no callback to reach the host, nothing is logged, neither here nor after processing.
    EXPECT_TRUE(host.calls().empty());
    // The module's clock is 0, not the 500 the harness would have answered.
    host.queueFloat(2, fixture::kGain, 3.0f);
    host.process(0, 4);
    const std::vector<float> out(host.stream(fixture::kOut).begin(), host.stream(fixture::kOut).end());
    // On a clock starting at 0, time 2 is frame 2, so the gain of 3 applies to the last two
    // frames.
    EXPECT_EQ(out, (std::vector<float>{1, 1, 3, 3}));
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(HostInstanceTest, CloseEndsTheInstance)
{
    HostInstance host(*library);
    // Closing works without a preceding open. Afterwards the record is null, and both dispatch and
    // a second close throw.
    EXPECT_EQ(host.close(), 1);
    EXPECT_TRUE(host.isClosed());
    EXPECT_EQ(host.record(), nullptr);
    EXPECT_THROW(host.dispatch(se::kQueueEmpty), HostError);
    EXPECT_THROW(host.close(), HostError);
}

TEST(HostInstanceRefusal, MainAnsweringNullOrABadMagicIsAHostError)
{
    const std::pair<const char*, const char*> cases[] = {
        {FIXTURE_NULL_MAIN, "main answered no module record"},
        {FIXTURE_BAD_MAGIC, "the module record's magic is not 0x5345504C"},
    };
    // Both libraries load; the HostInstance constructor is what refuses them, with the library's
    // path in front of the message.
    for (const auto& [path, message] : cases) {
        auto library = fixture::load(path);
        ASSERT_NE(library, nullptr);
        try {
            HostInstance host(*library);
            ADD_FAILURE() << path << " was accepted";
        } catch (const HostError& error) {
            EXPECT_EQ(std::string(error.what()), std::string(path) + ": " + message);
        }
    }
}

// Each thread's instances must see only their own host's answers.
TEST_F(HostInstanceTest, InstancesOnSeveralThreadsGetTheirOwnAnswers)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    // One slot per thread, sized before any thread starts, so each thread writes only its own
    // string and no lock is needed. The main thread reads them after the joins.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; everything
        // else is shared by reference, including the one library.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
                HostInstance host(*library);
                // Different for every thread and round: thread 2 in round 3 starts at 30003. The
                // largest value, 80024 plus 15 frames, is still exact as a float.
                const std::uint32_t clock = 10000u * static_cast<std::uint32_t>(t + 1) + static_cast<std::uint32_t>(round);
                host.answers().clock = clock;
                host.answers().other = [t](const harness::HostCall&) -> std::intptr_t { return t; };
                host.allocateStreams(16);
                host.open();
                for (int q = 0; q < 50; ++q) {
                    if (host.dispatch(se::kHostQuery4) != t) {
                        failures[t] = "service 42 answered another thread's value";
                    }
                }
                host.process(0, 16);
                for (int i = 0; i < 16; ++i) {
                    if (host.stream(fixture::kClock)[i] != static_cast<float>(clock + static_cast<std::uint32_t>(i))) {
                        failures[t] = "the module saw another instance's clock";
                    }
                }
                // Four calls come from open and fifty from the loop above; process adds none. Any
                // other total means that a call landed in another instance's log.
                if (host.calls().size() != 4u + 50u) {
                    failures[t] = "calls were logged on the wrong instance";
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

}  // namespace
