# Warnings and sanitizers shared by every target of the project.

add_library(tesk_gps_warnings INTERFACE)
if(MSVC)
  target_compile_options(tesk_gps_warnings INTERFACE /W4)
else()
  target_compile_options(tesk_gps_warnings INTERFACE -Wall -Wextra -Wpedantic)
endif()

# Results are specified to the last bit in IEEE 754 double precision (the
# filter's grouping of products, the WGS-84 scales): never fuse a*b+c into one
# rounding, whatever the compiler's default (clang and GNU-mode GCC contract).
if(MSVC)
  add_compile_options(/fp:precise)
else()
  add_compile_options(-ffp-contract=off)
endif()

if(TESK_GPS_SANITIZE)
  string(REPLACE ";" "," _tesk_san "${TESK_GPS_SANITIZE}")
  add_compile_options(-fsanitize=${_tesk_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_tesk_san})
endif()

# Where the shared corpus of real receiver logs lives (beside the checkout).
set(TESK_GPS_CORPUS_DIR "${CMAKE_CURRENT_SOURCE_DIR}/../shared/corpus" CACHE PATH "Directory of recorded NMEA logs")

# Fuzz builds instrument all code for coverage; the fuzz targets add the driver.
if(TESK_GPS_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
