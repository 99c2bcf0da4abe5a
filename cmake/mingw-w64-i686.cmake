# CMake toolchain file: 32-bit Windows with Debian's MinGW-w64 (see mingw-w64.cmake).
set(QUARROW_MINGW_TRIPLE i686-w64-mingw32)
set(QUARROW_MINGW_PROCESSOR i686)
set(QUARROW_MINGW_WINE /usr/lib/wine/wine)
# Double arithmetic in SSE2 registers, as on x86_64: the x87 unit's extended
# precision rounds twice and breaks code that relies on exact double results.
# Every processor that runs a Windows of today has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Large address aware: 4 GB of address space on 64-bit Windows instead of 2.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--large-address-aware")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
