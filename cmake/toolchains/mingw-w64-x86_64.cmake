# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64,
# mingw-w64-x86-64-dev): the posix-threads compilers, so that std::thread and std::mutex come from
# winpthreads as in the libraries built with them.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# QUORLEN_WINDOWS_PREFIX (a CMake or environment variable): further roots, searched like the
# compiler's own, for libraries cross-built for Windows (a list; optional).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORLEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORLEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORLEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORLEN_MINGW_TRIPLET}-windres)

# try_compile projects see the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORLEN_WINDOWS_PREFIX)
if(NOT DEFINED QUORLEN_WINDOWS_PREFIX AND DEFINED ENV{QUORLEN_WINDOWS_PREFIX})
    set(QUORLEN_WINDOWS_PREFIX $ENV{QUORLEN_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QUORLEN_MINGW_TRIPLET} ${QUORLEN_WINDOWS_PREFIX})
# Programs are the build machine's; libraries, headers and packages only the target's, never the
# Linux ones in /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and try_run run under Wine where it is installed.
find_program(QUORLEN_WINE NAMES wine64 wine)
if(QUORLEN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORLEN_WINE})
endif()
