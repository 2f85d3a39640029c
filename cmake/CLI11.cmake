# CLI11, header only, from Debian's package with the project's own compiler, so
# that the Windows programs parse their command lines as the Linux tools do.
# Its headers are reached through a folder of the build's own that holds only
# them: the cross build must not see the rest of /usr/include.
set(WINDBORE_CLI11_SOURCE /usr/include/CLI CACHE PATH "CLI11 headers (Debian package libcli11-dev)")
if(NOT EXISTS ${WINDBORE_CLI11_SOURCE}/CLI.hpp)
  message(FATAL_ERROR "CLI11 not found in ${WINDBORE_CLI11_SOURCE}: install libcli11-dev")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
file(CREATE_LINK ${WINDBORE_CLI11_SOURCE} ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
add_library(windbore_cli11 INTERFACE)
target_include_directories(windbore_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
add_library(CLI11::CLI11 ALIAS windbore_cli11)
