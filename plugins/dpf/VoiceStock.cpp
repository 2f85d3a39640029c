#include "VoiceStock.h"

#include <chrono>

namespace windbore_plugin {

bool PointerRing::push(instrument::VoiceHost* voice)
{
    const std::size_t h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) == kCapacity) {
        return false;
    }
    slots[h % kCapacity] = voice;
    head.store(h + 1, std::memory_order_release);
    return true;
}

instrument::VoiceHost* PointerRing::pop()
{
    const std::size_t t = tail.load(std::memory_order_relaxed);
    if (head.load(std::memory_order_acquire) == t) {
        return nullptr;
    }
    instrument::VoiceHost* voice = slots[t % kCapacity];
    tail.store(t + 1, std::memory_order_release);
    return voice;
}

std::size_t PointerRing::size() const
{
    return head.load(std::memory_order_acquire) - tail.load(std::memory_order_acquire);
}

VoiceStock::VoiceStock(const instrument::Instrument& core) : owner(core)
{
    while (fresh.size() < kReady) {
        fresh.push(owner.makeVoice().release());
    }
    worker = std::thread([this] { work(); });
}

VoiceStock::~VoiceStock()
{
    stopping.store(true, std::memory_order_release);
    worker.join();
    while (instrument::VoiceHost* voice = fresh.pop()) {
        delete voice;
    }
    while (instrument::VoiceHost* voice = released.pop()) {
        delete voice;
    }
    delete unsent;
}

void VoiceStock::refresh(instrument::Instrument& core)
{
    if (unsent != nullptr) {
        if (!released.push(unsent)) {
            return;  // nothing more is retired until the worker has caught up
        }
        unsent = nullptr;
    }
    if (!core.needsSpare()) {
        return;
    }
    instrument::VoiceHost* voice = fresh.pop();
    if (voice == nullptr) {
        return;  // the worker is behind: the core keeps its voice through the next silence
    }
    std::unique_ptr<instrument::VoiceHost> retired = core.installSpare(std::unique_ptr<instrument::VoiceHost>(voice));
    if (retired != nullptr && !released.push(retired.get())) {
        unsent = retired.get();
    }
    retired.release();
}

// [worker thread] Tops the stock up and releases retired voices; a voice only
// reads the core's entry and rate, which never change while the stock lives.
void VoiceStock::work()
{
    while (!stopping.load(std::memory_order_acquire)) {
        while (instrument::VoiceHost* voice = released.pop()) {
            delete voice;
        }
        while (fresh.size() < kReady) {
            try {
                fresh.push(owner.makeVoice().release());
            } catch (...) {
                break;  // no memory now: try again on the next round
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace windbore_plugin
