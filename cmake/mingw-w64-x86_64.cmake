# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers (g++-mingw-w64-x86-64), and
# runs what it builds under wine (wine64), so a plain `ctest` runs the cross-built tests unchanged.
#
#   cmake -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake   (or the preset)
#
# The compilers are the posix thread variant: GCC 12's default win32 variant has no std::thread,
# which the thread tests use. The DLL itself links no runtime at all, so the variant only matters
# to the test programs, which are linked statically and so need no runtime DLL either.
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

# Programs link libstdc++, libgcc and winpthread statically: wine finds none of their DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine: Debian puts wine64 in /usr/lib/wine. Every program runs in a throw-away prefix inside the
# build tree (wine insists on an absolute path that the user owns), with wine's own logging off
# and without the .NET and HTML engines, which a new prefix would otherwise offer to install.
find_program(ZELV_WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(ZELV_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
if(ZELV_WINE)
  set(ZELV_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "wine prefix for the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;WINEPREFIX=${ZELV_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;${ZELV_WINE}")
endif()
