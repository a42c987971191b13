# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX threads); tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRUSHWICK_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BRUSHWICK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRUSHWICK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BRUSHWICK_MINGW_TRIPLET}-windres)

# Headers and libraries come from MinGW-w64 and from the prefix the cross-built libraries go to
# (BRUSHWICK_WINDOWS_PREFIX), never from the build machine's own /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${BRUSHWICK_MINGW_TRIPLET} ${BRUSHWICK_WINDOWS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRUSHWICK_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: no MinGW runtime DLL has to sit beside the executables.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and gtest_discover_tests run the executables under Wine's 64-bit loader, called directly:
# the `wine` wrapper is only a recommended package.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
