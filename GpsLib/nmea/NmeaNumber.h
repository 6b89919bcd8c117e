// Locale-independent number readings for the NMEA field walker.
//
// NMEA writes numbers with a decimal point whatever the receiver's or the
// application's locale, so the decoder cannot use atof/atoi, which follow the
// process locale (a decimal-comma locale would cut "4807.038" at the point).
// These functions give exactly what atof and atoi give in the "C" locale.
#pragma once

namespace nmea {

// What C-locale atof gives for `text` (NUL-terminated): leading blanks
// (space, \t, \n, \v, \f, \r) skipped, an optional sign, then the longest
// prefix that forms a decimal or hexadecimal floating-point number, "inf",
// "infinity" or "nan"; 0.0 when the text does not begin with a number.
// Plain decimals whose digits fit 2^53 with at most 22 fraction digits are
// converted here, exactly (one correctly rounded division of two exact
// doubles); everything else goes to ReadDoubleClassic.
double ReadDouble(const char* text) noexcept;

// What C-locale atoi gives for `text`: leading blanks, an optional sign and
// the longest run of decimal digits; 0 when there is none. A value beyond the
// range of int, for which atoi itself is undefined, reads as INT_MAX or INT_MIN
// (saturation, as strtol clamps), so an overlong corrupt satellite number
// stays out of every valid range instead of wrapping into it.
int ReadInt(const char* text) noexcept;

// strtod in the "C" locale, from the platform's C library (one backend file per
// platform: NmeaNumber_posix.cpp, NmeaNumber_win32.cpp).
double ReadDoubleClassic(const char* text) noexcept;

}  // namespace nmea
