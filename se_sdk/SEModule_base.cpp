/*
 * Renders audio blocks in runs cut at the stamps of queued events, so that each event takes effect
 * at its own frame. Host requests enter through dispatch, which can build the pins, copy an event
 * into the queue or move the clock; processBlock then takes events from the head, renders up to
 * each one and hands it to handleEvent. Both sides share the sample clock, the sorted event list
 * and the pool of free nodes as plain fields without a lock, so their calls must not overlap. Pins
 * exist only after open, and value events need them.
 */
#include "SEModule_base.h"

#include <cstring>
#include <new>

#include "SeEntries.h"
#include "SeReport.h"

namespace {

// Words of the record the module sets besides its own fields; their meaning is the host's.
constexpr std::int32_t kRecordWord40 = 1;

constexpr float kDefaultSampleRate = 44100.0f;
constexpr std::int32_t kDefaultBlockSize = 1024;

// The pin id travels in the event's pointer word; anything outside 32 bits names no pin.
std::int32_t pinIdOf(const SeEvent& e)
{
    // Checked at pointer width before narrowing, so a large word cannot wrap to a valid id. The -1
    // given for a bad word makes getPin answer null, and the event then does nothing.
    const auto raw = reinterpret_cast<std::intptr_t>(e.ptr);
    return raw >= 0 && raw <= INT32_MAX ? static_cast<std::int32_t>(raw) : -1;
}

}  // namespace

// processBlock calls through processFunction without a null test, so it starts at silentProcess
// and must point at a function from then on. The record and the free list hold addresses within
// this object, which must therefore stay where it was built.
SEModule_base::SEModule_base(SeHostCallback callback)
    : m_callback(callback), m_sample_rate(kDefaultSampleRate), m_block_size(kDefaultBlockSize), m_pins(nullptr),
      m_sample_clock(0), processFunction(&SEModule_base::silentProcess), m_events(nullptr), m_pin_count(0),
      m_event_pool(), m_free_events(nullptr)
{
    // Each node is pushed in front of the last, so the list starts at m_event_pool[63] and ends at
    // m_event_pool[0].
    for (SeEvent& node : m_event_pool) {
        node.next = m_free_events;
        m_free_events = &node;
    }
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = se::kModuleMagic;
    m_record.dispatcher = &se::dispatcherEntry;
    m_record.object = this;
    m_record.hostWord40 = kRecordWord40;
    m_record.process = &se::processEntry;
}

void SEModule_base::pinChanged(SEPin*) {}

SEModule_base::~SEModule_base()
{
    // Events left here are freed without being applied: a deferred call still queued never runs.
    while (m_events != nullptr) {
        SeEvent* e = m_events;
        m_events = e->next;
        discardUnhandled(e);
    }
    delete[] m_pins;
}

void SEModule_base::processBlock(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    // A block of no frames renders nothing and leaves the clock where it is.
    if (!se::check(sampleFrames > 0, se::kCheckBlockFrames)) {
        return;
    }
    // Example: at clock 1000, a block of 64 frames with one event at 1010 renders 10 frames at
    // offset 0, moves the clock to 1010, applies the event, then renders 54 frames at offset 10
    // and ends at 1064.
    std::uint32_t current_sample_clock = m_sample_clock;
    const std::uint32_t end = current_sample_clock + static_cast<std::uint32_t>(sampleFrames);

    for (;;) {
        if (m_events == nullptr) {
            // Holds by construction of the runs above; kept as the last guard of the audio function.
            if (se::check(sampleFrames > 0, se::kCheckRunFrames)) {
                (this->*processFunction)(bufferOffset, sampleFrames);
            }
            m_sample_clock = end;
            return;
        }
        SeEvent* next_event = m_events;
        // A stamp in the past is applied at once, at the current frame, instead of
        // yielding a run length from a stamp below the clock.
        if (!se::check(next_event->time_stamp >= current_sample_clock, se::kCheckNextEventStamp)) {
            next_event->time_stamp = current_sample_clock;
        }
        // The run stops at the event or at the block's end, whichever is nearer. A stamp equal to
        // the end counts as beyond it, so that event waits for the next block's first frame.
        const std::uint32_t d = next_event->time_stamp < end ? next_event->time_stamp - current_sample_clock
                                                             : static_cast<std::uint32_t>(sampleFrames);
        if (d != 0) {
            (this->*processFunction)(bufferOffset, static_cast<std::int32_t>(d));
            current_sample_clock += d;
            sampleFrames -= static_cast<std::int32_t>(d);
            // Published before the event is handled, because handleEvent and addEvent compare
            // stamps with the member, not with the local copy.
            m_sample_clock = current_sample_clock;
            if (sampleFrames == 0) {
                return;
            }
            bufferOffset += static_cast<std::int32_t>(d);
        }
        // Unlinked before handling, so a handler that queues another event works on a consistent
        // list. If the new event's stamp falls within this block, the loop still reaches it.
        m_events = next_event->next;
        handleEvent(next_event);
        releaseNode(next_event);
    }
}

