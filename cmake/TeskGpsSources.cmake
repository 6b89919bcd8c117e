# tesk_gps_platform_sources(<out> <glob>...): the files the globs match that
# build on this platform. Files ending in _win32.cpp build only on Windows,
# files ending in _posix.cpp only elsewhere; the globs are checked again at
# build time, so a new file is picked up without configuring by hand.
function(tesk_gps_platform_sources out)
  file(GLOB sources CONFIGURE_DEPENDS ${ARGN})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
