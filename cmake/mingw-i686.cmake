# Cross build for the product: a PE32 i686 DLL and 32-bit Windows test programs run under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WINDBORE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Test programs of this build run inside a 32-bit Windows process under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine)
