# Cross build for 32-bit ARM Linux (ARMv7, hard-float ABI) with Debian's
# g++-arm-linux-gnueabihf; programs run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TESK_GPS_CROSS_TRIPLE arm-linux-gnueabihf)
set(TESK_GPS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
