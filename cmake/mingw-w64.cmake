# Builds the program for 64-bit Windows with Debian's MinGW-w64 (the posix-threads compilers, for
# std::thread), from any Linux machine that has them: scripts/windows.sh and the windows preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TREVANIK_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TREVANIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TREVANIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TREVANIK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TREVANIK_MINGW_TRIPLET}-gcc-ar-posix)
set(CMAKE_RANLIB ${TREVANIK_MINGW_TRIPLET}-gcc-ranlib-posix)

# Libraries and headers of the target come from the MinGW folder and from what is built for it
# (CMAKE_PREFIX_PATH), never from the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${TREVANIK_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under Wine, on this machine.
find_program(TREVANIK_WINE wine)
if(TREVANIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TREVANIK_WINE})
endif()
