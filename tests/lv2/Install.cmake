# Installs the bundle's component into a fresh prefix, as a user does, and has
# lilv's tools find the installed copy there and run it (lv2bench instantiates
# the plug-in and runs it block by block).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component lv2 --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (exit status ${status}):\n${out}${err}")
endif()
set(bundle ${PREFIX}/${LV2_DIR}/windbore.lv2)
foreach(file manifest.ttl windbore.ttl presets.ttl ${BINARY})
  if(NOT EXISTS ${bundle}/${file})
    message(FATAL_ERROR "the installed bundle lacks ${file}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LV2_PATH=${PREFIX}/${LV2_DIR} ${LV2INFO} urn:windbore:voice
                RESULT_VARIABLE status OUTPUT_VARIABLE info ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT info MATCHES "Binary: +file://${bundle}/${BINARY}")
  message(FATAL_ERROR "lv2info does not find the installed binary (exit status ${status}):\n${info}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LV2_PATH=${PREFIX}/${LV2_DIR}
                        ${LV2BENCH} -b 512 -n 48000 urn:windbore:voice
                RESULT_VARIABLE status OUTPUT_VARIABLE bench ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT bench MATCHES "[0-9.]+ urn:windbore:voice")
  message(FATAL_ERROR "lv2bench did not run the installed plug-in (exit status ${status}):\n${bench}${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
