# Cross build of the 32-bit Windows DLL (decorated stdcall exports) with
# mingw-w64. 32-bit Windows programs cannot run on this machine: a 32-bit .exe
# started under wine64 exits 0 without running, so nothing of this build is
# run, and the emulator refuses anything that would try.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARNIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh -c "echo '32-bit Windows programs are built, not run, here' >&2; exit 1" --)
