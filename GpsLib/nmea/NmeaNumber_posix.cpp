// strtod in the "C" locale on POSIX systems: strtod_l with a locale object made
// once. The "C" locale is built into the C library, so making it does not fail
// in practice; if it ever did, plain strtod is the best remaining reading.
#include "nmea/NmeaNumber.h"

#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__) || defined(__FreeBSD__)
#include <xlocale.h>
#endif

namespace nmea {

double ReadDoubleClassic(const char* text) noexcept {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (classic == static_cast<locale_t>(0)) return strtod(text, nullptr);
    return strtod_l(text, nullptr, classic);
}

}  // namespace nmea
