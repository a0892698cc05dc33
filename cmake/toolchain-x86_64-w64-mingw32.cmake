# Cross build of the 64-bit Windows DLL and its test programs with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARNIX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
# The test programs run under Wine (64-bit only).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
