/*
 * Decides whether a block of bytes is one complete saved state, without altering or applying any
 * of it. The bytes before the terminator are split into zero-ended words, and one shared index
 * then walks them through three optional sections in fixed order. A length comes back only when
 * the walk has used up every word; 0 means refusal.
 */
#include "StateBlob.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace windbore_plugin {

namespace {

bool isWholeNumber(std::string_view text)
{
    // At most nine digits, so the largest number is 999999999, which fits a signed 32-bit integer;
    // signs and spaces are refused.
    return !text.empty() && text.size() < 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isFiniteNumber(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The whole text must be consumed, so "1.5x" fails, as do "nan" and "1e999", which overflows
    // to infinity.
    return end == copy.c_str() + copy.size() && std::isfinite(value);
}

}  // namespace

std::size_t wholeStateLength(std::span<const char> bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), kStateEnd);
    // A terminator directly after an unfinished string is refused. This also guarantees that the
    // split below finds a zero for each word and never steps past the end.
    if (end == bytes.end() || (end != bytes.begin() && end[-1] != '\0')) {
        return 0;
    }
    // The strings before the terminator.
    std::vector<std::string_view> words;
    for (auto at = bytes.begin(); at != end;) {
        const auto zero = std::find(at, end, '\0');
        words.emplace_back(&*at, static_cast<std::size_t>(zero - at));
        at = zero + 1;
    }
    std::size_t i = 0;
    const auto take = [&](std::string_view word) {
        if (i < words.size() && words[i] == word) {
            ++i;
            return true;
        }
        return false;
    };
    // Pairs up to `closing`, each value checked by `valueFits`.
    const auto pairsUntil = [&](std::string_view closing, auto valueFits) {
        while (!take(closing)) {
            // Refusing reserved names as keys stops a section without its closing marker from
            // swallowing the next section's markers as pairs.
            if (i + 1 >= words.size() || words[i].starts_with("__dpf_") || !valueFits(words[i + 1])) {
                return false;
            }
            i += 2;
        }
        return true;
    };
    if (take("__dpf_program__")) {
        if (i >= words.size() || !isWholeNumber(words[i])) {
            return 0;
        }
        ++i;
    }
    if (take("__dpf_state_begin__") && !pairsUntil("__dpf_state_end__", [](std::string_view) { return true; })) {
        return 0;
    }
    if (take("__dpf_parameters_begin__") && !pairsUntil("__dpf_parameters_end__", isFiniteNumber)) {
        return 0;
    }
    // Leftover words mean an unknown or misplaced section. For "__dpf_program__" and "3" the
    // terminator sits at index 16 + 2 = 18, so the result is 19.
    return i == words.size() ? static_cast<std::size_t>(end - bytes.begin()) + 1 : 0;
}

}  // namespace windbore_plugin
