# Warnings and sanitizers shared by every target of the project.

# Every preset turns TESK_GPS_WERROR on, so a warning fails each CI build; a
# plain build only reports them (a newer compiler may know new warnings).
option(TESK_GPS_WERROR "Treat compiler warnings as errors" OFF)

add_library(tesk_gps_warnings INTERFACE)
if(MSVC)
  target_compile_options(tesk_gps_warnings INTERFACE /W4 $<$<BOOL:${TESK_GPS_WERROR}>:/WX>)
else()
  # -Wconversion: every narrowing (double to int, 64 to 32 bits) is written
  # out as a cast; -Wshadow: no name hides another in an enclosing scope.
  target_compile_options(tesk_gps_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wshadow
                         $<$<BOOL:${TESK_GPS_WERROR}>:-Werror>)
  # Deliberately off: clang's -Wconversion also takes in -Wsign-conversion,
  # which GCC's leaves out for C++. Keep one set of warnings on both
  # compilers, so that code clean in the GCC builds is clean in the clang one.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(tesk_gps_warnings INTERFACE -Wno-sign-conversion)
  endif()
endif()

# Results are defined to the last bit in IEEE 754 double precision on one
# platform and build (the filter's grouping of products, the WGS-84 scales):
# never fuse a*b+c into one rounding, whatever the compiler's default (clang
# and GNU-mode GCC contract). Across platforms only sin and cos differ, being
# each C library's: the filtered position and speed then agree within 1e-9
# degree and 1e-6 km/h (tests/cross checks every cross build against x86-64).
if(MSVC)
  add_compile_options(/fp:precise)
else()
  add_compile_options(-ffp-contract=off)
endif()

# 64-bit file offsets on 32-bit POSIX systems too: without them glibc's
# readdir fails (EOVERFLOW) on file systems whose directory positions do not
# fit 32 bits, as ext4's under a 64-bit kernel, and logs over 2 GiB fail.
if(NOT WIN32)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

if(TESK_GPS_SANITIZE)
  set(_tesk_san_list ${TESK_GPS_SANITIZE})
  # A double converted to an integer it does not fit is undefined behaviour
  # that "undefined" does not check by itself: every range check before a
  # conversion is proven by this one.
  if("undefined" IN_LIST _tesk_san_list)
    list(APPEND _tesk_san_list float-cast-overflow)
  endif()
  string(REPLACE ";" "," _tesk_san "${_tesk_san_list}")
  add_compile_options(-fsanitize=${_tesk_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_tesk_san})
endif()

# The recorded logs of real receivers that the tests and benchmarks read (in the repository).
set(TESK_GPS_CORPUS_DIR "${CMAKE_CURRENT_SOURCE_DIR}/tests/data" CACHE PATH "Directory of recorded NMEA logs (holds gpsd/)")

# Fuzz builds instrument all code for coverage; the fuzz targets add the driver.
if(TESK_GPS_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
