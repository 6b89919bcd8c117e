// The reports of the gpsd server, written directly from records filled here:
// each is one line of JSON ending in CR LF, TPV has the mode and the members
// its fix allows, SKY lists each satellite in gpsd's numbering, and the text
// of the numbers is what gpsd's clients read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "serve/GpsdJson.h"

namespace {

using nlohmann::json;

// The one report in `text`: a single line ending in CR LF, parsed.
json Report(const std::string& text) {
    EXPECT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
    const std::string line = text.substr(0, text.size() - 2);
    // A line end inside the text would split the report in two for a client that reads by lines.
    // It also catches two reports appended to one string.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << text;
    // Parsing without exceptions turns bad JSON into a discarded value, so the next check can show
    // the text that failed.
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    EXPECT_TRUE(j.is_object()) << text;
    return j;
}

// A device without speed, parity or activation time. Tests that need line settings add them to a
// copy.
teskgps::ServedDevice Device() {
    teskgps::ServedDevice d;
    d.path = "/dev/ttyUSB0";
    d.driver = "NMEA0183";
    return d;
}

// An epoch with a 3D differential fix over Munich and three satellites.
teskgps::ServedEpoch FilledEpoch() {
    // The common starting point of these tests: complete in each member they look at, so that a
    // test can take one thing away and see what disappears from the report.
    teskgps::ServedEpoch e;
    e.hasRecord = true;
    _GPS_Data& d = e.record;
    d.valid = 1;
    // The altitude flag is needed for a 3D fix. The differential flag gives the status and selects
    // the smaller range errors for the estimates.
    d.flags = GPS_FLAG_ALTITUDE | GPS_FLAG_POSITION | GPS_FLAG_DIFFERENTIAL;
    d.latitude = 48.1173;
    d.longitude = 11.516666666666667;
    d.altitude = 545.4;
    d.speed = 36.0;  // km/h: 10 m/s
    d.course = 84.4;
    d.hdop = 0.9;
    d.vdop = 1.2;
    d.pdop = 1.5;
    // Agrees with the two satellites marked as used below; the third is in view but unused.
    d.satsUsed = 2;
    _GPS_Satellite& s = d.satellites;
    // Slots 0, 3 and 9 are filled and those between them stay empty, so the writer has to look
    // through the whole array and can't stop at the first gap.
    s.prn[0] = 5;
    s.elevation[0] = 40;
    s.azimuth[0] = 83;
    s.snr[0] = 46;
    s.usedInFix[0] = 1;
    // GLONASS numbers start at 65, so 70 is slot 70 - 64 = 6.
    s.prn[3] = 70;  // GLONASS slot 6
    s.elevation[3] = 12;
    s.azimuth[3] = 301;
    // A strength of 0 on a satellite in use: it has to be reported as 0, not left out.
    s.snr[3] = 0;
    s.usedInFix[3] = 1;
    // Galileo numbers start at 101, so 105 is satellite 5.
    s.prn[9] = 105;  // Galileo 5
    s.elevation[9] = 77;
    s.azimuth[9] = 0;
    s.snr[9] = 31;
    s.usedInFix[9] = 0;
    EXPECT_TRUE(teskgps::ParseUtcStamp("2024-05-01T12:34:56Z", e.time));
    // The stamp above has whole seconds, so the fraction is set separately.
    e.time.millisecond = 250;
    return e;
}

TEST(GpsdTpv, AFilledRecordGivesEveryMemberOfA3dFix) {
    std::string out;
    // The Append functions add to the end of the string they get. A test that uses one string for
    // several reports has to clear it in between.
    teskgps::AppendTpv(out, Device(), FilledEpoch());
    const json tpv = Report(out);
    EXPECT_EQ(tpv["class"], "TPV");
    EXPECT_EQ(tpv["device"], "/dev/ttyUSB0");
    EXPECT_EQ(tpv["mode"], 3);
    EXPECT_EQ(tpv["status"], 2);  // differential
    EXPECT_EQ(tpv["time"], "2024-05-01T12:34:56.250Z");
    EXPECT_EQ(tpv["lat"].get<double>(), 48.1173);
    EXPECT_EQ(tpv["lon"].get<double>(), 11.516666666666667);  // every bit of the double
    EXPECT_EQ(tpv["altMSL"].get<double>(), 545.4);
    EXPECT_EQ(tpv["alt"].get<double>(), 545.4);
    // The record holds km/h and the report m/s: 36 / 3.6 = 10.
    EXPECT_EQ(tpv["speed"].get<double>(), 10.0);
    EXPECT_EQ(tpv["track"].get<double>(), 84.4);
    // The dilution times a range error in metres: 0.9 * 3.75 = 3.375 across and 1.2 * 5.75 = 6.9
    // in height.
    EXPECT_DOUBLE_EQ(tpv["eph"].get<double>(), 0.9 * 3.75);  // differential range errors
    EXPECT_DOUBLE_EQ(tpv["epv"].get<double>(), 1.2 * 5.75);
    // The text of the numbers: the position in its shortest exact form, the
    // others with their fixed decimals.
    EXPECT_NE(out.find("\"lat\":48.1173,\"lon\":11.516666666666667,"), std::string::npos) << out;
    // Searching the raw text pins the order of the members and their number of decimals, which are
    // lost once the report is parsed.
    EXPECT_NE(out.find("\"altMSL\":545.400,\"alt\":545.400,\"track\":84.4000,\"speed\":10.000,"),
              std::string::npos)
        << out;
    // The closing brace belongs to the search: `epv` must be the last member.
    EXPECT_NE(out.find("\"eph\":3.375,\"epv\":6.900}"), std::string::npos) << out;
}

TEST(GpsdTpv, ModeFollowsTheFix) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*change)(teskgps::ServedEpoch&);
        int mode;
    };
    // Each case spoils one property of a complete 3D epoch. Losing the altitude, by its flag or by
    // a value that isn't finite, costs one step to mode 2. Losing the fix, the record or a usable
    // position leads to mode 1, even though the altitude is still there.
    const Case cases[] = {
        {"3D", [](teskgps::ServedEpoch&) {}, 3},
        {"no altitude flag", [](teskgps::ServedEpoch& e) { e.record.flags &= ~GPS_FLAG_ALTITUDE; }, 2},
        {"altitude not finite",
         [](teskgps::ServedEpoch& e) { e.record.altitude = std::numeric_limits<double>::quiet_NaN(); }, 2},
        {"not valid", [](teskgps::ServedEpoch& e) { e.record.valid = 0; }, 1},
        {"no record", [](teskgps::ServedEpoch& e) { e.hasRecord = false; }, 1},
        {"no-position marker",
         [](teskgps::ServedEpoch& e) {
             e.record.latitude = GPS_NO_LATITUDE;
             e.record.longitude = GPS_NO_LONGITUDE;
         },
         1},
        {"latitude not a number",
         [](teskgps::ServedEpoch& e) { e.record.latitude = std::numeric_limits<double>::quiet_NaN(); }, 1},
        {"longitude infinite",
         [](teskgps::ServedEpoch& e) { e.record.longitude = std::numeric_limits<double>::infinity(); }, 1},
    };
    for (const Case& c : cases) {
        // A new epoch for each case, so that changes don't add up.
        teskgps::ServedEpoch e = FilledEpoch();
        c.change(e);
        std::string out;
        teskgps::AppendTpv(out, Device(), e);
        const json tpv = Report(out);
        EXPECT_EQ(tpv["mode"], c.mode) << c.what << ": " << out;
        // The time doesn't depend on the fix and is reported in mode 1 too.
        EXPECT_EQ(tpv["time"], "2024-05-01T12:34:56.250Z") << c.what;
        if (c.mode == 1) {
            // Without a fix: class, device, mode and time, nothing else.
            EXPECT_EQ(tpv.size(), 4u) << c.what << ": " << out;
        } else if (c.mode == 2) {
            // A 2D fix loses whatever concerns the height, while the horizontal estimate stays.
            EXPECT_FALSE(tpv.contains("alt")) << c.what;
            EXPECT_FALSE(tpv.contains("altMSL")) << c.what;
            EXPECT_FALSE(tpv.contains("epv")) << c.what;
            EXPECT_TRUE(tpv.contains("eph")) << c.what;
        }
    }
}

