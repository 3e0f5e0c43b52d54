# Cross-builds Wendlow for 64-bit Windows with Debian's mingw-w64 (POSIX thread model).
# Every program links statically, so wendlow-cli.exe is one file that needs no DLL of ours.
# Programs built for tests run under Wine, in a Wine prefix of their own inside the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WENDLOW_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WENDLOW_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WENDLOW_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${WENDLOW_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WENDLOW_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes libstdc++, libgcc and winpthread from their archives; the rest are system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(WENDLOW_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(WENDLOW_WINE)
  set(WENDLOW_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
      "Wine prefix the tests run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${WENDLOW_WINEPREFIX}" WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${WENDLOW_WINE})
endif()
