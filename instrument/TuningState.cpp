/*
 * Parses tuning texts on the main thread and passes the resulting key table to the audio thread
 * through a single slot guarded by an atomic state. The writer claims the slot, fills it and marks
 * it full; the reader takes a full slot, copies it into the instrument and marks it empty.
 */
#include "TuningState.h"

#include <optional>
#include <thread>

#include "Scala.h"

namespace instrument {

bool TuningState::set(File file, std::string_view text)
{
    // Both texts are prepared aside, so a parse error returns with the stored ones unchanged.
    std::string newScale = file == File::Scale ? std::string(text) : scale;
    std::string newMapping = file == File::Mapping ? std::string(text) : mapping;
    performer::ScalaScale parsedScale;
    std::optional<performer::KeyboardMapping> parsedMapping;
    try {
        parsedScale = newScale.empty() ? performer::twelveToneScale() : performer::parseScala(newScale);
        if (!newMapping.empty()) {
            parsedMapping = performer::parseKeyboardMapping(newMapping);
        }
    } catch (const performer::ScalaError&) {
        return false;
    }
    scale = std::move(newScale);
    mapping = std::move(newMapping);
    performer::KeyTable table;
    try {
        table = performer::keyTableOf(parsedScale, parsedMapping);
    } catch (const performer::ScalaError&) {
        return true;  // kept, to fit the other file when it comes
    }
    latest = table;
    // The audio thread copies a full slot in moments; wait while it does.
    for (;;) {
        int seen = slot.load(std::memory_order_acquire);
        // Also claims a full slot, so a newer table replaces one not yet collected.
        if (seen != kReading && slot.compare_exchange_weak(seen, kWriting, std::memory_order_acquire)) {
            break;
        }
        std::this_thread::yield();
    }
    pending = table;
    slot.store(kFull, std::memory_order_release);
    return true;
}

void TuningState::apply(Instrument& core)
{
    int full = kFull;
    // Tries once and never waits: if the slot is empty or being written, the table is picked up by
    // a later call.
    if (slot.compare_exchange_strong(full, kReading, std::memory_order_acquire)) {
        core.setKeyTable(pending);
        slot.store(kEmpty, std::memory_order_release);
    }
}

}  // namespace instrument