TEST(GpsdTpv, MembersWithoutAValueAreLeftOut) {
    teskgps::ServedEpoch e = FilledEpoch();
    // Takes away the status and also changes the range error: the vertical factor goes from 5.75
    // to 23.0, so `epv` becomes 1.2 * 23.0 = 27.6.
    e.record.flags &= ~GPS_FLAG_DIFFERENTIAL;
    e.record.course = std::numeric_limits<double>::quiet_NaN();
    e.record.speed = std::numeric_limits<double>::infinity();
    // A dilution of 0 counts as not given and leaves `eph` out. VDOP is untouched and still yields
    // `epv`.
    e.record.hdop = 0.0;
    e.time = teskgps::UtcStamp{};  // no date
    std::string out;
    teskgps::AppendTpv(out, Device(), e);
    const json tpv = Report(out);
    // None of the missing values has a part in the mode, which stays at 3.
    EXPECT_EQ(tpv["mode"], 3);
    for (const char* member : {"status", "time", "track", "speed", "eph"})
        EXPECT_FALSE(tpv.contains(member)) << member << ": " << out;
    // Without corrections the plain range errors give the vertical estimate.
    EXPECT_DOUBLE_EQ(tpv["epv"].get<double>(), 1.2 * 23.0);
}

// What the receiver said beside the record: altHAE from the geoid
// separation, the error estimates from its GST where it gave them, the
// dilutions' estimates for what it left out.
TEST(GpsdTpv, TheEpochsExtrasGiveAltHaeAndTheReceiversEstimates) {
    // NaN has two uses in the table: a value the receiver didn't give on the input side, and a
    // member that must be absent on the expected side.
    const double nan = std::nan("");
    const struct Row {
        const char* legend;
        bool altitude;
        // Tells which of the extras were received.
        std::uint32_t flags;
        double separation, latSigma, lonSigma, altSigma;
        // The receiver's sigmas are doubled. With 3.0 for latitude and 4.0 for longitude, `epx` is
        // 2 * 4 = 8, `epy` is 2 * 3 = 6 and `eph` is 2 * sqrt(9 + 16) = 10; an altitude sigma of
        // 1.5 gives an `epv` of 3. If the latitude sigma is missing, `epx` goes as well and `eph`
        // falls back to HDOP, but `epv` still comes from the receiver. Height and plane are
        // decided separately.
        double altHae, epx, epy, eph, epv;  // NaN: not in the report
    } rows[] = {
        {"nothing kept: the dilutions", true, 0, nan, nan, nan, nan, nan, nan, nan, 0.9 * 3.75, 1.2 * 5.75},
        {"separation", true, GPS_EXTRA_SEPARATION, -20.3, nan, nan, nan, 545.4 - 20.3, nan, nan, 0.9 * 3.75,
         1.2 * 5.75},
        {"separation without altitude: no altHAE", false, GPS_EXTRA_SEPARATION, 46.9, nan, nan, nan, nan, nan,
         nan, 0.9 * 3.75, nan},
        {"every GST error", true, GPS_EXTRA_ERRORS, nan, 3.0, 4.0, 1.5, nan, 8.0, 6.0, 10.0, 3.0},
        {"GST without altitude error: epv from VDOP", true, GPS_EXTRA_ERRORS, nan, 3.0, 4.0, nan, nan, 8.0,
         6.0, 10.0, 1.2 * 5.75},
        {"GST without latitude error: eph from HDOP", true, GPS_EXTRA_ERRORS, nan, nan, 4.0, 1.5, nan, nan,
         nan, 0.9 * 3.75, 3.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        teskgps::ServedEpoch e = FilledEpoch();
        if (!row.altitude) e.record.flags &= ~GPS_FLAG_ALTITUDE;
        e.extras.flags = row.flags;
        // The ellipsoidal height is altitude plus separation: 545.4 - 20.3 = 525.1 m. Without an
        // altitude there is nothing to add to.
        e.extras.separation = row.separation;
        e.extras.latitudeSigma = row.latSigma;
        e.extras.longitudeSigma = row.lonSigma;
        e.extras.altitudeSigma = row.altSigma;
        std::string out;
        teskgps::AppendTpv(out, Device(), e);
        const json tpv = Report(out);
        const std::pair<const char*, double> expected[] = {
            {"altHAE", row.altHae}, {"epx", row.epx}, {"epy", row.epy}, {"eph", row.eph}, {"epv", row.epv}};
        for (const auto& member : expected) {
            // NaN is unequal to itself, so the absent members have to be picked out with isnan.
            if (std::isnan(member.second)) {
                EXPECT_FALSE(tpv.contains(member.first)) << member.first << ": " << out;
            } else {
                ASSERT_TRUE(tpv.contains(member.first)) << member.first << ": " << out;
                // The report has a fixed number of decimals, but the expected values in the table
                // need no more than three, so this narrow limit holds.
                EXPECT_NEAR(tpv[member.first].get<double>(), member.second, 1e-9) << member.first;
            }
        }
    }
}

TEST(GpsdSky, EachSatelliteInGpsdsNumberingWithTheDilutions) {
    std::string out;
    teskgps::AppendSky(out, Device(), FilledEpoch());
    const json sky = Report(out);
    EXPECT_EQ(sky["class"], "SKY");
    EXPECT_EQ(sky["time"], "2024-05-01T12:34:56.250Z");
    EXPECT_EQ(sky["hdop"].get<double>(), 0.9);
    EXPECT_EQ(sky["vdop"].get<double>(), 1.2);
    EXPECT_EQ(sky["pdop"].get<double>(), 1.5);
    // Counts the filled slots, not the size of the array.
    EXPECT_EQ(sky["nSat"], 3);
    EXPECT_EQ(sky["uSat"], 2);
    ASSERT_EQ(sky["satellites"].size(), 3u) << out;
    const json& gps = sky["satellites"][0];
    // Comparing whole objects also catches a member too many. The satellites keep the order of
    // their slots: 0, 3, 9.
    EXPECT_EQ(gps, json::parse(R"({"PRN":5,"gnssid":0,"svid":5,"el":40.0,"az":83.0,"ss":46.0,"used":true})"));
    const json& glonass = sky["satellites"][1];
    EXPECT_EQ(glonass,
              json::parse(R"({"PRN":70,"gnssid":6,"svid":6,"el":12.0,"az":301.0,"ss":0.0,"used":true})"));
    // The three numbers differ here: 105 in the record, 305 as PRN and 5 within Galileo.
    const json& galileo = sky["satellites"][2];
    EXPECT_EQ(galileo,
              json::parse(R"({"PRN":305,"gnssid":2,"svid":5,"el":77.0,"az":0.0,"ss":31.0,"used":false})"));
    EXPECT_NE(out.find("\"hdop\":0.90,\"vdop\":1.20,\"pdop\":1.50,"), std::string::npos) << out;
}

TEST(GpsdSky, EverySystemOfTheRecordsNumbering) {
    struct Case {
        int id;
        int prn, gnssid, svid;
    };
    // First and last number of each system's range, so that a shift by one at either end shows.
    // SBAS is moved by 87 (33 to 120), Galileo by 200 (101 to 301), BeiDou by 260 (141 to 401) and
    // QZSS by -18 (211 to 193). GPS, GLONASS and NavIC keep their number as PRN. `svid` counts
    // from 1 in each system except SBAS, where it repeats the PRN.
    const Case cases[] = {
        {1, 1, 0, 1},      {32, 32, 0, 32},    // GPS
        {33, 120, 1, 120}, {64, 151, 1, 151},  // SBAS
        {65, 65, 6, 1},    {96, 96, 6, 32},    // GLONASS
        {101, 301, 2, 1},  {136, 336, 2, 36},  // Galileo
        {141, 401, 3, 1},  {203, 463, 3, 63},  // BeiDou
        {211, 193, 5, 1},  {220, 202, 5, 10},  // QZSS
        {231, 231, 7, 1},  {244, 244, 7, 14},  // NavIC
    };
    for (const Case& c : cases) {
        // Starts from an empty epoch, so the one satellite set here is the one reported.
        teskgps::ServedEpoch e;
        e.hasRecord = true;
        // The highest number tried is 244, which fits the byte and stays clear of 255, the mark of
        // an empty slot.
        e.record.satellites.prn[7] = static_cast<std::uint8_t>(c.id);
        e.record.satellites.elevation[7] = 10;
        std::string out;
        teskgps::AppendSky(out, Device(), e);
        const json sky = Report(out);
        ASSERT_EQ(sky["satellites"].size(), 1u) << out;
        const json& s = sky["satellites"][0];
        EXPECT_EQ(s["PRN"], c.prn) << c.id;
        EXPECT_EQ(s["gnssid"], c.gnssid) << c.id;
        EXPECT_EQ(s["svid"], c.svid) << c.id;
    }
}

TEST(GpsdSky, NoRecordOrEmptySlotsGiveAnEmptySky) {
    teskgps::ServedEpoch none = FilledEpoch();
    // The satellites are still in the record, but without this flag they must not be reported.
    none.hasRecord = false;
    none.time = teskgps::UtcStamp{};
    std::string out;
    teskgps::AppendSky(out, Device(), none);
    // The full text is compared, which shows that time and dilutions are left out while the counts
    // and the empty list are written.
    EXPECT_EQ(out,
              "{\"class\":\"SKY\",\"device\":\"/dev/ttyUSB0\",\"nSat\":0,\"uSat\":0,\"satellites\":[]}\r\n");

    teskgps::ServedEpoch empty;  // the default record: every slot 255
    empty.hasRecord = true;
    out.clear();
    teskgps::AppendSky(out, Device(), empty);
    const json sky = Report(out);
    EXPECT_EQ(sky["nSat"], 0);
    EXPECT_TRUE(sky["satellites"].empty());
    // A default record has no dilutions to offer, so the member is missing instead of being 0.
    EXPECT_FALSE(sky.contains("hdop"));
}

TEST(GpsdPoll, CarriesTheLastTpvAndSkyOrEmptyLists) {
    const teskgps::ServedEpoch last = FilledEpoch();
    std::string out;
    // The last argument is the time of the poll itself. The epoch's own, earlier time stays inside
    // the two embedded reports.
    teskgps::AppendPoll(out, Device(), &last, "2024-05-01T12:35:00.000Z");
    const json poll = Report(out);
    EXPECT_EQ(poll["class"], "POLL");
    EXPECT_EQ(poll["time"], "2024-05-01T12:35:00.000Z");
    EXPECT_EQ(poll["active"], 1);
    ASSERT_EQ(poll["tpv"].size(), 1u);
    ASSERT_EQ(poll["sky"].size(), 1u);
    std::string tpv, sky;
    teskgps::AppendTpv(tpv, Device(), last);
    teskgps::AppendSky(sky, Device(), last);
    // The embedded reports must equal the ones sent on their own. Their line ends must be dropped
    // on the way, because Report accepts none inside the line.
    EXPECT_EQ(poll["tpv"][0], Report(tpv));
    EXPECT_EQ(poll["sky"][0], Report(sky));
    EXPECT_TRUE(poll["gst"].empty());

    out.clear();
    // A null pointer stands for no epoch yet; the lists must be there all the same, but empty.
    teskgps::AppendPoll(out, Device(), nullptr, "2024-05-01T12:35:00.000Z");
    const json none = Report(out);
    EXPECT_EQ(none["active"], 0);
    EXPECT_TRUE(none["tpv"].empty());
    EXPECT_TRUE(none["sky"].empty());
}

TEST(GpsdReports, VersionDevicesWatchAndErrorAreSingleJsonLines) {
    teskgps::ServedDevice serial = Device();
    // Quotes and a backslash in the path would break the JSON if they weren't escaped. The check
    // below expects them back unchanged.
    serial.path = "/dev/\"odd\\name\"";
    serial.activated = "2024-05-01T12:00:00.000Z";
    serial.bps = 9600;
    serial.parity = 'E';
    serial.stopBits = 2;
    serial.cycle = 0.5;
    std::string out;
    teskgps::AppendDevices(out, serial);
    const json devices = Report(out);
    ASSERT_EQ(devices["devices"].size(), 1u);
    const json& d = devices["devices"][0];
    EXPECT_EQ(d["class"], "DEVICE");
    EXPECT_EQ(d["path"], "/dev/\"odd\\name\"");
    EXPECT_EQ(d["activated"], "2024-05-01T12:00:00.000Z");
    EXPECT_EQ(d["bps"], 9600);
    EXPECT_EQ(d["parity"], "E");
    EXPECT_EQ(d["stopbits"], 2);
    EXPECT_EQ(d["cycle"].get<double>(), 0.5);

    teskgps::ServedDevice log;  // not a serial device: no line settings
    log.path = "drive.nmea";
    log.driver = "replay";
    out.clear();
    teskgps::AppendDevice(out, log);
    // AppendDevice writes the bare object, since it also has to fit inside a list. The line end
    // that Report asks for is added here.
    out += "\r\n";
    const json plain = Report(out);
    EXPECT_FALSE(plain.contains("bps"));
    EXPECT_FALSE(plain.contains("activated"));

    out.clear();
    teskgps::AppendVersion(out, "1.2.3");
    const json version = Report(out);
    EXPECT_EQ(version["release"], "1.2.3");
    EXPECT_EQ(version["proto_major"], 3);

    teskgps::WatchSettings w;
    w.enable = true;
    w.json = true;
    w.raw = 2;
    out.clear();
    teskgps::AppendWatch(out, w, std::string());
    const json watch = Report(out);
    // Comparing the whole object shows that switches left unset are written as false, and that
    // `raw` is a number rather than a boolean.
    EXPECT_EQ(watch, json::parse(R"({"class":"WATCH","enable":true,"json":true,"nmea":false,"raw":2,
        "scaled":false,"timing":false,"split24":false,"pps":false})"));

    out.clear();
    // The message contains a line end of its own. Written unescaped it would break the report into
    // two lines, which Report would notice.
    teskgps::AppendError(out, "Unrecognized request '\x01\n'");
    EXPECT_EQ(Report(out)["message"], "Unrecognized request '\x01\n'");
}

TEST(GpsdJsonString, EscapesAndReplacesWhatIsNotUtf8) {
    struct Case {
        std::string text;
        // The complete output, including the quotation marks around it.
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\\u007f\""},
        {"tab\tline\n", "\"tab\\u0009line\\u000a\""},
        {"\x1b[31mred\x1b[0m", "\"\\u001b[31mred\\u001b[0m\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xb0",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xb0\""},  // kept
        {"\xff", "\"\\ufffd\""},
        {"\xc3", "\"\\ufffd\""},                                   // cut short at the end
        {"\xc3(", "\"\\ufffd(\""},                                 // continuation missing
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong '/'
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        std::string out;
        teskgps::AppendJsonString(out, c.text);
        EXPECT_EQ(out, c.json);
        // The parser serves as a second opinion, independent of the expected text.
        EXPECT_FALSE(json::parse(out, nullptr, false).is_discarded()) << out;
    }
}

