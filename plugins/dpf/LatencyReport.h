// Whether an instance tells its host how late its sound is. DPF 1.6's CLAP counts
// any latency but 0 as a change, which it reports through the host's latency
// extension without looking whether the host has one: a host without it would be
// called through a null pointer. The CLAP front (ClapFront.cpp) therefore asks an
// instance whose host lacks the extension to report none, after init and before
// its first activation, so that DPF never sees a change to report; such a host never
// asks for the latency anyway.
#pragma once

namespace windbore_plugin {

class LatencyReport {
public:
    // [main thread, before activation] Report a latency of 0 from now on.
    virtual void reportNoLatency() = 0;

protected:
    ~LatencyReport() = default;
};

// The instance the plug-in class made last on this thread (DPF makes it while the
// host creates the plug-in), or null.
LatencyReport*& lastMadeOnThisThread();

}  // namespace windbore_plugin
