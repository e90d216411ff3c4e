# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# has std::thread). The Windows dependencies come from scripts/windows-deps.sh; their prefix is
# passed as ZUVO_WINDOWS_DEPS on the command line, because try_compile re-reads this file
# without the cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(DEFINED ENV{ZUVO_WINDOWS_DEPS})
  set(ZUVO_WINDOWS_DEPS $ENV{ZUVO_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${ZUVO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile runs in the same process and reads this file again without the prefix: hand it
# on, and set pkg-config's path only when the prefix is known.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUVO_WINDOWS_DEPS)
if(ZUVO_WINDOWS_DEPS)
  # pkg-config answers for the Windows prefix only, never for the host's libraries.
  set(ENV{PKG_CONFIG_LIBDIR} "${ZUVO_WINDOWS_DEPS}/lib/pkgconfig:/usr/${triple}/lib/pkgconfig")
endif()

# One program file: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
