# se_module_library(TARGET SOURCES ... [LIBS ...])
# A module library the host loads: windbore.dll (PE32, only `main` exported,
# runtime linked in) in the Windows build, lib<target>.so natively. Its sources
# define seModuleMain (se_sdk/SeExport.h).
function(se_module_library target)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  target_link_libraries(${target} PRIVATE se_sdk ${M_LIBS})
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/se_sdk/main.def)
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
endfunction()
