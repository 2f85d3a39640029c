/*
 * Turns scale and keyboard-mapping text into a frequency for each of 128 keys. Both parsers pull
 * their lines through one Lines cursor, which drops comments and counts as it goes, so a helper
 * deep in a parse can throw an error naming the line just read. Each parser checks its file alone;
 * whether the mapping's degrees exist in the scale is settled in keyTableOf, where both are at
 * hand. There a key's position becomes cents above the middle key's unison, and its distance from
 * the reference key's cents scales the reference frequency.
 */
#include "Scala.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace performer {

namespace {

// Bounds the announced note count, the period's degree and each mapped degree, so the casts to int
// further down cannot overflow.
constexpr std::size_t kMaxDegrees = 1024;
constexpr int kKeys = 128;

// The file's lines that are not comments ('!' first), with their numbers from 1.
class Lines {
public:
    // Keeps a view, not a copy: the text must outlive this object and every line it hands out.
    explicit Lines(std::string_view text) : rest(text) {}

    // The next line that is not a comment, or nothing at the end.
    std::optional<std::string_view> next()
    {
        // A final newline adds no blank line: "a\n" gives "a" and then the end.
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // Without this test npos + 1 would wrap to 0 and the last line would be read again
            // forever.
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            // Counted before the comment test, so skipped lines keep the number in step with the
            // file.
            ++number;
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            // Blank lines are returned, since a description may be blank; the caller decides
            // whether one is allowed. A '!' after a space does not make a comment.
            if (line.empty() || line.front() != '!') {
                return line;
            }
        }
        ++number;  // the end of the file is the line after the last
        return std::nullopt;
    }
    int line() const { return number; }
    // Always throws, so callers can dereference an optional right after the check that ends here.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw ScalaError("line " + std::to_string(number) + ": " + what);
    }

private:
    std::string_view rest;
    int number = 0;
};

// The first word of a line, without the spaces around it (a value's comment follows it).
std::string_view firstWord(std::string_view line)
{
    std::size_t begin = 0;
    // The cast matters: isspace is undefined for a negative char, which bytes above 127 can be. On
    // a blank line begin reaches the end and the result is empty.
    while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) {
        ++end;
    }
    return line.substr(begin, end - begin);
}

