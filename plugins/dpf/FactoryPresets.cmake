# Writes OUTPUT, a C++ table of the factory presets, from the LV2 bundle's
# presets.ttl (INPUT): one source for every format. Each preset's label and its
# values by port symbol, in file order.
#   cmake -DINPUT=presets.ttl -DOUTPUT=FactoryPresets.h -P FactoryPresets.cmake
file(READ "${INPUT}" ttl)
# One chunk per preset, from its subject to the next subject; the statements'
# semicolons become spaces first, so that the chunks can be a CMake list.
string(REPLACE ";" " " ttl "${ttl}")
string(REGEX REPLACE "\n<([^>\n]+#preset-)" "\n;<\\1" ttl "${ttl}")
set(presets "")
foreach(chunk IN LISTS ttl)
  if(chunk MATCHES "^<[^>]+#preset-")
    list(APPEND presets "${chunk}")
  endif()
endforeach()
if(NOT presets)
  message(FATAL_ERROR "${INPUT}: no preset found")
endif()
set(body "")
foreach(preset IN LISTS presets)
  if(NOT preset MATCHES "rdfs:label \"([^\"]+)\"")
    message(FATAL_ERROR "${INPUT}: a preset without a label")
  endif()
  set(label "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "lv2:symbol \"[A-Za-z_]+\"[ \t\r\n]*pset:value [-+0-9.eE]+" pairs "${preset}")
  set(values "")
  foreach(pair IN LISTS pairs)
    string(REGEX REPLACE "lv2:symbol \"([A-Za-z_]+)\"[ \t\r\n]*pset:value ([-+0-9.eE]+)" "{\"\\1\", \\2f}" value "${pair}")
    string(APPEND values "        ${value},\n")
  endforeach()
  string(APPEND body "    {\"${label}\", {{\n${values}    }}},\n")
endforeach()
list(LENGTH presets count)
file(WRITE "${OUTPUT}.tmp"
"// Generated from lv2/presets.ttl by plugins/dpf/FactoryPresets.cmake: do not edit.
#pragma once

#include \"PresetTable.h\"

namespace windbore_plugin {

inline constexpr FactoryPreset kFactoryPresets[${count}] = {
${body}};

}  // namespace windbore_plugin
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
