// Symbol visibility for the Tesk_GPS shared library.
//
// The library is built with hidden visibility by default; only what is marked
// TESK_GPS_API is exported. Applications see the macro as an import.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(TESK_GPS_BUILDING)
#    define TESK_GPS_API __declspec(dllexport)
#  elif defined(TESK_GPS_STATIC)
#    define TESK_GPS_API
#  else
#    define TESK_GPS_API __declspec(dllimport)
#  endif
#else
#  define TESK_GPS_API __attribute__((visibility("default")))
#endif
