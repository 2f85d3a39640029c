// SEModule_base: what every module needs to live inside the host. It owns the
// host-visible record, the pins, the sample clock and a time-ordered event
// queue, and splits each block at event stamps around its audio function.
#pragma once

#include <cstdint>

#include "SeEvent.h"
#include "SeOpcodes.h"
#include "SEPin.h"
#include "SeRecords.h"

class SEModule_base {
public:
    // Renders count frames from bufferOffset on in every stream buffer.
    using ProcessFunction = void (SEModule_base::*)(std::int32_t bufferOffset, std::int32_t count);

    // [main] Fills the record; calls nothing in the host.
    explicit SEModule_base(SeHostCallback callback);

    // Virtual operations, in their table order.

    // [block processing] After a pin applied a value event.
    virtual void pinChanged(SEPin* pin);
    // [dispatcherEntry, opcode 1] Releases pins and any events still queued.
    virtual ~SEModule_base();
    // [processEntry] Splits the block at queued event stamps. A block of no
    // frames is reported and renders nothing; a stale head event is reported
    // and applied at once.
    virtual void processBlock(std::int32_t bufferOffset, std::int32_t sampleFrames);
    // [dispatcherEntry] The host request switch.
    virtual std::int32_t dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr, float opt);
    // [opcode 0] Takes the host's clock and pin count (a negative count is none)
    // and builds the pins; without memory for them, keeps what it had.
    virtual void open();
    // [opcode 1] Nothing; destruction follows.
    virtual void close();
    // [nothing calls it] Holds its place in the table.
    virtual void spareHook();
    // [opcode 2]
    virtual void setSampleRate(float rate);
    // [opcode 3]
    virtual void setBlockSize(std::int32_t size);
    // [derived modules, any time] As last announced, or 44100 and 1024.
    virtual float sampleRate();
    virtual std::int32_t blockSize();
    // [block processing] Applies one event at its frame: pin value, short
    // message or deferred call; other types do nothing.
    virtual void handleEvent(SeEvent* e);
    // [opcode 9, any time]
    virtual bool describeModule(SeModuleProperties* props);
    // [opcode 6 and open, any time]
    virtual bool describePin(std::int32_t index, SePinProperties* props);
    // [opcode 5]
    virtual bool hostQuery5(void* ptr);
    // [opcode 4]
    virtual bool hostQuery4(void* ptr);
    // [opcode 8] Takes the host's clock again and lifts stale stamps to it.
    virtual void resyncClock();
    // [block processing] A short-message event.
    virtual void shortMessage(std::uint32_t clock, std::int32_t first, std::int16_t second);

    std::uint32_t SampleClock() const { return m_sample_clock; }

    // The pin with this id, or null for an id outside the pins built at open.
    // Before open (no pin array) reports the failed check and answers null.
    SEPin* getPin(std::int32_t id);
    // Number of pins built at open.
    std::int32_t pinCount() const { return m_pin_count; }

    // Takes ownership of the node and links it in by stamp, behind equal stamps.
    // A stamp below the clock is reported and lifted to the clock. A node from
    // outside the pool is one `new` made; the queue deletes it once handled.
    void addEvent(SeEvent* event);

    // The module's one way to the host: the callback with this module's record
    // first, or 0 without any call when the host gave no callback.
    std::intptr_t callHost(std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr, float opt);

    // Clears the record, then asks describePin.
    bool fetchPinProperties(std::int32_t index, SePinProperties* props);

    SeModuleRecord* record() { return &m_record; }

protected:
    // The audio function until a module installs its own: renders nothing.
    void silentProcess(std::int32_t bufferOffset, std::int32_t count);

    SeHostCallback m_callback;
    SeModuleRecord m_record;
    float m_sample_rate;
    std::int32_t m_block_size;
    SEPin* m_pins;
    std::uint32_t m_sample_clock;
    ProcessFunction processFunction;
    SeEvent* m_events;
    std::int32_t m_pin_count;

public:
    // Queue nodes the module owns from construction on. Opcode 7 takes one of
    // them while any is free and asks the allocator only beyond that, so that a
    // host queueing settings inside its audio callback (a plug-in wrapper)
    // makes no call into the allocator, which may lock or make a system call.
    // Beyond the pool every event is still queued, as a host relies on.
    static constexpr std::int32_t kEventPoolSize = 64;

private:
    // [opcode 7] Copies the host's five event words into a node and queues it;
    // without a free node and without memory for one, the event is dropped.
    void queueEventWords(const void* words);
    // A free node of the pool, or null when all are queued.
    SeEvent* takePooledNode();
    // Gives a node back: a pool node to the pool, any other to the allocator.
    void releaseNode(SeEvent* e);
    // A node never handled, released at destruction with its call record.
    void discardUnhandled(SeEvent* e);

    SeEvent m_event_pool[kEventPoolSize];
    SeEvent* m_free_events;  // linked through `next`
};
