// libFuzzer target of the tuning readers: Scala scales, keyboard mappings and MIDI
// tuning messages. The input's first byte picks the reader ('s' a scale, 'k' a
// mapping played with a 12-degree scale, anything else a system-exclusive message,
// the rest of the input after F0). A malformed file must be refused with a
// ScalaError, a faulty message must leave the key table as it was, and every table
// a reader makes must hold finite frequencies above 0 where a key is mapped.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "MidiTuning.h"
#include "Scala.h"

namespace {

void checkTable(const performer::KeyTable& table)
{
    for (std::size_t key = 0; key < table.hz.size(); ++key) {
        if (table.mapped[key] && !(std::isfinite(table.hz[key]) && table.hz[key] > 0.0)) {
            std::abort();
        }
    }
}

void readScale(std::string_view text)
{
    try {
        checkTable(performer::keyTableOf(performer::parseScala(text), std::nullopt));
    } catch (const performer::ScalaError&) {
        // refused with its line: the expected outcome for most inputs
    }
}

void readMapping(std::string_view text)
{
    performer::ScalaScale twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.cents.push_back(100.0 * i);
    }
    try {
        checkTable(performer::keyTableOf(twelve, performer::parseKeyboardMapping(text)));
    } catch (const performer::ScalaError&) {
    }
}

void readMessage(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> message{0xF0};
    message.insert(message.end(), data, data + size);
    performer::KeyTable table = performer::KeyTable::equalTemperament();
    const performer::KeyTable before = table;
    const performer::TuningSysex result =
        performer::applyTuningSysex(message.data(), static_cast<std::uint32_t>(message.size()), table);
    if ((!result.tuning || result.fault != performer::SysexFault::None) && !(table == before)) {
        std::abort();
    }
    if (result.fault != performer::SysexFault::None && result.byte > message.size()) {
        std::abort();
    }
    checkTable(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0]) {
    case 's': readScale(text); break;
    case 'k': readMapping(text); break;
    default: readMessage(data + 1, size - 1); break;
    }
    return 0;
}
