// A generated receiver log in which every line is a sentence that the decoder
// decodes whole: epochs of ZDA, RMC, VTG, GSA, three GSV and GGA, as a receiver
// that tracks eleven satellites sends them (three GSV in every eight lines, as
// in real logs). Positions, times, speeds, courses, dilutions and the satellite
// values move from epoch to epoch, so that no two epochs are alike.
//
// bench/nmea_parse decodes it in memory; bench/make_decoded_log writes it to
// standard output for the whole-process runs (bench/floor_decoded.sh).
#pragma once

#include <cstdio>
#include <string>

namespace bench {

// The epochs of the log: 10,525 of eight lines each (84,200 lines, about 5 MB).
constexpr int kDecodedEpochs = 10525;

inline void AppendSentence(std::string& out, const char* body) {
    unsigned sum = 0;
    for (const char* c = body; *c != '\0'; ++c) sum ^= static_cast<unsigned char>(*c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xFFu);
    out += '$';
    out += body;
    out += tail;
}

// The whole log, lines ending in CR LF.
inline std::string DecodedLog(int epochs = kDecodedEpochs) {
    std::string out;
    out.reserve(static_cast<std::size_t>(epochs) * 520);
    char body[160];
    for (int i = 0; i < epochs; ++i) {
        const int t = 8 * 3600 + i;  // seconds of the day
        const int hh = (t / 3600) % 24, mm = (t / 60) % 60, ss = t % 60;
        const int day = 1 + (t / 86400) % 28;
        const double lat = 4808.23773 + 0.00571 * (i % 5000);
        const double lon = 1134.52997 + 0.00317 * (i % 7000);
        const double speed = 20.0 + (i % 37) * 0.3;
        const double course = (i * 7) % 3600 / 10.0;
        const double alt = 519.8 + (i % 91) * 0.1;
        const int used = 6 + i % 5;  // satellites used: 6 to 10
        std::snprintf(body, sizeof body, "GPZDA,%02d%02d%02d.00,%02d,06,2026,00,00", hh, mm, ss, day);
        AppendSentence(out, body);
        std::snprintf(body, sizeof body,
                      "GPRMC,%02d%02d%02d.00,A,%010.5f,N,%011.5f,E,%05.1f,%05.1f,%02d0626,,,A", hh, mm, ss,
                      lat, lon, speed, course, day);
        AppendSentence(out, body);
        std::snprintf(body, sizeof body, "GPVTG,%05.1f,T,,M,%05.1f,N,%05.1f,K,A", course, speed,
                      speed * 1.852);
        AppendSentence(out, body);
        // The satellites: eleven in view, the first `used` of them in the fix.
        static const int kIds[11] = {4, 5, 6, 7, 8, 13, 18, 23, 25, 28, 29};
        std::string gsa = "GPGSA,A,3";
        for (int s = 0; s < 12; ++s) {
            char id[8];
            std::snprintf(id, sizeof id, s < used ? ",%02d" : ",", kIds[s % 11]);
            gsa += id;
        }
        std::snprintf(body, sizeof body, ",%.1f,%.1f,%.1f", 1.0 + (i % 9) * 0.1, 0.6 + (i % 5) * 0.1,
                      0.8 + (i % 7) * 0.1);
        gsa += body;
        AppendSentence(out, gsa.c_str());
        for (int m = 0; m < 3; ++m) {
            std::string gsv = "GPGSV,3," + std::to_string(m + 1) + ",11";
            for (int s = 4 * m; s < 4 * m + 4 && s < 11; ++s) {
                const int elevation = (5 + s * 7 + i / 60) % 90;
                const int azimuth = (11 + s * 31 + i / 30) % 360;
                const int snr = 18 + (s * 5 + i) % 30;
                std::snprintf(body, sizeof body, ",%02d,%02d,%03d,%02d", kIds[s], elevation, azimuth, snr);
                gsv += body;
            }
            AppendSentence(out, gsv.c_str());
        }
        std::snprintf(body, sizeof body,
                      "GPGGA,%02d%02d%02d.00,%010.5f,N,%011.5f,E,1,%02d,%.1f,%.1f,M,47.0,M,,", hh, mm, ss,
                      lat, lon, used, 0.6 + (i % 5) * 0.1, alt);
        AppendSentence(out, body);
    }
    return out;
}

}  // namespace bench
