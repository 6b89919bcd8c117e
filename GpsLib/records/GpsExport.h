// Symbol visibility for the Tesk_GPS library.
//
// The library is built with hidden visibility by default; only what is marked
// TESK_GPS_API is exported. On Windows applications of the DLL see the macro
// as an import; with the static library (TESK_GPS_STATIC, which the CMake
// package and pkg-config define for it) it is neither export nor import.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TESK_GPS_STATIC)
#define TESK_GPS_API
#elif defined(TESK_GPS_BUILDING)
#define TESK_GPS_API __declspec(dllexport)
#else
#define TESK_GPS_API __declspec(dllimport)
#endif
#else
#define TESK_GPS_API __attribute__((visibility("default")))
#endif
