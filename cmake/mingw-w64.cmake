# Shared part of the MinGW-w64 toolchain files (mingw-w64-x86_64.cmake and
# mingw-w64-i686.cmake set QUARROW_MINGW_TRIPLE, QUARROW_MINGW_PROCESSOR and
# QUARROW_MINGW_WINE, then include this file; QUARROW_MINGW_WINE is also the
# wine that scripts/windows/common.sh runs the programs with).
#
# Debian's MinGW-w64 cross compilers with the POSIX thread model (std::thread
# and std::mutex need it). Libraries are looked up in the MinGW sysroot and in
# the prefixes listed in the environment variable QUARROW_WINDOWS_PREFIX
# (colon-separated, as PATH): the static dependency prefix and the static Qt
# that scripts/build-windows keeps in its cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QUARROW_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER   ${QUARROW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARROW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${QUARROW_MINGW_TRIPLE}-windres)
set(CMAKE_AR           /usr/bin/${QUARROW_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${QUARROW_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(quarrow_prefixes "")
if(DEFINED ENV{QUARROW_WINDOWS_PREFIX})
  string(REPLACE ":" ";" quarrow_prefixes "$ENV{QUARROW_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QUARROW_MINGW_TRIPLE} ${quarrow_prefixes})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefixes' .pc files, never the host's.
set(quarrow_pc_dirs "")
foreach(p IN LISTS quarrow_prefixes)
  list(APPEND quarrow_pc_dirs ${p}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" quarrow_pc_dirs "${quarrow_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${quarrow_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# Tests and try_run go through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARROW_MINGW_WINE})

# One self-contained .exe: everything static, libstdc++, libgcc and
# winpthread too. Without LINK_SEARCH_END_STATIC CMake ends the link line with
# -Bdynamic, and g++'s own -lstdc++ then comes from libstdc++-6.dll.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")
set(CMAKE_LINK_SEARCH_END_STATIC ON)
