# CMake toolchain file: 32-bit Windows with Debian's MinGW-w64 (see mingw-w64.cmake).
set(QUARROW_MINGW_TRIPLE i686-w64-mingw32)
set(QUARROW_MINGW_PROCESSOR i686)
set(QUARROW_MINGW_WINE /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
