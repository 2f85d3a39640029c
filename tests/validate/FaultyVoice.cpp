// The voice with one deliberate fault, chosen at build time: the fixtures that
// show the validator catches what it claims to catch.
#include <cstring>
#include <new>

#include "Module.h"
#include "SeExport.h"
#include "x87.h"

namespace {

#if defined(FAULT_LEAK)
// Escapes, so that the allocation and its filling are not optimised away.
char* volatile lost = nullptr;
#endif

class FaultyVoice : public Module {
public:
    using Module::Module;

    bool describePin(std::int32_t index, SePinProperties* props) override
    {
        const bool described = Module::describePin(index, props);
        if (described && index == kPinOutput) {
            m_output = static_cast<float**>(props->variable);
        }
        return described;
    }

#if defined(FAULT_LEAK)
    // Keeps four megabytes per open that nothing releases.
    void open() override
    {
        Module::open();
        lost = new char[4u << 20];
        std::memset(lost, 1, 4u << 20);
    }
#endif

    void processBlock(std::int32_t bufferOffset, std::int32_t sampleFrames) override
    {
        Module::processBlock(bufferOffset, sampleFrames);
#if defined(FAULT_OVERRUN)
        // One sample past the block.
        if (sampleFrames > 0 && m_output != nullptr && *m_output != nullptr) {
            (*m_output)[bufferOffset + sampleFrames] = 0.0f;
        }
#elif defined(FAULT_CONTROL_WORD)
        // Leaves the thread rounding upward.
        x87::setControlWord(static_cast<x87::ControlWord>((x87::controlWord() & ~x87::kRoundingField) | 0x0800));
#elif defined(FAULT_CLOCK)
        // A rejected block still moves the clock.
        if (sampleFrames <= 0) {
            m_sample_clock += 5;
        }
#elif defined(FAULT_SHARED)
        // Instances leak into one another through process-wide state.
        static float shared = 0.0f;
        if (sampleFrames > 0 && m_output != nullptr && *m_output != nullptr) {
            (*m_output)[bufferOffset] += shared;
            shared += 1e-3f;
        }
#endif
    }

private:
    float** m_output = nullptr;
};

}  // namespace

SE_MODULE_MAIN
{
    try {
        return (new FaultyVoice(callback))->record();
    } catch (...) {
        return nullptr;
    }
}
