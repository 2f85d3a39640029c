// The range check of a number option, in the words a user reads: "--rate: 0 is
// not from 8000 to 192000 Hz", not the parser's own six decimals.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

namespace tool_options {

// A number as a user would type it: 8000, 0.5, 0.000125.
template <typename T>
std::string numberText(T value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Accepts a number of type T from `low` to `high` (above `low` when `aboveLow`; no
// upper end when `high` is infinite, or an integer's largest); `unit` follows the
// numbers ("Hz", "s", or "").
// A whole number is asked for when T is an integer; NaN and infinities are refused,
// so that no option runs for ever.
template <typename T>
CLI::Validator numberRange(T low, T high, const std::string& unit, bool aboveLow = false)
{
    constexpr bool whole = std::is_integral_v<T>;
    const std::string suffix = unit.empty() ? "" : " " + unit;
    bool open = high == std::numeric_limits<T>::max();
    if constexpr (!whole) {
        open = std::isinf(high);
    }
    const std::string lowText = numberText(low);
    const std::string range = aboveLow ? (open ? "above " + lowText + suffix
                                               : "above " + lowText + " and at most " + numberText(high) + suffix)
                                       : (open ? lowText + suffix + " or more"
                                               : "from " + lowText + " to " + numberText(high) + suffix);
    const std::string shape = std::string(whole ? "INT" : "FLOAT") + " in " + (aboveLow ? "(" : "[") + lowText +
                              " - " + (open ? std::string("inf)") : numberText(high) + "]");
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            T value{};
            if (!CLI::detail::lexical_cast(text, value)) {
                return text + (whole ? " is not a whole number" : " is not a number") + "; give one " + range;
            }
            if constexpr (!whole) {
                if (!std::isfinite(value)) {
                    return text + " is not a finite number; give one " + range;
                }
            }
            const bool inside = (aboveLow ? value > low : value >= low) && (open || value <= high);
            return inside ? std::string() : text + " is not " + range;
        },
        shape);
}

}  // namespace tool_options
