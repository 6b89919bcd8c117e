# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu;
# programs run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TESK_GPS_CROSS_TRIPLE aarch64-linux-gnu)
set(TESK_GPS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
