// strtod in the "C" locale on Windows: _strtod_l with a locale object made once.
// If the C runtime cannot make it, plain strtod is the best remaining reading.
#include "nmea/NmeaNumber.h"

#include <locale.h>
#include <stdlib.h>

namespace nmea {

double ReadDoubleClassic(const char* text) noexcept {
    static const _locale_t classic = _create_locale(LC_ALL, "C");
    if (classic == nullptr) return strtod(text, nullptr);
    return _strtod_l(text, nullptr, classic);
}

}  // namespace nmea
