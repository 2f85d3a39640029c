// Internals of the host-interface layer that the binary interface cannot show:
// the virtual table order, stored settings, the pin's own state, the reporter,
// and what the entries do when a module throws.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "RecordingModule.h"
#include "SeEntries.h"
#include "SeReport.h"
#include "Reports.h"

namespace sdktest {
namespace {

using Module = RecordingModule;

// The slot of a virtual member function, from its pointer-to-member under the
// Itanium C++ ABI (used by g++ for both targets): 1 + the slot's byte offset.
template <typename F>
std::ptrdiff_t slotOf(F function)
{
    // The two words of a pointer-to-member: ptr encodes the function, adj is the adjustment of the
    // object pointer, which the slot does not depend on.
    struct Representation {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(F) == sizeof(Representation));
    const auto r = std::bit_cast<Representation>(function);
    // Slot 3 is stored as 25 with 8-byte pointers, and (25 - 1) / 8 gives 3; with 4-byte pointers
    // it is 13, and (13 - 1) / 4 gives 3 again.
    return (r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(VirtualTable, OperationsStandInTheirOrder)
{
    // The destructor takes slots 1 and 2 (complete and deleting) in this ABI.
    const std::vector<std::pair<const char*, std::ptrdiff_t>> slots{
        {"pinChanged", slotOf(&SEModule_base::pinChanged)},
        {"processBlock", slotOf(&SEModule_base::processBlock)},
        {"dispatch", slotOf(&SEModule_base::dispatch)},
        {"open", slotOf(&SEModule_base::open)},
        {"close", slotOf(&SEModule_base::close)},
        {"spareHook", slotOf(&SEModule_base::spareHook)},
        {"setSampleRate", slotOf(&SEModule_base::setSampleRate)},
        {"setBlockSize", slotOf(&SEModule_base::setBlockSize)},
        {"sampleRate", slotOf(&SEModule_base::sampleRate)},
        {"blockSize", slotOf(&SEModule_base::blockSize)},
        {"handleEvent", slotOf(&SEModule_base::handleEvent)},
        {"describeModule", slotOf(&SEModule_base::describeModule)},
        {"describePin", slotOf(&SEModule_base::describePin)},
        {"hostQuery5", slotOf(&SEModule_base::hostQuery5)},
        {"hostQuery4", slotOf(&SEModule_base::hostQuery4)},
        {"resyncClock", slotOf(&SEModule_base::resyncClock)},
        {"shortMessage", slotOf(&SEModule_base::shortMessage)},
    };
    // The gap after 0 is the destructor's pair. Inserting, removing or moving a virtual function
    // shifts the numbers behind it, and the failure names every function that moved.
    const std::vector<std::ptrdiff_t> expected{0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i].second, expected[i]) << slots[i].first;
    }
}

// Constructing a module must not call the host: pins, queue and clock stay at their empty defaults
// until open.
TEST(Construction, DefaultsAndNoHostCall)
{
    Module::Host host;
    Module module(&host);
    EXPECT_EQ(module.sampleRate(), 44100.0f);
    EXPECT_EQ(module.blockSize(), 1024);
    EXPECT_EQ(module.SampleClock(), 0u);
    EXPECT_EQ(module.pinCount(), 0);
    EXPECT_EQ(module.queueHead(), nullptr);
    EXPECT_TRUE(host.calls.empty());
}

// Opcode 2 stores its float argument unchecked and ignores index, value and ptr, which are filled
// with unrelated values to show it.
TEST(Settings, SampleRateIsStoredExactlyWhateverIndexAndValueHold)
{
    // Includes a subnormal, a negative zero, infinity and a NaN with payload bits, all of which
    // must survive unchanged.
    const float rates[] = {48000.0f, 44100.5f, 1.0e-40f, -0.0f, std::numeric_limits<float>::infinity(),
                           std::bit_cast<float>(0x7FC01234u)};
    for (float rate : rates) {
        Module module(nullptr);
        module.setBlockSize(77);
        EXPECT_EQ(module.dispatch(2, -9, 123456, &module, rate), 0);
        // Compared as bits because a NaN is unequal to itself and -0.0f equals 0.0f, so a float
        // comparison would fail for one and miss a lost sign in the other.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(module.sampleRate()), std::bit_cast<std::uint32_t>(rate));
        EXPECT_EQ(module.blockSize(), 77);
    }
}

// Opcode 3 does no range check, so 0 and -64 are stored too. The 96000 passed as the float
// argument must not end up in the sample rate.
TEST(Settings, BlockSizeIsStoredWhateverOptHolds)
{
    for (std::int32_t size : {1, 512, 0, -64, INT32_MAX}) {
        Module module(nullptr);
        EXPECT_EQ(module.dispatch(3, 5, size, nullptr, 96000.0f), 0);
        EXPECT_EQ(module.blockSize(), size);
        EXPECT_EQ(module.sampleRate(), 44100.0f);
    }
}

TEST(FetchPinProperties, ClearsTheRecordBeforeDescribePinSeesIt)
{
    Module module(nullptr);
    // With a single described pin, index 0 is answered with true and index 1 with false, so both
    // outcomes are covered.
    module.pins = {{6, nullptr, 0}};
    SePinProperties props;
    for (std::int32_t index : {0, 1}) {
        // Fills the record with a non-zero pattern so that a byte fetchPinProperties fails to
        // clear would show up.
        std::memset(&props, 0xEE, sizeof props);
        EXPECT_EQ(module.fetchPinProperties(index, &props), index == 0);
        EXPECT_EQ(module.describeSaw.back(), std::vector<unsigned char>(sizeof props, 0));
    }
    // Nothing was written for index 1: the record stays cleared.
    SePinProperties zero;
    // Cleared with memset because memcmp below also compares any padding bytes, which an
    // initialiser need not set.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&props, &zero, sizeof props), 0);
}

TEST(CallHost, PassesTheRecordAndArgumentsAndAnswersTheHost)
{
    Module::Host host;
    host.clock = 0xFEDCBA98u;
    Module module(&host);
    int word = 0;
    // The host answers opcode 3 with its clock. The expected value goes through the same
    // conversion to intptr_t, so the comparison holds where that type has only 32 bits and the
    // number turns negative.
    EXPECT_EQ(module.callHost(3, -1, 0x7FFFFFFF, &word, 0.0f), static_cast<std::intptr_t>(0xFEDCBA98u));
    ASSERT_EQ(host.calls.size(), 1u);
    const HostCallRecord& call = host.calls[0];
    EXPECT_EQ(call.record, module.record());
    EXPECT_EQ(call.opcode, 3);
    EXPECT_EQ(call.index, -1);
    EXPECT_EQ(call.value, 0x7FFFFFFF);
    EXPECT_EQ(call.ptr, &word);
    EXPECT_EQ(call.opt, 0.0f);

    // Without a host callback the call is skipped and the answer is 0.
    Module silent(nullptr);
    EXPECT_EQ(silent.callHost(3, 0, 0, nullptr, 0.0f), 0);
}

// A negative pin count from the host is treated as zero. Once the array exists, an id outside it,
// such as 5 with five pins or -1, answers null without a report.
TEST(Pins, OpenCountsThePinsAndBoundsGetPin)
{
    for (std::int32_t count : {0, 1, 5, -3}) {
        SCOPED_TRACE(count);
        Module::Host host;
        host.pinCount = count;
        Module module(&host);
        module.open();
        const std::int32_t built = count < 0 ? 0 : count;
        EXPECT_EQ(module.pinCount(), built);
        EXPECT_NE(module.pinArray(), nullptr);  // an empty array, not a missing one
        StderrCapture err;
        EXPECT_EQ(module.getPin(built), nullptr);
        EXPECT_EQ(module.getPin(-1), nullptr);
        if (built > 0) {
            EXPECT_EQ(module.getPin(built - 1), module.pinArray() + (built - 1));
        }
        EXPECT_EQ(err.finish(), "");
    }
}

// Here the missing array is what gets reported, unlike an id out of range after open, which stays
// silent.
TEST(Pins, GetPinBeforeOpenReportsAndAnswersNull)
{
    Module module(nullptr);
    StderrCapture err;
    EXPECT_EQ(module.getPin(0), nullptr);
    EXPECT_EQ(err.finish(), reportLine(se::kCheckPinsBuilt));
}

TEST(Pins, SecondOpenBuildsAFreshArray)
{
    Module::Host host;
    host.pinCount = 2;
    Module module(&host);
    module.pins = {{6, nullptr, 0}, {6, nullptr, 0}};
    module.open();
    host.pinCount = 4;
    // Only three descriptions for four pins: the last one carries the repeat flag and also serves
    // the fourth. The ids must still run from 0 to 3.
    module.pins.push_back({6, nullptr, se::kPinFlagRepeat});
    module.open();
    EXPECT_EQ(module.pinCount(), 4);
    for (std::int32_t id = 0; id < 4; ++id) {
        EXPECT_EQ(module.getPin(id)->id(), id);
    }
}

// A delivered status of 1 is seen by the hook and then falls back to 0, while others, including
// -1, remain: delivering 2 leaves 2 in status().
TEST(Pin, StatusOneIsMomentaryOtherStatusesStay)
{
    Module::Host host;
    host.pinCount = 1;
    Module module(&host);
    std::int32_t variable = 0;
    module.pins = {{6, &variable, 0}};
    module.open();
    SEPin* pin = module.getPin(0);
    const std::vector<std::pair<std::int32_t, std::int32_t>> afterwards{{1, 0}, {2, 2}, {0, 0}, {-1, -1}, {3, 3}};
    for (auto [status, after] : afterwards) {
        pin->deliverValue(status, 5);
        EXPECT_EQ(module.changed.back(), std::make_pair(0, status));
        EXPECT_EQ(pin->status(), after);
    }
}

// Of the three pins only the first is audio (datatype 5) without a variable, so it alone asks the
// host for a buffer with opcode 7. The second brings its own variable, and the third is of another
// datatype and stays without one.
TEST(Pin, AudioPinWithoutVariableUsesItsOwnSlotForTheHostsBuffer)
{
    Module::Host host;
    host.pinCount = 3;
    float samples[4] = {};
    host.buffer = reinterpret_cast<std::intptr_t>(samples);
    void* described = nullptr;
    Module module(&host);
    module.pins = {{5, nullptr, 0}, {5, &described, 0}, {6, nullptr, 0}};
    module.open();
    std::vector<std::int32_t> bufferRequests;
    for (const auto& call : host.calls) {
        if (call.opcode == 7) {
            bufferRequests.push_back(call.index);
            EXPECT_EQ(call.value, 0);
            EXPECT_EQ(call.ptr, nullptr);
        }
    }
    EXPECT_EQ(bufferRequests, std::vector<std::int32_t>{0});

    SEPin* own = module.getPin(0);
    const auto* at = static_cast<const char*>(own->variable());
    // The address must lie within the pin object itself, so it is valid only as long as that pin
    // stays where it is.
    EXPECT_TRUE(at >= reinterpret_cast<const char*>(own) && at < reinterpret_cast<const char*>(own + 1));
    void* slot;
    // The variable is untyped storage, so the buffer pointer in it is copied out bytewise.
    std::memcpy(&slot, own->variable(), sizeof slot);
    EXPECT_EQ(slot, samples);

    EXPECT_EQ(module.getPin(1)->variable(), &described);
    EXPECT_EQ(module.getPin(2)->variable(), nullptr);
}

// Sending a status only tells the host: it receives 2, while the pin keeps the 7 delivered before.
// The clock has its top bit set, so a sign extension on the way into ptr would be noticed where
// pointers have 64 bits.
TEST(Pin, SendStatusReportsWithTheClockAndKeepsTheStatus)
{
    Module::Host host;
    host.pinCount = 5;
    host.clock = 0xFFFFFFF0u;
    Module module(&host);
    module.pins = std::vector<Module::Described>(5, {6, nullptr, 0});
    module.open();
    SEPin* pin = module.getPin(4);
    pin->deliverValue(7, 0);
    // Forgets the calls made by open, so the one call left is the one from sendStatus.
    host.calls.clear();
    pin->sendStatus(module.SampleClock(), 2);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, 0);
    EXPECT_EQ(host.calls[0].index, 4);
    EXPECT_EQ(host.calls[0].value, 2);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host.calls[0].ptr), std::uintptr_t{0xFFFFFFF0u});
    EXPECT_EQ(host.calls[0].opt, 0.0f);
    EXPECT_EQ(pin->status(), 7);
}