std::int32_t SEModule_base::dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr,
                                     float opt)
{
    // A negative opcode turns into a large unsigned value and gets the default answer, 0.
    switch (static_cast<std::uint32_t>(opcode)) {
    case se::kOpen:
        open();
        return 0;
    case se::kClose:
        close();
        return 0;
    case se::kSetSampleRate:
        setSampleRate(opt);
        return 0;
    case se::kSetBlockSize:
        setBlockSize(value);
        return 0;
    case se::kHostQuery4:
        return hostQuery4(ptr) ? 1 : 0;
    case se::kHostQuery5:
        return hostQuery5(ptr) ? 1 : 0;
    case se::kDescribePin:
        return ptr != nullptr && describePin(index, static_cast<SePinProperties*>(ptr)) ? 1 : 0;
    case se::kQueueEvent:
        queueEventWords(ptr);
        return 0;
    case se::kResyncClock:
        resyncClock();
        return 0;
    case se::kDescribeModule:
        return ptr != nullptr && describeModule(static_cast<SeModuleProperties*>(ptr)) ? 1 : 0;
    case se::kQueueEmpty:
        return m_events == nullptr ? 1 : 0;
    default:
        return 0;
    }
}

void SEModule_base::open()
{
    m_sample_clock = static_cast<std::uint32_t>(callHost(se::kHostClock, 0, 0, nullptr, 0.0f));
    std::int32_t n = static_cast<std::int32_t>(callHost(se::kHostPinCount, 0, 0, nullptr, 0.0f));
    if (n < 0) {
        n = 0;
    }

    // Built aside first: without memory the module keeps what it had and stays usable.
    SEPin* pins = nullptr;
    try {
        pins = new SEPin[static_cast<std::size_t>(n)];
    } catch (const std::bad_alloc&) {
        return;
    }
    delete[] m_pins;
    m_pins = pins;
    m_pin_count = n;

    SePinProperties props;
    std::int32_t i = 0;
    // Pins are described in order until describePin refuses one or all n are set up.
    while (fetchPinProperties(i, &props) && i < n) {
        m_pins[i].init(this, i, props.datatype, props.variable);
        ++i;
    }
    // The loop's last fetch cleared props or filled it for another index, so the last described
    // pin is asked for again. If n is 5 and pins 0 to 2 are described, with the repeat flag on pin
    // 2, pins 3 and 4 take its datatype and no variable.
    fetchPinProperties(i - 1, &props);
    if ((props.flags & se::kPinFlagRepeat) != 0) {
        for (; i < n; ++i) {
            m_pins[i].init(this, i, props.datatype, nullptr);
        }
    }
}

void SEModule_base::close() {}

void SEModule_base::spareHook() {}

void SEModule_base::setSampleRate(float rate)
{
    m_sample_rate = rate;
}

void SEModule_base::setBlockSize(std::int32_t size)
{
    m_block_size = size;
}

float SEModule_base::sampleRate()
{
    return m_sample_rate;
}

std::int32_t SEModule_base::blockSize()
{
    return m_block_size;
}

void SEModule_base::handleEvent(SeEvent* e)
{
    // The result is not used: an event off the clock is applied all the same.
    se::check(e->time_stamp == SampleClock(), se::kCheckEventAtClock);
    switch (e->type) {
    case se::kEventPinValue:
        if (SEPin* pin = getPin(pinIdOf(*e))) {
            pin->deliverValue(e->int1, e->int2);
        }
        break;
    case se::kEventShortMessage:
        // Only the low 16 bits of int2 are passed on, read as signed: 0xFFFF arrives as -1.
        shortMessage(e->time_stamp, e->int1, static_cast<std::int16_t>(static_cast<std::uint32_t>(e->int2) & 0xFFFFu));
        break;
    case se::kEventDeferredCall:
        // The event owns its call record, which is deleted after its one run. Clearing ptr leaves
        // no dangling address in the node.
        if (auto* call = static_cast<SeDeferredCall*>(e->ptr)) {
            if (call->function != nullptr) {
                call->function(call->argument);
            }
            delete call;
            e->ptr = nullptr;
        }
        break;
    default:
        break;
    }
}

