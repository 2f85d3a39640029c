/*
 * Looks up controls by key and choices by name, and turns numbers into values a control can hold.
 * The lookups scan the header's constexpr table, or a row's choices, for an exact match and give
 * nullopt when none fits. A controller value goes through the row's taper; a choice is the case
 * handed on to clampControl.
 */
#include "ControlTable.h"

#include <algorithm>
#include <cmath>

namespace performer {

std::optional<Control> controlByKey(std::string_view key)
{
    for (const ControlInfo& info : controlTable()) {
        if (key == info.key) {
            return info.id;
        }
    }
    return std::nullopt;
}

std::optional<double> choiceValue(const ControlInfo& info, std::string_view name)
{
    for (std::size_t i = 0; i < info.choices.size(); ++i) {
        if (name == info.choices[i]) {
            return static_cast<double>(i);
        }
    }
    return std::nullopt;
}

double controlFromCc(const ControlInfo& info, int value)
{
    const double v = std::clamp(value, 0, 127) / 127.0;
    switch (info.taper) {
    case Taper::Linear: return info.minimum + (info.maximum - info.minimum) * v;
    case Taper::Squared: return info.minimum + (info.maximum - info.minimum) * v * v;
    case Taper::Centred: {
        const int from = std::clamp(value, 0, 127) - 64;
        const double end = from >= 0 ? info.maximum : info.minimum;
        // At 127 the exponent is 63/63 and at 0 it is 64/64, so both ends are reached despite the
        // uneven halves around 64.
        return info.defaultValue * std::pow(end / info.defaultValue, std::abs(from) / (from >= 0 ? 63.0 : 64.0));
    }
    case Taper::Switch: return value >= 64 ? 1.0 : 0.0;
    case Taper::Choice: break;
    }
    return clampControl(info, std::clamp(value, 0, 127));
}

double clampControl(const ControlInfo& info, double value)
{
    if (!(value >= info.minimum)) {
        value = info.minimum;  // NaN too
    }
    value = std::min(value, info.maximum);
    if (info.taper == Taper::Switch || info.taper == Taper::Choice) {
        value = std::round(value);
    }
    return value;
}

}  // namespace performer
