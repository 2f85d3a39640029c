// A plug-in's tuning as its state saves it: the text of a Scala scale and of a
// keyboard mapping, and the key table they give, handed to the audio thread
// without a lock. A text that does not read is ignored and the tuning before
// stays; so does the tuning while the scale and the mapping do not fit together
// (a mapping to a degree the scale lacks), until the other file arrives.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "Instrument.h"
#include "KeyTable.h"

namespace instrument {

class TuningState {
public:
    enum class File { Scale, Mapping };

    // [main thread, allocates] One file's text; "" for none (equal temperament, the
    // default mapping). Answers whether the text was taken.
    bool set(File file, std::string_view text);
    const std::string& text(File file) const { return file == File::Scale ? scale : mapping; }

    // [process] Gives the instrument the key table set since the last call.
    void apply(Instrument& core);
    // [main thread, not while the instrument plays] Gives a new instrument the tuning.
    void restore(Instrument& core) const { core.setKeyTable(latest); }

private:
    enum Slot : int { kEmpty, kWriting, kFull, kReading };

    std::string scale, mapping;
    performer::KeyTable latest = performer::KeyTable::equalTemperament();   // the main thread's
    performer::KeyTable pending = performer::KeyTable::equalTemperament();  // the slot's
    std::atomic<int> slot{kEmpty};
};

}  // namespace instrument
