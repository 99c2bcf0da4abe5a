# CMake toolchain file: 64-bit Windows with Debian's MinGW-w64 (see mingw-w64.cmake).
set(QUARROW_MINGW_TRIPLE x86_64-w64-mingw32)
set(QUARROW_MINGW_PROCESSOR x86_64)
set(QUARROW_MINGW_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
