// The fields of one line of the CSV the tools print (no quoting: no field holds a comma).
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> csvFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) {
        fields.push_back(cell);
    }
    return fields;
}