// A default-constructed pin belongs to no module, so delivering and sending must return without
// reaching for one.
TEST(Pin, InertPinDoesNothing)
{
    SEPin pin;
    pin.deliverValue(1, 1);
    pin.sendStatus(0, 2);
    EXPECT_EQ(pin.variable(), nullptr);
    EXPECT_EQ(pin.status(), 0);
}

TEST(HandleEvent, OffItsFrameIsReported)
{
    Module::Host host;
    host.pinCount = 1;
    host.clock = 50;
    Module module(&host);
    module.pins = {{6, nullptr, 0}};
    module.open();
    // Passed to handleEvent directly, because the queue would not deliver it off its frame: the
    // clock is 50 after open and the stamp is 49. It lives on the stack, so handleEvent must not
    // release it.
    SeEvent event{49, 0, 2, 0, nullptr, nullptr};
    StderrCapture err;
    module.handleEvent(&event);
    EXPECT_EQ(err.finish(), reportLine(se::kCheckEventAtClock));
}

// The checks' texts and lines are part of the interface: the table holds them as
// the host reads them.
TEST(Reporter, TheSixChecksKeepTheirConditionsAndLines)
{
    // Listed in table order. The first two share their condition and can be told apart only by
    // line, 184 and 193.
    const std::pair<std::string, int> expected[] = {
        {"sampleFrames > 0", 184},
        {"sampleFrames > 0", 193},
        {"next_event->time_stamp >= current_sample_clock", 203},
        {"e->time_stamp == SampleClock()", 236},
        {"m_pins != 0", 127},
        {"p_event->time_stamp >= SampleClock()", 281},
    };
    // Asserted rather than expected, so the loop below cannot index past a shorter table.
    ASSERT_EQ(se::kCheckPoints.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(se::kCheckPoints[i].condition, expected[i].first) << i;
        EXPECT_EQ(se::kCheckPoints[i].line, expected[i].second) << i;
    }
}