// A whole number of digits only (no sign), up to nine digits.
std::optional<long> digits(std::string_view word)
{
    // Nine digits reach at most 999999999, which fits a 32-bit long, so the loop needs no overflow
    // check.
    if (word.empty() || word.size() > 9) {
        return std::nullopt;
    }
    long value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Allows one leading '-'. A lone "-" leaves an empty word and "+5" a non-digit, and digits refuses
// both.
std::optional<long> integer(std::string_view word)
{
    const bool negative = !word.empty() && word.front() == '-';
    const auto value = digits(negative ? word.substr(1) : word);
    return value && negative ? -*value : value;
}

std::optional<double> decimal(std::string_view word)
{
    // strtod needs a terminated string, which a view does not promise.
    const std::string text(word);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the word, so "12abc" is refused; the finite test
    // refuses "inf", "nan" and overflow.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A scale degree in cents: "701.955" (cents), "3/2" or "2" (a ratio).
double pitchCents(const Lines& lines, std::string_view line)
{
    const std::string_view word = firstWord(line);
    if (word.empty()) {
        lines.fail("no pitch: a degree is cents (\"701.955\") or a ratio (\"3/2\")");
    }
    // The '.' alone decides the kind: "2." is 2 cents, while "2" is the ratio 2/1, 1200 cents.
    // Negative cents are accepted.
    if (word.find('.') != std::string_view::npos) {
        const auto cents = decimal(word);
        if (!cents || std::fabs(*cents) > 1e6) {
            lines.fail("\"" + std::string(word) + "\" is not a number of cents");
        }
        return *cents;
    }
    const std::size_t slash = word.find('/');
    const std::string_view top = word.substr(0, slash);
    // A bare number gets the denominator 1; "3/" leaves an empty one, which digits refuses.
    const std::string_view bottom = slash == std::string_view::npos ? "1" : word.substr(slash + 1);
    if (word.front() == '-') {
        lines.fail("the ratio " + std::string(word) + " is negative; a ratio is above 0");
    }
    const auto numerator = digits(top);
    const auto denominator = digits(bottom);
    if (!numerator || !denominator) {
        lines.fail("\"" + std::string(word) + "\" is not a ratio (\"3/2\") or cents (\"701.955\")");
    }
    if (*numerator == 0 || *denominator == 0) {
        lines.fail("the ratio " + std::string(word) + " is " + (*denominator == 0 ? "undefined" : "zero") +
                   "; a ratio is above 0");
    }
    // An octave is 1200 cents, so 3/2 gives about 701.955 and 1/2 gives -1200.
    return 1200.0 * std::log2(static_cast<double>(*numerator) / static_cast<double>(*denominator));
}

// Reads the next line's first word as a whole number; lo and hi are both allowed values.
long integerLine(Lines& lines, const char* what, long lo, long hi)
{
    const auto line = lines.next();
    if (!line) {
        lines.fail(std::string("the file ends before ") + what);
    }
    const auto value = integer(firstWord(*line));
    if (!value) {
        lines.fail(std::string(what) + ": \"" + std::string(firstWord(*line)) + "\" is not a whole number");
    }
    if (*value < lo || *value > hi) {
        lines.fail(std::string(what) + " " + std::to_string(*value) + " is outside " + std::to_string(lo) + " to " +
                   std::to_string(hi));
    }
    return *value;
}

// Whether a double holds `hz` as a pitch: finite and above 0 once stored. On i686 the
// product may still sit in an x87 register, whose wider exponent holds what a double cannot.
bool isPitch(double hz)
{
    const volatile double stored = hz;
    const double held = stored;
    return std::isfinite(held) && held > 0.0;
}

// Rounds down where C++ division rounds toward zero: -1 by 12 gives -1, not 0, and -12 by 12 stays
// -1. b must not be 0.
int floorDiv(int a, int b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

}  // namespace

ScalaScale parseScala(std::string_view text)
{
    Lines lines(text);
    ScalaScale scale;
    const auto description = lines.next();
    if (!description) {
        lines.fail("the file ends before the scale's description");
    }
    scale.description = std::string(*description);
    const long count = integerLine(lines, "the number of notes", 1, kMaxDegrees);
    // Reads on to the end of the file even when the count is reached, to catch surplus notes. A
    // blank line before that point fails in pitchCents.
    while (const auto line = lines.next()) {
        if (scale.cents.size() == static_cast<std::size_t>(count)) {
            if (firstWord(*line).empty()) {
                continue;  // blank lines after the last degree
            }
            lines.fail("a note beyond the " + std::to_string(count) + " the scale announces");
        }
        scale.cents.push_back(pitchCents(lines, *line));
    }
    if (scale.cents.size() != static_cast<std::size_t>(count)) {
        lines.fail("the scale announces " + std::to_string(count) + " notes, the file lists " +
                   std::to_string(scale.cents.size()));
    }
    // Degrees need not rise, but the last one is the step between repetitions. The count is at
    // least 1, so back() exists.
    if (!(scale.cents.back() > 0.0)) {
        throw ScalaError("the scale's period (its last degree) is not above the unison");
    }
    return scale;
}

KeyboardMapping parseKeyboardMapping(std::string_view text)
{
    Lines lines(text);
    KeyboardMapping map;
    // The wide limit lets sizes from 129 to 1000000 reach the clearer message below.
    const long size = integerLine(lines, "the map's size", 0, 1000000);
    if (size > kKeys) {
        lines.fail("a map of " + std::to_string(size) + " keys; a map has at most 128");
    }
    map.firstKey = static_cast<int>(integerLine(lines, "the first key", 0, kKeys - 1));
    // Starting from firstKey keeps the range from being empty, so the first key must be read
    // before this one. The middle key may lie outside the range.
    map.lastKey = static_cast<int>(integerLine(lines, "the last key", map.firstKey, kKeys - 1));
    map.middleKey = static_cast<int>(integerLine(lines, "the middle key", 0, kKeys - 1));
    map.referenceKey = static_cast<int>(integerLine(lines, "the reference key", 0, kKeys - 1));
    const auto hz = lines.next();
    if (!hz) {
        lines.fail("the file ends before the reference frequency");
    }
    const auto frequency = decimal(firstWord(*hz));
    if (!frequency || !(*frequency > 0.0) || *frequency > 1e6) {
        lines.fail("the reference frequency \"" + std::string(firstWord(*hz)) + "\" is not a frequency above 0 Hz");
    }
    map.referenceHz = *frequency;
    map.periodDegree = static_cast<int>(integerLine(lines, "the period's degree", 0, kMaxDegrees));
    // Size 0 skips the loop and leaves the pattern empty, which keyTableOf takes as every degree
    // in turn.
    while (static_cast<long>(map.pattern.size()) < size) {
        const auto line = lines.next();
        if (!line) {
            lines.fail("the map announces " + std::to_string(size) + " keys, the file lists " +
                       std::to_string(map.pattern.size()));
        }
        const std::string_view word = firstWord(*line);
        if (word == "x" || word == "X") {
            map.pattern.push_back(-1);
        } else if (const auto degree = digits(word); degree && *degree <= static_cast<long>(kMaxDegrees)) {
            map.pattern.push_back(static_cast<int>(*degree));
        } else {
            lines.fail("\"" + std::string(word) + "\" is not a degree (a whole number from 0) or x");
        }
        // Stays parallel to pattern, so keyTableOf can name the line of a degree the scale lacks.
        map.patternLines.push_back(lines.line());
    }
    while (const auto line = lines.next()) {
        if (!firstWord(*line).empty()) {
            lines.fail("a key beyond the " + std::to_string(size) + " the map announces");
        }
    }
    return map;
}

ScalaScale twelveToneScale()
{
    ScalaScale scale;
    // The unison is implied, so the list starts at 100 cents and ends with the period, 1200.
    for (int i = 1; i <= 12; ++i) {
        scale.cents.push_back(100.0 * i);
    }
    return scale;
}

KeyTable keyTableOf(const ScalaScale& scale, const std::optional<KeyboardMapping>& given)
{
    KeyboardMapping map;
    // Key 60 is also the default middle key, so it plays degree 0 whatever the scale's size.
    map.referenceKey = 60;
    map.referenceHz = 440.0 * std::exp2(-9.0 / 12.0);
    if (given) {
        map = *given;
    }
    const int degrees = static_cast<int>(scale.cents.size());
    // Degree 0 is not stored, so degree n sits at index n - 1.
    const auto degreeCents = [&](int degree) { return degree == 0 ? 0.0 : scale.cents[static_cast<std::size_t>(degree - 1)]; };
    // Must run before keyCents, which indexes the scale unchecked. The -1 of an unmapped key
    // passes.
    for (std::size_t i = 0; i < map.pattern.size(); ++i) {
        if (map.pattern[i] > degrees) {
            // A mapping built in code may carry no line numbers; its message then names no line.
            const std::string where = i < map.patternLines.size() ? "line " + std::to_string(map.patternLines[i]) + ": " : "";
            throw ScalaError(where + "the mapping plays degree " + std::to_string(map.pattern[i]) + "; the scale has " +
                             std::to_string(degrees));
        }
    }
    if (map.periodDegree > degrees) {
        throw ScalaError("the mapping repeats at degree " + std::to_string(map.periodDegree) + "; the scale has " +
                         std::to_string(degrees));
    }
    const double period = degreeCents(map.periodDegree > 0 ? map.periodDegree : degrees);
    const int patternSize = map.pattern.empty() ? degrees : static_cast<int>(map.pattern.size());
    // Cents above the middle key's unison, or nothing for an unmapped key.
    const auto keyCents = [&](int key) -> std::optional<double> {
        // The zero test guards the division below when both the scale and the pattern are empty.
        if (key < map.firstKey || key > map.lastKey || patternSize == 0) {
            return std::nullopt;
        }
        const int from = key - map.middleKey;
        const int periods = floorDiv(from, patternSize);
        // Flooring keeps step within 0 to patternSize - 1 below the middle key too. With twelve
        // equal degrees and middle key 60, key 59 has from -1, periods -1 and step 11, so -1200 +
        // 1100 = -100 cents.
        const int step = from - periods * patternSize;
        const int degree = map.pattern.empty() ? step : map.pattern[static_cast<std::size_t>(step)];
        if (degree < 0) {
            return std::nullopt;
        }
        return periods * period + degreeCents(degree);
    };
    // Every pitch is measured from this key, so the table cannot be built if it is outside the key
    // range or marked 'x'.
    const auto reference = keyCents(map.referenceKey);
    if (!reference) {
        throw ScalaError("the reference key " + std::to_string(map.referenceKey) + " is not mapped");
    }
    KeyTable table;
    for (int key = 0; key < kKeys; ++key) {
        if (const auto cents = keyCents(key)) {
            // A period of thousands of octaves takes far keys past any frequency: they play nothing.
            const double hz = map.referenceHz * std::exp2((*cents - *reference) / 1200.0);
            const bool plays = isPitch(hz);
            table.hz[static_cast<std::size_t>(key)] = plays ? hz : 0.0;
            table.mapped[static_cast<std::size_t>(key)] = plays;
        }
    }
    return table;
}

}  // namespace performer
