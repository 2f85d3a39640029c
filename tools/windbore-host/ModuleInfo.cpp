/*
 * Turns a module's description into text in two forms: toJson builds a single line of JSON by
 * hand, passing its texts through quoted, and printDescription writes identity lines and an
 * aligned pin table. Both take their words for pin codes from directionName and datatypeName,
 * which answer an unknown code with its number instead of failing.
 */
#include "ModuleInfo.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "SeOpcodes.h"

namespace windbore_host {

namespace {

// JSON string literal; bytes outside printable ASCII become \u00XX so any text survives.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string toJson(const ModuleInfo& info)
{
    std::string out = "{\"name\":" + quoted(info.module.name) + ",\"uniqueId\":" + quoted(info.module.uniqueId) +
                      ",\"about\":" + quoted(info.module.about) + ",\"pins\":[";
    for (std::size_t i = 0; i < info.pins.size(); ++i) {
        const auto& pin = info.pins[i];
        out += i == 0 ? "{" : ",{";
        out += "\"id\":" + std::to_string(pin.id) + ",\"name\":" + quoted(pin.name) +
               ",\"direction\":" + quoted(directionName(pin.direction)) +
               ",\"directionCode\":" + std::to_string(pin.direction) + ",\"datatype\":" +
               quoted(datatypeName(pin.datatype)) + ",\"datatypeCode\":" + std::to_string(pin.datatype) +
               ",\"flags\":" + std::to_string(pin.flags);
        // The key is left out when the pin has no default, which keeps that case distinct from an
        // empty default text.
        if (pin.defaultValue) {
            out += ",\"default\":" + quoted(*pin.defaultValue);
        }
        out += "}";
    }
    return out + "]}\n";
}

std::string directionName(std::int32_t direction)
{
    switch (direction) {
    case se::kDirectionInput: return "input";
    case se::kDirectionOutput: return "output";
    case se::kDirectionSetting: return "setting";
    default: return "code " + std::to_string(direction);
    }
}

std::string datatypeName(std::int32_t datatype)
{
    switch (datatype) {
    case se::kDatatypeInt16: return "16-bit integer";
    case se::kDatatypeHostValue: return "host value";
    case se::kDatatypeBool: return "boolean";
    case se::kDatatypeStream: return "audio stream";
    case se::kDatatypeWord32: return "32-bit value";
    default: return "code " + std::to_string(datatype);
    }
}

void printDescription(std::ostream& out, const ModuleInfo& info)
{
    out << "name:       " << info.module.name << '\n' << "identifier: " << info.module.uniqueId << '\n' << "about:\n";
    std::size_t start = 0;
    const std::string& about = info.module.about;
    while (start <= about.size()) {
        // Without a further line break find answers npos, which min turns into the text's end;
        // start then moves past the size and the loop stops. Empty lines are dropped, so "a\n\nb"
        // prints two lines.
        const std::size_t end = std::min(about.find('\n', start), about.size());
        if (end > start) {
            out << "  " << about.substr(start, end - start) << '\n';
        }
        start = end + 1;
    }

    struct Row {
        std::string id, name, direction, datatype, defaultText;
    };
    // The headings are an ordinary first row, so they count towards the column widths.
    std::vector<Row> rows{{"id", "name", "direction", "data type", "default"}};
    for (const auto& pin : info.pins) {
        std::string name = pin.name;
        if (pin.flags & se::kPinFlagRepeat) {
            name += " (repeated)";
        }
        rows.push_back({std::to_string(pin.id), name, directionName(pin.direction), datatypeName(pin.datatype),
                        pin.defaultValue ? *pin.defaultValue : "-"});
    }
    // Four widths for five columns: the default comes last and needs no padding.
    std::size_t width[4] = {};
    for (const auto& row : rows) {
        width[0] = std::max(width[0], row.id.size());
        width[1] = std::max(width[1], row.name.size());
        width[2] = std::max(width[2], row.direction.size());
        width[3] = std::max(width[3], row.datatype.size());
    }
    out << "pins:\n";
    for (const auto& row : rows) {
        // The width pass covered these same rows, so w is never less than the text's size and the
        // subtraction cannot wrap. Two spaces separate the columns.
        auto cell = [&](const std::string& text, std::size_t w) { out << text << std::string(w - text.size() + 2, ' '); };
        out << "  ";
        cell(row.id, width[0]);
        cell(row.name, width[1]);
        cell(row.direction, width[2]);
        cell(row.datatype, width[3]);
        out << row.defaultText << '\n';
    }
}

}  // namespace windbore_host
