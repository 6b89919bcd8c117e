# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which std::thread and std::mutex need with GCC 12).
#
# Programs and the DLL link the GCC runtime, the C++ library and winpthreads
# statically, so they need no DLL of the compiler beside them. What the build
# made runs under Wine (scripts/wine-run.sh), in a Wine prefix of its own
# inside the build folder.
#
# TESK_GPS_CROSS_PREFIX, when set, is a folder of libraries built for Windows
# (GoogleTest, {fmt}, pugixml, CLI11: scripts/test-cross.sh makes it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross-find-root.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

get_filename_component(_tesk_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_tesk_repo}/scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wine)
