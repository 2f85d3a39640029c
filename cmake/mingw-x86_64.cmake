# Cross build for 64-bit Windows (PE32+, x86-64), its runtime linked statically
# (cmake/Warnings.cmake). Its programs run under wine64 in a 64-bit wine prefix
# of their own, WINDBORE_WINE64_PREFIX: the default prefix of this project's
# machines is a 32-bit one, which cannot start them.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WINDBORE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
if(NOT DEFINED WINDBORE_WINE64_PREFIX)
  set(WINDBORE_WINE64_PREFIX "$ENV{HOME}/.wine64")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${WINDBORE_WINE64_PREFIX} WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    /usr/lib/wine/wine64)
