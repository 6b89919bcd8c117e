# Shared part of the ARM Linux toolchain files: Debian's cross compiler for
# TESK_GPS_CROSS_TRIPLE, the cross C library under /usr/<triple> as the
# sysroot, and qemu-user with that sysroot to run what the build made (tests,
# test discovery, the tool under test).
#
# TESK_GPS_CROSS_PREFIX, when set, is a folder of libraries built for the same
# target (GoogleTest, {fmt}, pugixml, CLI11: scripts/test-cross.sh makes it);
# packages are looked up there and in the sysroot only, never on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TESK_GPS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TESK_GPS_CROSS_TRIPLE}-g++)

set(_tesk_sysroot /usr/${TESK_GPS_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${_tesk_sysroot})
include(${CMAKE_CURRENT_LIST_DIR}/cross-find-root.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR ${TESK_GPS_QEMU};-L;${_tesk_sysroot})
