# Cross build for 32-bit Windows with Debian's mingw-w64 (posix threads).
# scripts/build-win32 passes the folders of the cross-built dependencies in
# TARVOK_WIN32_DEPS; the tests run their programs under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TARVOK_WIN32_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVOK_WIN32_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVOK_WIN32_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVOK_WIN32_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${TARVOK_WIN32_TRIPLE}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${TARVOK_WIN32_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
