/*
 * Drives one module record from the host's side and answers the calls the module makes back. The
 * constructor takes the record from the library's main entry and registers it, because a callback
 * brings only the record's address and must find its instance through the mutex-guarded map shared
 * by the whole process. Requests go out through the record's dispatcher and process entries; an
 * exception raised while answering a callback is held and rethrown once the module's entry has
 * returned. Pin descriptions are fetched once and then serve binding, allocation and name lookup.
 * After close the record pointer is null and further requests throw.
 */
#include "HostInstance.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace harness {

namespace {

// Which HostInstance owns which record: the callback gets only the record address.
class Registry {
public:
    void add(SeModuleRecord* record, HostInstance* instance)
    {
        std::lock_guard lock(mutex);
        // Assignment, not insert: if a new record lands on an address whose old entry is still
        // present, the new instance takes the entry over, and the old one's remove then leaves it
        // alone.
        instances[record] = instance;
    }
    // Only this instance's entry: once the module is destroyed, another thread's
    // main may already have placed a new record at the same address.
    void remove(SeModuleRecord* record, HostInstance* instance)
    {
        std::lock_guard lock(mutex);
        auto it = instances.find(record);
        if (it != instances.end() && it->second == instance) {
            instances.erase(it);
        }
    }
    HostInstance* find(SeModuleRecord* record)
    {
        // The lock ends with the lookup, so the answer itself runs without it and callbacks of
        // different instances do not wait for each other.
        std::lock_guard lock(mutex);
        auto it = instances.find(record);
        return it == instances.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex;
    std::unordered_map<SeModuleRecord*, HostInstance*> instances;
};

Registry& registry()
{
    // Constructed on first use; the language makes that initialization safe when several threads
    // arrive at once.
    static Registry instance;
    return instance;
}

std::string text(const char* chars)
{
    // Building a std::string from a null pointer is undefined, so a text the module left null
    // becomes an empty string.
    return chars != nullptr ? std::string(chars) : std::string();
}

}  // namespace

HostInstance::HostInstance(const ModuleLibrary& library, Callback callback)
{
    SeModuleRecord* record = library.mainEntry()(callback == Callback::Harness ? &hostCallback : nullptr);
    if (record == nullptr) {
        throw HostError(library.path() + ": main answered no module record");
    }
    if (record->magic != se::kModuleMagic) {
        throw HostError(library.path() + ": the module record's magic is not 0x5345504C");
    }
    moduleRecord = record;
    // Registered only after both checks: the destructor does not run when a constructor throws, so
    // an earlier entry would stay behind pointing at a dead instance.
    registry().add(record, this);
}

HostInstance::~HostInstance()
{
    if (moduleRecord != nullptr) {
        try {
            close();
        } catch (...) {
            // A destructor cannot report; close() has unregistered the record already.
        }
    }
}

// Gate in front of the dispatcher and process entries: close() nulls the pointer, so a late call
// gets a HostError instead of touching a destroyed record.
SeModuleRecord* HostInstance::liveRecord() const
{
    if (moduleRecord == nullptr) {
        throw HostError("the module instance is already closed");
    }
    return moduleRecord;
}

void HostInstance::rethrowHeld()
{
    if (held) {
        // Cleared before the throw, so the same exception is not raised again by the next call.
        std::exception_ptr taken = std::exchange(held, nullptr);
        std::rethrow_exception(taken);
    }
}

std::int32_t HostInstance::dispatch(std::uint32_t opcode, std::int32_t index, std::int32_t value, void* ptr,
                                    float opt)
{
    SeModuleRecord* record = liveRecord();
    const std::int32_t result =
        record->dispatcher(record, static_cast<std::int32_t>(opcode), index, value, ptr, opt);
    // Runs after the module has returned normally, so no exception crosses its frames. When
    // something was held, the module's result is dropped in favour of the exception.
    rethrowHeld();
    return result;
}

ModuleDescription HostInstance::describeModule()
{
    SeModuleProperties props{};
    if (dispatch(se::kDescribeModule, 0, 0, &props) == 0) {
        throw HostError("the module answered false to its description (opcode 9)");
    }
    return {text(props.name), text(props.unique_id), text(props.about)};
}

std::optional<PinDescription> HostInstance::describePin(std::int32_t id)
{
    SePinProperties props{};
    if (dispatch(se::kDescribePin, id, 0, &props) == 0) {
        return std::nullopt;
    }
    PinDescription pin;
    pin.id = id;
    pin.variable = props.variable;
    pin.direction = props.direction;
    pin.datatype = props.datatype;
    pin.name = text(props.name);
    // Unlike the name, a null default stays distinct from an empty one: null leaves the optional
    // unset, "" gives it an empty string.
    if (props.default_value != nullptr) {
        pin.defaultValue = props.default_value;
    }
    pin.flags = props.flags;
    return pin;
}

const std::vector<PinDescription>& HostInstance::describePins()
{
    // Ids run from 0 without gaps, so a pin's id is also its index, which bindStream and the plan
    // check rely on. A module that accepts 0, 1 and 2 and refuses 3 has three pins. The cache is
    // set only after the loop, so an exception midway leaves it empty and the next call asks
    // again.
    if (!pinCache) {
        std::vector<PinDescription> pins;
        for (std::int32_t id = 0; id < kMaxPins; ++id) {
            auto pin = describePin(id);
            if (!pin) {
                break;
            }
            pins.push_back(std::move(*pin));
        }
        pinCache = std::move(pins);
    }
    return *pinCache;
}

void HostInstance::setSampleRate(float rate)
{
    dispatch(se::kSetSampleRate, 0, 0, nullptr, rate);
}

void HostInstance::setBlockSize(std::int32_t frames)
{
    dispatch(se::kSetBlockSize, 0, frames);
}

void HostInstance::open()
{
    // Filled before the opcode goes out, since the module may ask for the pin count while it
    // opens. A count set beforehand is kept.
    if (!hostAnswers.pinCount) {
        hostAnswers.pinCount = static_cast<std::int32_t>(describePins().size());
    }
    dispatch(se::kOpen);
    opened = true;
}

std::int32_t HostInstance::close()
{
    SeModuleRecord* record = liveRecord();
    // Calls the entry directly because dispatch() could rethrow before the record is unregistered
    // and nulled. The entry is removed only afterwards, so calls the module makes while closing
    // still reach this instance.
    const std::int32_t result = record->dispatcher(record, se::kClose, 0, 0, nullptr, 0.0f);
    registry().remove(record, this);
    moduleRecord = nullptr;
    opened = false;
    rethrowHeld();
    return result;
}

void HostInstance::queueEvent(const SeEventWords& words)
{
    // The dispatcher takes a mutable pointer; the local copy keeps the caller's words unchanged.
    SeEventWords copy = words;
    dispatch(se::kQueueEvent, 0, 0, &copy);
}

void HostInstance::queueValue(std::uint32_t stamp, std::int32_t pin, std::int32_t valueBits, std::int32_t status)
{
    SeEventWords words{};
    words.time_stamp = stamp;
    words.type = se::kEventPinValue;
    words.int1 = status;
    words.int2 = valueBits;
    // The pointer field carries the pin id as a number here, not an address.
    words.ptr = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
    queueEvent(words);
}

void HostInstance::queueFloat(std::uint32_t stamp, std::int32_t pin, float value, std::int32_t status)
{
    // Passes the bit pattern, not a converted number: 1.0f travels as 0x3F800000.
    queueValue(stamp, pin, std::bit_cast<std::int32_t>(value), status);
}

bool HostInstance::queueEmpty()
{
    return dispatch(se::kQueueEmpty) != 0;
}

void HostInstance::resyncClock()
{
    dispatch(se::kResyncClock);
}

void HostInstance::bindStream(std::int32_t pin, float* buffer)
{
    const auto& pins = describePins();
    if (pin >= 0 && static_cast<std::size_t>(pin) < pins.size() && pins[pin].variable != nullptr) {
        if (!pins[pin].isStream()) {
            throw HostError("pin " + std::to_string(pin) + " \"" + pins[pin].name + "\" is not a stream pin");
        }
        // Stores the address of the buffer, not its samples, in the module's variable. The
        // variable is untyped here, so the pointer is copied as bytes.
        std::memcpy(pins[pin].variable, &buffer, sizeof buffer);
        return;
    }
    // Reached by described pins without a variable and by ids beyond the described ones, such as
    // repeated pins.
    hostAnswers.pinBuffers[pin] = buffer;
}

void HostInstance::allocateStreams(std::size_t frames)
{
    const auto& pins = describePins();
    std::vector<std::int32_t> ids;
    for (const auto& pin : pins) {
        if (pin.isStream()) {
            ids.push_back(pin.id);
        }
    }
    // The base repeats the last described pin, without a variable, for every further host pin.
    if (!pins.empty() && (pins.back().flags & se::kPinFlagRepeat) != 0 && pins.back().isStream()) {
        // With three described pins, the last a repeating stream, and a pin count of 5, ids 3 and
        // 4 are added. Without a count the loop adds nothing.
        const std::int32_t count = hostAnswers.pinCount.value_or(static_cast<std::int32_t>(pins.size()));
        for (auto id = static_cast<std::int32_t>(pins.size()); id < count; ++id) {
            ids.push_back(id);
        }
    }
    for (std::int32_t id : ids) {
        // Map entries stay in place as others are added, so addresses bound earlier in the loop
        // remain valid.
        auto& buffer = streams[id];
        buffer.assign(frames, 0.0f);
        bindStream(id, buffer.data());
    }
}

std::span<float> HostInstance::stream(std::int32_t pin)
{
    auto it = streams.find(pin);
    if (it == streams.end()) {
        throw HostError("pin " + std::to_string(pin) + " has no stream buffer of the harness");
    }
    return it->second;
}

std::int32_t HostInstance::pinId(const std::string& name)
{
    std::string names;
    // The first match wins when names repeat. Names passed on the way are gathered for the error
    // message.
    for (const auto& pin : describePins()) {
        if (pin.name == name) {
            return pin.id;
        }
        names += (names.empty() ? "\"" : ", \"") + pin.name + "\"";
    }
    throw HostError("the module has no pin \"" + name + "\"; its pins are " + names);
}

void HostInstance::process(std::int32_t bufferOffset, std::int32_t sampleFrames)
{
    SeModuleRecord* record = liveRecord();
    record->process(record, bufferOffset, sampleFrames);
    rethrowHeld();
}

std::intptr_t SE_CDECL HostInstance::hostCallback(SeModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                                  std::int32_t value, void* ptr, float opt)
{
    HostInstance* instance = registry().find(record);
    if (instance == nullptr) {
        return 0;
    }
    return instance->answer(HostCall{opcode, index, value, ptr, opt});
}

// Runs on the module's side of the boundary: nothing may propagate out of it.
std::intptr_t HostInstance::answer(const HostCall& call)
{
    try {
        // Logged before it is answered, so a call whose answer throws is in the log too. The push
        // can itself throw on allocation, hence its place inside the try.
        callLog.push_back(call);
        switch (call.opcode) {
        case se::kHostPinStatus:
        case se::kHostPinValue:
            return 0;
        case se::kHostClock:
            return static_cast<std::intptr_t>(hostAnswers.clock);
        case se::kHostPinCount:
            return hostAnswers.pinCount.value_or(0);
        case se::kHostPinBuffer: {
            auto it = hostAnswers.pinBuffers.find(call.index);
            return it == hostAnswers.pinBuffers.end() ? 0 : reinterpret_cast<std::intptr_t>(it->second);
        }
        default:
            return hostAnswers.other ? hostAnswers.other(call) : 0;
        }
    } catch (...) {
        // The module may call again before its entry returns; the first exception is kept and
        // later ones are dropped.
        if (!held) {
            held = std::current_exception();
        }
        return 0;
    }
}

}  // namespace harness