// Spells the whole line out instead of using reportLine, so the text is checked independently of
// that helper.
TEST(Reporter, DefaultWritesTheLineToStandardError)
{
    StderrCapture err;
    se::reportFailedCheck({"x > 0", 42});
    EXPECT_EQ(err.finish(), "Assertion failed: x > 0, file ..\\..\\se_sdk\\SEModule_base, line 42\n");
}

// A reporter is a plain function without a context argument, so the messages have to be collected
// in a global.
std::vector<std::string> captured;

void capture(const char* message)
{
    captured.emplace_back(message);
}

// setReporter returns the reporter it replaces, and null selects the default again: the report of
// "y" then goes to standard error and the captured list stays at one entry.
TEST(Reporter, ReplacedReporterGetsTheMessageAndNullRestoresTheDefault)
{
    captured.clear();
    const se::Reporter previous = se::setReporter(&capture);
    StderrCapture err;
    Module module(nullptr);
    module.processBlock(0, 0);
    EXPECT_EQ(captured, std::vector<std::string>{
                            "Assertion failed: sampleFrames > 0, file ..\\..\\se_sdk\\SEModule_base, line 184"});
    EXPECT_EQ(se::setReporter(nullptr), &capture);
    se::reportFailedCheck({"y", 1});
    EXPECT_EQ(err.finish(), reportLine({"y", 1}));
    EXPECT_EQ(captured.size(), 1u);
    // The reporter is shared by the whole program, so it is put back for the tests that follow.
    se::setReporter(previous);
}

