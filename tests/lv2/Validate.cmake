# Runs the LV2 validator on the bundle's description. The validator exits 0 even
# when it finds errors, so its report decides: "Found 0 errors" or the test fails.
file(GLOB ttl ${BUNDLE}/*.ttl)
execute_process(COMMAND ${VALIDATOR} ${ttl} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(report "${out}${err}")
string(REGEX MATCH "Found ([0-9]+) errors" found "${report}")
if(NOT status EQUAL 0 OR NOT found)
  message(FATAL_ERROR "the validator did not report (exit ${status}):\n${report}")
endif()
if(NOT CMAKE_MATCH_1 EQUAL 0)
  string(REGEX REPLACE "Skipping file [^\n]*\n" "" findings "${report}")
  message(FATAL_ERROR "the validator found ${CMAKE_MATCH_1} errors:\n${findings}")
endif()
message(STATUS "${found}")
