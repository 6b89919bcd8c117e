# Shared by the cross toolchain files, after they set CMAKE_FIND_ROOT_PATH to
# the target's own libraries: packages, libraries and headers are looked up
# there and in TESK_GPS_CROSS_PREFIX (libraries built for the same target by
# scripts/test-cross.sh) only, never on the host; programs run during the
# build come from the host.
if(TESK_GPS_CROSS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TESK_GPS_CROSS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESK_GPS_CROSS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