bool SEModule_base::describeModule(SeModuleProperties*)
{
    return false;
}

bool SEModule_base::describePin(std::int32_t, SePinProperties*)
{
    return false;
}

bool SEModule_base::hostQuery5(void*)
{
    return false;
}

bool SEModule_base::hostQuery4(void*)
{
    return false;
}

void SEModule_base::resyncClock()
{
    m_sample_clock = static_cast<std::uint32_t>(callHost(se::kHostClock, 0, 0, nullptr, 0.0f));
    // Lifting keeps the list sorted without relinking: with the clock at 100, stamps 90, 95 and
    // 120 become 100, 100 and 120.
    for (SeEvent* e = m_events; e != nullptr; e = e->next) {
        if (e->time_stamp < m_sample_clock) {
            e->time_stamp = m_sample_clock;
        }
    }
}

void SEModule_base::shortMessage(std::uint32_t, std::int32_t, std::int16_t) {}

SEPin* SEModule_base::getPin(std::int32_t id)
{
    if (!se::check(m_pins != nullptr, se::kCheckPinsBuilt)) {
        return nullptr;
    }
    return id >= 0 && id < m_pin_count ? &m_pins[id] : nullptr;
}

void SEModule_base::addEvent(SeEvent* event)
{
    // An event for a frame already rendered is kept and applied at the next frame.
    if (!se::check(event->time_stamp >= SampleClock(), se::kCheckQueuedStamp)) {
        event->time_stamp = SampleClock();
    }
    // link points at the pointer to be rewritten, so inserting at the head needs no special case.
    // Passing equal stamps keeps events for one frame in order of arrival.
    SeEvent** link = &m_events;
    while (*link != nullptr && (*link)->time_stamp <= event->time_stamp) {
        link = &(*link)->next;
    }
    event->next = *link;
    *link = event;
}

std::intptr_t SEModule_base::callHost(std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr,
                                      float opt)
{
    if (m_callback == nullptr) {
        return 0;
    }
    return m_callback(&m_record, opcode, index, value, ptr, opt);
}

bool SEModule_base::fetchPinProperties(std::int32_t index, SePinProperties* props)
{
    // Cleared first, so a field that describePin leaves alone reads as zero and not as the
    // previous pin's value.
    std::memset(props, 0, sizeof *props);
    return describePin(index, props);
}

void SEModule_base::silentProcess(std::int32_t, std::int32_t) {}

void SEModule_base::queueEventWords(const void* words)
{
    if (words == nullptr) {
        return;
    }
    SeEventWords copy;
    // The words are copied out, so the host's block need not outlive the call, though whatever its
    // pointer word refers to is not copied.
    std::memcpy(&copy, words, sizeof copy);
    const SeEvent event{copy.time_stamp, copy.type, copy.int1, copy.int2, copy.ptr, nullptr};
    SeEvent* e = takePooledNode();
    if (e != nullptr) {
        *e = event;
    } else {
        e = new (std::nothrow) SeEvent(event);
        if (e == nullptr) {
            return;  // without memory the event is dropped; the queue stays as it was
        }
    }
    addEvent(e);
}

SeEvent* SEModule_base::takePooledNode()
{
    SeEvent* e = m_free_events;
    if (e != nullptr) {
        m_free_events = e->next;
    }
    return e;
}

void SEModule_base::releaseNode(SeEvent* e)
{
    const auto at = reinterpret_cast<std::uintptr_t>(e);
    const auto first = reinterpret_cast<std::uintptr_t>(&m_event_pool[0]);
    // The subtraction is unsigned: an address below the pool wraps to a huge distance, so one
    // comparison excludes nodes on either side.
    if (at - first < sizeof m_event_pool) {
        e->next = m_free_events;
        m_free_events = e;
    } else {
        delete e;
    }
}

void SEModule_base::discardUnhandled(SeEvent* e)
{
    // Its deferred-call record, owned by the module, goes with it.
    if (e->type == se::kEventDeferredCall) {
        // Freed before releaseNode, which may delete the node that holds the pointer.
        delete static_cast<SeDeferredCall*>(e->ptr);
    }
    releaseNode(e);
}
