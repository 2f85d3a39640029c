# docs/controllers.md shows the listing `windbore-host controls` prints: the block
# after the marker must be the program's output, line for line.
#   cmake -DHOST=windbore-host -DDOC=docs/controllers.md -P ControlsListing.cmake
execute_process(COMMAND ${HOST} controls OUTPUT_VARIABLE printed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windbore-host controls failed: ${status}")
endif()
file(READ ${DOC} doc)
string(FIND "${doc}" "<!-- windbore-host controls -->\n```\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${DOC}: no block after <!-- windbore-host controls -->")
endif()
string(LENGTH "<!-- windbore-host controls -->\n```\n" marker)
math(EXPR start "${start} + ${marker}")
string(SUBSTRING "${doc}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} shown)
if(NOT shown STREQUAL printed)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/controls-printed.txt "${printed}")
  message(FATAL_ERROR "${DOC} shows a listing other than windbore-host controls prints "
                      "(printed: ${CMAKE_CURRENT_BINARY_DIR}/controls-printed.txt)")
endif()
