# Cross build for 64-bit Windows with Debian's mingw-w64 tool chain:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Where Wine is installed, tests and build-time tools run under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SHOTMETA_MINGW_PREFIX x86_64-w64-mingw32)
# The compilers with POSIX threads: GoogleTest needs std::mutex, which the
# Win32-thread ones of GCC 12 lack.  Linked statically, they add no DLL.
set(CMAKE_C_COMPILER ${SHOTMETA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SHOTMETA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SHOTMETA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SHOTMETA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 itself, not the wrapper script, which adds a notice about
# 32-bit Wine to standard error.
find_program(SHOTMETA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(SHOTMETA_WINE NAMES wine64 wine)
if(SHOTMETA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SHOTMETA_WINE}")
endif()

# zlib from Debian's libz-mingw-w64-dev, linked in (libz.a, not the import
# library of zlib1.dll): the program needs no DLL beyond those of Windows.
set(ZLIB_USE_STATIC_LIBS ON)
