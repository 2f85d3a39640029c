# se_module_library(TARGET SOURCES ... [LIBS ...])
# A module library the host loads: windbore.dll (PE32, only `main` exported,
# runtime linked in) in the Windows build, lib<target>.so natively. Its sources
# define seModuleMain (se_sdk/SeExport.h). In the Windows build every such
# library also gets the test <target>_pe_tables (se_pe_tables_test) in the
# 32-bit build, the product's.
function(se_module_library target)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  target_link_libraries(${target} PRIVATE se_sdk ${M_LIBS})
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/se_sdk/main.def)
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      se_pe_tables_test(${target}_pe_tables ${target})
    endif()
  endif()
endfunction()

# se_pe_tables_test(NAME TARGET)
# A test that the built DLL is PE32 (i386), exports exactly `main` and imports
# only Windows system libraries (cmake/CheckPeTables.cmake).
function(se_pe_tables_test name target)
  if(CMAKE_OBJDUMP)
    set(objdump ${CMAKE_OBJDUMP})
  else()
    set(objdump i686-w64-mingw32-objdump)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${objdump} -DDLL=$<TARGET_FILE:${target}>
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckPeTables.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 60)
endfunction()
