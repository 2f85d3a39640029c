// Fresh voices for the instrument core's idle rule, made and released off the
// audio thread. The core holds one spare voice and wakes from silence into it;
// after each block the plug-in hands it another from this stock, as a host that
// may allocate refreshes it after each block (windbore-host render does), so a
// note after silence gives the same bits in every format. A worker thread keeps
// the stock full and releases the voices the core retired; the audio thread only
// moves pointers through two single-producer rings (no lock, no system call).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "Instrument.h"

namespace windbore_plugin {

// A fixed ring of pointers, one thread pushing, one popping.
class PointerRing {
public:
    static constexpr std::size_t kCapacity = 8;
    bool push(instrument::VoiceHost* voice);
    instrument::VoiceHost* pop();
    std::size_t size() const;

private:
    std::array<instrument::VoiceHost*, kCapacity> slots{};
    std::atomic<std::size_t> head{0}, tail{0};  // pushed, popped (counts)
};

class VoiceStock {
public:
    // Voices kept ready: more wakes from silence than this within the worker's
    // period would find the stock empty, and the voice would run through the silence.
    static constexpr std::size_t kReady = 4;

    // [main thread, allocates] Starts the worker for `core`, which must outlive the stock.
    explicit VoiceStock(const instrument::Instrument& core);
    // [main thread] Stops the worker and releases every voice held.
    ~VoiceStock();
    VoiceStock(const VoiceStock&) = delete;
    VoiceStock& operator=(const VoiceStock&) = delete;

    // [audio thread] After a block: gives the core a fresh spare when it needs
    // one, and sends the voice it retired to the worker.
    void refresh(instrument::Instrument& core);

private:
    void work();

    const instrument::Instrument& owner;
    PointerRing fresh, released;
    instrument::VoiceHost* unsent = nullptr;  // retired while `released` was full
    std::atomic<bool> stopping{false};
    std::thread worker;
};

}  // namespace windbore_plugin