// A module whose operations throw on request.
class ThrowingModule : public SEModule_base {
public:
    // The flag belongs to the test, since the object itself can no longer be asked once it is
    // destroyed.
    explicit ThrowingModule(bool* destroyed) : SEModule_base(nullptr), m_destroyed(destroyed) {}
    ~ThrowingModule() override { *m_destroyed = true; }
    void open() override { throw std::runtime_error("open"); }
    // Throws an int, so an entry that caught only std::exception would let it through.
    void close() override { throw 7; }
    void processBlock(std::int32_t, std::int32_t) override { throw std::bad_alloc(); }

private:
    bool* m_destroyed;
};

// Goes through the record as a host does. A throwing open (opcode 0) answers 0 and a throwing
// process just returns, both leaving the instance alive. Opcode 1 closes and destroys it, so the
// record must not be used afterwards.
TEST(Entries, NoExceptionCrossesIntoTheHost)
{
    bool destroyed = false;
    auto* module = new ThrowingModule(&destroyed);
    SeModuleRecord* record = module->record();
    EXPECT_NO_THROW(EXPECT_EQ(record->dispatcher(record, 0, 0, 0, nullptr, 0.0f), 0));
    EXPECT_NO_THROW(record->process(record, 0, 64));
    EXPECT_FALSE(destroyed);
    // A close that throws still ends with the instance destroyed.
    EXPECT_NO_THROW(EXPECT_EQ(record->dispatcher(record, 1, 0, 0, nullptr, 0.0f), 1));
    EXPECT_TRUE(destroyed);
}

TEST(Entries, ReachTheObjectThroughTheRecord)
{
    Module::Host host;
    Module* module = new Module(&host);
    SeModuleRecord* record = module->record();
    EXPECT_EQ(record->dispatcher, &se::dispatcherEntry);
    EXPECT_EQ(record->process, &se::processEntry);
    // The record holds the address of the base subobject, so the comparison converts to the base
    // first.
    EXPECT_EQ(record->object, static_cast<SEModule_base*>(module));
    host.clock = 300;
    // Opcode 8 makes the module take over the host's clock of 300; the 12 frames processed next
    // bring it to 312.
    record->dispatcher(record, 8, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(module->SampleClock(), 300u);
    record->process(record, 0, 12);
    EXPECT_EQ(module->SampleClock(), 312u);
    // Closing also deletes the module, which is why it was created with new and is not deleted
    // here.
    EXPECT_EQ(record->dispatcher(record, 1, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
}  // namespace sdktest
