# What both mingw-w64 cross builds share, for the triple the toolchain file names
# in WINDBORE_MINGW_TRIPLE. The posix thread model provides std::thread and
# std::mutex, which googletest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${WINDBORE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WINDBORE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WINDBORE_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WINDBORE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
