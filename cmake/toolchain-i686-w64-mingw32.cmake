# Cross build of the 32-bit Windows DLL (decorated stdcall exports) with
# mingw-w64. 32-bit Windows programs cannot run on this machine: a 32-bit .exe
# started under wine64 exits 0 without running, so nothing of this build is
# run, and the emulator refuses anything that would try.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARNIX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNIX_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh -c "echo '32-bit Windows programs are built, not run, here' >&2; exit 1" --)
