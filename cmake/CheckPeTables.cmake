# cmake -DOBJDUMP=<objdump> -DDLL=<library> -P CheckPeTables.cmake
# Fails unless the library is a 32-bit PE (PE32, i386) that exports exactly one
# function, `main` (undecorated), and imports only Windows system libraries.
cmake_minimum_required(VERSION 3.25)

set(system_libraries kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "${DLL}: objdump failed: ${dump_error}")
endif()

set(problems "")
if(NOT dump MATCHES "file format pei-i386")
  list(APPEND problems "not an i386 PE image")
endif()
if(NOT dump MATCHES "\nMagic[ \t]+010b")
  list(APPEND problems "not PE32 (optional header magic is not 010b)")
endif()

# Functions in the export address table, named or not.
if(dump MATCHES "Number in:\n[ \t]*Export Address Table[ \t]+([0-9a-fA-F]+)")
  math(EXPR exported "0x${CMAKE_MATCH_1}")
else()
  set(exported 0)
endif()

string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(names "")
set(imports "")
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.*)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.*)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(JOIN names " " name_text)
list(JOIN imports " " import_text)
if(NOT names STREQUAL "main" OR NOT exported EQUAL 1)
  list(APPEND problems "exports must be exactly `main`, found ${exported} function(s) named [${name_text}]")
endif()
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" lower)
  if(NOT lower IN_LIST system_libraries)
    list(APPEND problems "imports ${import}, which is not a Windows system library")
  endif()
endforeach()

# One unwrapped line per problem, so that the report can be matched.
if(problems)
  foreach(problem IN LISTS problems)
    message(NOTICE "${DLL}: ${problem}")
  endforeach()
  message(FATAL_ERROR "${DLL} fails the PE table check")
endif()
message(STATUS "${DLL}: PE32 i386, exports only main, imports [${import_text}]")
