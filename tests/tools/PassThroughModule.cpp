// A module whose one output stream "Out" is its one input stream "In", sample for
// sample: a render's output is then exactly the patch's stream, so what the host
// reports about an output can be worked out by hand.
#include "SEModule_base.h"
#include "SeExport.h"
#include "SeOpcodes.h"

namespace {

class PassThrough : public SEModule_base {
public:
    using SEModule_base::SEModule_base;

    bool describeModule(SeModuleProperties* props) override
    {
        props->name = "Pass Through";
        props->unique_id = "windbore test pass-through";
        props->about = "Out = In";
        return true;
    }

    bool describePin(std::int32_t index, SePinProperties* props) override
    {
        if (index < 0 || index > 1) {
            return false;
        }
        props->variable = index == 0 ? &in : &out;
        props->direction = index == 0 ? se::kDirectionInput : se::kDirectionOutput;
        props->datatype = se::kDatatypeStream;
        props->name = index == 0 ? "In" : "Out";
        return true;
    }

    void open() override
    {
        SEModule_base::open();
        processFunction = static_cast<ProcessFunction>(&PassThrough::copy);
    }

private:
    void copy(std::int32_t offset, std::int32_t frames)
    {
        for (std::int32_t i = offset; i < offset + frames; ++i) {
            out[i] = in[i];
        }
    }

    float* in = nullptr;
    float* out = nullptr;
};

}  // namespace

SE_MODULE_MAIN
{
    try {
        return (new PassThrough(callback))->record();
    } catch (...) {
        return nullptr;
    }
}
