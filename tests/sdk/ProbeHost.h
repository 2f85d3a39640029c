// A host for the probe module (tests/probe): the pins the probe describes, the
// answers it gets, and its call log in a readable form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostInstance.h"
#include "ModuleLibrary.h"

namespace sdktest {

// The probe library loaded by the test program's main from its first argument.
const harness::ModuleLibrary& probeLibrary();
void loadProbeLibrary(const std::string& path);

// One pin the probe describes when the host asks.
struct ProbePin {
    std::int32_t datatype = se::kDatatypeWord32;
    bool variable = true;
    std::int32_t flags = 0;
    std::int32_t direction = se::kDirectionSetting;
};

class ProbeHost {
public:
    explicit ProbeHost(std::vector<ProbePin> pins, harness::Callback callback = harness::Callback::Harness);

    harness::HostInstance& host() { return *instance; }
    harness::HostInstance* operator->() { return instance.get(); }

    // The pins the probe describes; changes take effect at the next description.
    std::vector<ProbePin>& pins() { return probePins; }
    // Answered to the probe's open: keep the base's silent audio function.
    bool keepSilent = false;
    // Answered to opcode 9 through the probe.
    bool describesModule = false;

    // Opens with this host pin count and clock.
    void open(std::int32_t hostPinCount, std::uint32_t clock = 0);

    // The variable the probe gave pin `id` (as described through opcode 6).
    unsigned char* variable(std::int32_t id);
    // The variable's cell: kVariableOffset bytes before it to the cell's end.
    unsigned char* cell(std::int32_t id);

    // Every call the module made since the last clearLog, one line each:
    //   "run <offset> <count> @<clock>"      the audio function ran
    //   "pin <id> status <s> @<clock>"        pinChanged
    //   "message <first> <second> @<clock>"   shortMessage
    //   "describe <index>"                    describePin asked the host
    //   "clock?", "pins?", "buffer? <id>", "silent?", "module?"
    //   "status <id> <status> @<clock>"       host opcode 0
    //   "value <id> <value>"                  host opcode 2
    std::vector<std::string> log() const;
    // The log without the lines starting with `prefix`.
    std::vector<std::string> logWithout(const std::string& prefix) const;
    void clearLog() { instance->clearCalls(); }

private:
    std::intptr_t answerProbe(const harness::HostCall& call);

    std::vector<ProbePin> probePins;
    std::unique_ptr<harness::HostInstance> instance;
};

// Pins of one data type, all with variables.
std::vector<ProbePin> pinsOf(std::int32_t count, std::int32_t datatype = se::kDatatypeWord32);

}  // namespace sdktest
