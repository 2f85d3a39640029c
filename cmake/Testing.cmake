# Test framework and the one way tests are declared.
#
# googletest is built from Debian's sources with the project's own compiler, so
# the cross build gets 32-bit Windows test programs that run under wine (the
# toolchain's emulator) and the native build gets the same tests natively.
enable_testing()

set(WINDBORE_GTEST_SOURCE /usr/src/googletest CACHE PATH "googletest sources (Debian package googletest)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${WINDBORE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Programs under wine start slowly; every test still gets a timeout so a hang
# fails its test instead of stalling the run.
set(WINDBORE_TEST_TIMEOUT 300 CACHE STRING "Default timeout of one test, in seconds")

# windbore_test(NAME SOURCES ... [LIBS ...] [ARGS ...] [TIMEOUT s] [SHARDS n])
# One googletest program, registered as one CTest test; with SHARDS, as n tests
# NAME.1 .. NAME.n that each run a share of its cases (googletest's own sharding),
# so a long suite runs in parallel. TIMEOUT is each one's.
function(windbore_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE gtest_main ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${WINDBORE_TEST_TIMEOUT})
  endif()
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  foreach(shard RANGE 1 ${T_SHARDS})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}.${shard} COMMAND ${name} ${T_ARGS})
    set_tests_properties(${name}.${shard} PROPERTIES TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# windbore_jack_test(NAME PROGRAM FILTER)
# One googletest program's tests that start a JACK server, as one CTest test in an
# IPC namespace of its own (its own user namespace lets a user who is not root make
# one): JACK's table of servers is machine-wide, holds eight, and keeps the entries
# of servers that crashed, so other runs could fill it. Where namespaces are not
# allowed (some containers), it runs in the machine's.
function(windbore_jack_test name program filter)
  find_program(WINDBORE_UNSHARE unshare REQUIRED)
  set(isolated "${WINDBORE_UNSHARE} --user --map-root-user --ipc")
  add_test(NAME ${name}
    COMMAND sh -c "if ${isolated} true 2>/dev/null; then exec ${isolated} \"$0\" \"$1\"; else exec \"$0\" \"$1\"; fi"
            $<TARGET_FILE:${program}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
