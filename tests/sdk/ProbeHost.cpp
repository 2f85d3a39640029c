/*
 * Plays the host for the probe module: it answers what the probe asks and turns the recorded calls
 * into text that tests compare. loadProbeLibrary must run before the first ProbeHost is built,
 * since the constructor gets the library through probeLibrary(), which throws without it.
 * Descriptions are answered from the pin list at the time of asking, so edits to it show at the
 * next request. Log lines are made on demand from the calls the instance has recorded.
 */
#include "ProbeHost.h"

#include <stdexcept>

#include "ProbeProtocol.h"

namespace sdktest {
namespace {

// Returned by reference so that loadProbeLibrary can fill the pointer; it is null until then.
std::unique_ptr<harness::ModuleLibrary>& library()
{
    static std::unique_ptr<harness::ModuleLibrary> instance;
    return instance;
}

// The clock travels as a number in the call's pointer argument and is cut to 32 bits here.
std::string clockOf(void* ptr)
{
    return "@" + std::to_string(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ptr)));
}

std::string lineOf(const harness::HostCall& call)
{
    const std::string index = std::to_string(call.index);
    const std::string value = std::to_string(call.value);
    switch (call.opcode) {
    case probe::kRun:
        return "run " + index + " " + value + " " + clockOf(call.ptr);
    case probe::kPinChanged:
        return "pin " + index + " status " + value + " " + clockOf(call.ptr);
    case probe::kShortMessage:
        return "message " + index + " " + value + " " + clockOf(call.ptr);
    case probe::kDescribe:
        return "describe " + index;
    case probe::kKeepSilent:
        return "silent?";
    case probe::kDescribeModule:
        return "module?";
    case se::kHostClock:
        return "clock?";
    case se::kHostPinCount:
        return "pins?";
    case se::kHostPinBuffer:
        return "buffer? " + index;
    case se::kHostPinStatus:
        return "status " + index + " " + value + " " + clockOf(call.ptr);
    case se::kHostPinValue:
        return "value " + index + " " + value;
    // An opcode without a wording of its own still gives a line, so an unexpected call breaks an
    // exact log comparison instead of vanishing.
    default:
        return "host " + std::to_string(call.opcode) + " " + index + " " + value;
    }
}

}  // namespace

const harness::ModuleLibrary& probeLibrary()
{
    if (!library()) {
        throw std::runtime_error("the probe library was not loaded");
    }
    return *library();
}

void loadProbeLibrary(const std::string& path)
{
    library() = harness::ModuleLibrary::loadOrThrow(path);
}

ProbeHost::ProbeHost(std::vector<ProbePin> pins, harness::Callback callback)
    : probePins(std::move(pins)), instance(std::make_unique<harness::HostInstance>(probeLibrary(), callback))
{
    // The lambda holds this, so a ProbeHost has to stay where it was built.
    instance->answers().other = [this](const harness::HostCall& call) { return answerProbe(call); };
}

std::intptr_t ProbeHost::answerProbe(const harness::HostCall& call)
{
    switch (call.opcode) {
    case probe::kDescribe: {
        // Open asks one index past the last described pin to find the end, and -1 when it counts
        // no pins. Both get 0 and leave the record untouched.
        if (call.index < 0 || static_cast<std::size_t>(call.index) >= probePins.size()) {
            return 0;
        }
        const ProbePin& pin = probePins[static_cast<std::size_t>(call.index)];
        auto* props = static_cast<SePinProperties*>(call.ptr);
        // The record's own address just says "has a variable"; null says there is none.
        props->variable = pin.variable ? props : nullptr;
        props->direction = pin.direction;
        props->datatype = pin.datatype;
        props->name = "probe pin";
        props->flags = pin.flags;
        return 1;
    }
    case probe::kKeepSilent:
        return keepSilent ? 1 : 0;
    case probe::kDescribeModule: {
        if (!describesModule) {
            return 0;
        }
        auto* props = static_cast<SeModuleProperties*>(call.ptr);
        props->name = "Probe";
        props->unique_id = "probe of the module base";
        props->about = "probe";
        return 1;
    }
    default:
        return 0;
    }
}

void ProbeHost::open(std::int32_t hostPinCount, std::uint32_t clock)
{
    // Both answers must be in place first, because the module asks for them while it opens.
    instance->answers().pinCount = hostPinCount;
    instance->answers().clock = clock;
    instance->open();
}

unsigned char* ProbeHost::variable(std::int32_t id)
{
    // This asks the module for a new description, which can add a "describe" line to the log;
    // fetch the pointer before clearLog.
    auto pin = instance->describePin(id);
    if (!pin || pin->variable == nullptr) {
        throw std::runtime_error("probe pin " + std::to_string(id) + " has no variable");
    }
    return static_cast<unsigned char*>(pin->variable);
}

unsigned char* ProbeHost::cell(std::int32_t id)
{
    return variable(id) - probe::kVariableOffset;
}

std::vector<std::string> ProbeHost::log() const
{
    std::vector<std::string> lines;
    for (const auto& call : instance->calls()) {
        lines.push_back(lineOf(call));
    }
    return lines;
}

std::vector<std::string> ProbeHost::logWithout(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (auto& line : log()) {
        // rfind from position 0 matches only at the start of the line. An empty prefix would drop
        // all lines.
        if (line.rfind(prefix, 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<ProbePin> pinsOf(std::int32_t count, std::int32_t datatype)
{
    ProbePin pin;
    pin.datatype = datatype;
    // The count must not be negative: the cast would turn it into a huge size.
    return std::vector<ProbePin>(static_cast<std::size_t>(count), pin);
}

}  // namespace sdktest
