/*
 * Turns the satellites and dilutions of one record into one GSA sentence followed by the GSV
 * sequence. The occupied slots are collected once, in slot order, and both kinds of sentence are
 * built from that list. Each body is handed to AppendNmeaSentence, which adds it to the output.
 */
#include "NmeaSky.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "Formats.h"

namespace teskgps {
namespace {

// The comma is written even when the value is not, so an unusable dilution (zero, not finite, 100
// or more) leaves an empty field and the later ones keep their places.
void AppendDop(std::string& body, double dop) {
    body += ',';
    if (std::isfinite(dop) && dop > 0.0 && dop < 100.0)
        fmt::format_to(std::back_inserter(body), "{:.1f}", dop);
}

}  // namespace

void AppendNmeaSky(std::string& out, const _GPS_Data& d) {
    std::vector<int> slots;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (d.satellites.prn[i] != 0 && d.satellites.prn[i] != GPS_NO_PRN) slots.push_back(i);
    }
    const bool dops = d.pdop > 0.0 || d.hdop > 0.0 || d.vdop > 0.0;
    if (slots.empty() && !dops) return;

    // $GPGSA,A,fix,12 used identifiers,pdop,hdop,vdop (fix: 1 none, 2 2D, 3 3D)
    const int fix = d.valid == 0 ? 1 : ((d.flags & GPS_FLAG_ALTITUDE) ? 3 : 2);
    std::string body = fmt::format("GPGSA,A,{}", fix);
    int used = 0;
    for (int i : slots) {
        if (d.satellites.usedInFix[i] == 0 || used == 12) continue;
        fmt::format_to(std::back_inserter(body), ",{:02d}", d.satellites.prn[i]);
        ++used;
    }
    // Pads to twelve identifier fields: with five satellites used, seven bare commas follow.
    for (; used < 12; ++used) body += ',';
    AppendDop(body, d.pdop);
    AppendDop(body, d.hdop);
    AppendDop(body, d.vdop);
    AppendNmeaSentence(out, body);

    // $GPGSV,messages,number,in view,{prn,elevation,azimuth,snr} x up to 4
    const std::size_t messages = (slots.size() + 3) / 4;
    // Nine satellites give (9 + 3) / 4 = 3 sentences holding 4, 4 and 1; with none the loop does
    // not run and the GSA stands alone.
    for (std::size_t m = 0; m < messages; ++m) {
        body = fmt::format("GPGSV,{},{},{:02d}", messages, m + 1, slots.size());
        for (std::size_t k = m * 4; k < slots.size() && k < m * 4 + 4; ++k) {
            const int i = slots[k];
            fmt::format_to(std::back_inserter(body), ",{:02d},{:02d},{:03d},", d.satellites.prn[i],
                           std::min<int>(d.satellites.elevation[i], 90), d.satellites.azimuth[i] % 360);
            // Without a signal value the field stays empty behind the comma already written.
            if (d.satellites.snr[i] > 0)
                fmt::format_to(std::back_inserter(body), "{:02d}", std::min<int>(d.satellites.snr[i], 99));
        }
        AppendNmeaSentence(out, body);
    }
}

}  // namespace teskgps
