// The range check of a number option, in the words a user reads: "--rate: 0 is
// outside 8000 to 192000 Hz", not the parser's own six decimals.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace tool_options {

// A number as a user would type it: 8000, 0.5, 0.000125.
inline std::string numberText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Accepts a number from `low` to `high` (above `low` when `aboveLow`; no upper
// end when `high` is infinite); `unit` follows the numbers ("Hz", "s", or "").
inline CLI::Validator numberRange(double low, double high, const std::string& unit, bool aboveLow = false)
{
    const std::string suffix = unit.empty() ? "" : " " + unit;
    const bool open = std::isinf(high);
    const std::string lowText = numberText(low);
    const std::string range = aboveLow ? (open ? "above " + lowText + suffix
                                               : "above " + lowText + " and at most " + numberText(high) + suffix)
                                       : (open ? lowText + suffix + " or more"
                                               : "from " + lowText + " to " + numberText(high) + suffix);
    const std::string shape = std::string("FLOAT in ") + (aboveLow ? "(" : "[") + lowText + " - " +
                              (open ? std::string("inf)") : numberText(high) + "]");
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value) || std::isnan(value)) {
                return text + " is not a number; give one " + range;
            }
            const bool inside = (aboveLow ? value > low : value >= low) && (open || value <= high);
            return inside ? std::string() : text + " is not " + range;
        },
        shape);
}

}  // namespace tool_options
