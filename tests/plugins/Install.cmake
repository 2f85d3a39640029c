# Installs the CLAP, the VST3 and the standalone into a fresh prefix, as a user
# does, and looks for each where its hosts look under the prefix; the installed
# standalone runs.
file(REMOVE_RECURSE ${PREFIX})
foreach(component clap vst3 standalone)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component ${component} --prefix ${PREFIX}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed (exit status ${status}):\n${out}${err}")
  endif()
endforeach()
foreach(file ${CLAP_DIR}/Windbore.clap ${VST3_DIR}/Windbore.vst3/Contents/x86_64-linux/Windbore.so bin/windbore)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "nothing installed at ${PREFIX}/${file}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/windbore --version
                RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT version MATCHES "^windbore [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "the installed windbore did not run (exit status ${status}):\n${version}${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