TEST(GpsdIsoTime, MillisecondsOrNothingWithoutADate) {
    teskgps::UtcStamp t;
    // A default stamp has no date and gives an empty text, which lets the reports leave out the
    // time.
    EXPECT_EQ(teskgps::IsoTime(t), "");
    ASSERT_TRUE(teskgps::ParseUtcStamp("1999-12-31T23:59:59", t));
    EXPECT_EQ(teskgps::IsoTime(t), "1999-12-31T23:59:59.000Z");
    t.millisecond = 990;
    EXPECT_EQ(teskgps::IsoTime(t), "1999-12-31T23:59:59.990Z");
    // Small values are padded to three digits: 5 must read .005, since .5 would mean 500
    // milliseconds.
    t.millisecond = 5;
    EXPECT_EQ(teskgps::IsoTime(t), "1999-12-31T23:59:59.005Z");
}

}  // namespace

namespace {

TEST(GpsdTpv, ClimbFromTheAltitudesOfTwoEpochsInARow) {
    const teskgps::ServedEpoch before = FilledEpoch();  // 545.4 m at 12:34:56.250
    teskgps::ServedEpoch now = FilledEpoch();
    now.record.altitude = 546.4;
    now.time.millisecond = 750;
    // One metre up in half a second: (546.4 - 545.4) / (0.750 - 0.250) = 2.0 m/s.
    EXPECT_DOUBLE_EQ(teskgps::ClimbBetween(before, now), 2.0);
    // AppendTpv sees a single epoch and can't work out the climb, so the caller stores it in the
    // epoch first.
    now.climb = teskgps::ClimbBetween(before, now);
    std::string out;
    teskgps::AppendTpv(out, Device(), now);
    EXPECT_NE(out.find("\"alt\":546.400,\"climb\":2.000,\"track\""), std::string::npos) << out;

    struct Case {
        const char* name;
        void (*change)(teskgps::ServedEpoch& before, teskgps::ServedEpoch& now);
    };
    // Each case removes something the quotient needs: an altitude or a fix at either end, a known
    // time, or a time difference other than zero.
    const Case none[] = {
        {"the epoch before had no altitude",
         [](teskgps::ServedEpoch& b, teskgps::ServedEpoch&) { b.record.flags &= ~GPS_FLAG_ALTITUDE; }},
        {"this epoch has no fix", [](teskgps::ServedEpoch&, teskgps::ServedEpoch& n) { n.record.valid = 0; }},
        {"the epoch before had no record",
         [](teskgps::ServedEpoch& b, teskgps::ServedEpoch&) { b.hasRecord = false; }},
        {"no time", [](teskgps::ServedEpoch&, teskgps::ServedEpoch& n) { n.time.known = false; }},
        {"the same time", [](teskgps::ServedEpoch&, teskgps::ServedEpoch& n) { n.time.millisecond = 250; }},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        // Unchanged, this pair has equal altitudes half a second apart and would give a climb of
        // 0. A NaN therefore comes from the change made by the case.
        teskgps::ServedEpoch b = FilledEpoch(), n = FilledEpoch();
        n.time.millisecond = 750;
        c.change(b, n);
        n.climb = teskgps::ClimbBetween(b, n);
        EXPECT_TRUE(std::isnan(n.climb));
        out.clear();
        teskgps::AppendTpv(out, Device(), n);
        // A climb of NaN must leave the member out, as JSON has no way to write that value.
        EXPECT_EQ(out.find("climb"), std::string::npos) << out;
    }
}

}  // namespace
