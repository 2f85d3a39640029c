# Cross build for 64-bit Windows (PE32+, x86-64) with mingw-w64's posix thread
# model, its runtime linked statically (cmake/Warnings.cmake). Its programs run
# under wine64 in a 64-bit wine prefix of their own (the default prefix of this
# project's machines is a 32-bit one, which cannot start them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT DEFINED WINDBORE_WINE64_PREFIX)
  set(WINDBORE_WINE64_PREFIX "$ENV{HOME}/.wine64")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${WINDBORE_WINE64_PREFIX} WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    /usr/lib/wine/wine64)
