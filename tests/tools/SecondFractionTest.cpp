// The fraction of a second a record's time carries (GPS_TimeMilliseconds),
// through every writer of the tool: a whole second writes what it always
// wrote, any other time shows its milliseconds. Also the pace of a replay by
// those times (UtcPacer, on a clock of its own) and the cycle serve reports
// (CycleMeter).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "output/Formats.h"
#include "output/RecordJson.h"
#include "records/GpsEvents.h"
#include "serve/GpsdJson.h"
#include "sources/Pacer.h"

namespace {

using nlohmann::json;

_GPS_Data Fix(int millisecond) {
    _GPS_Data d;
    ClearToZero(d);
    d.flags = GPS_FLAG_TIME | GPS_FLAG_DATE | GPS_FLAG_POSITION | GPS_FLAG_ALTITUDE;
    d.valid = 1;
    d.date.year = 26;
    d.date.month = 6;
    d.date.day = 12;
    d.time.hour = 8;
    d.time.minute = 14;
    d.time.second = 5;
    GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>(millisecond));
    d.longitude = 11.5755;
    d.latitude = 48.137;
    d.altitude = 520.5;
    d.speed = 36.0;
    d.course = 90.0;
    d.satsUsed = 7;
    d.hdop = 1.2;
    return d;
}

// Everything each writer makes of one record.
struct Written {
    std::string jsonl, text, csv, gpx, nmea, textEvent, jsonlEvent, tpv;
};

Written WriteAll(const _GPS_Data& d) {
    Written w;
    const teskgps::UtcStamp t = teskgps::StampOf(d);
    teskgps::AppendRecordJson(w.jsonl, d);
    teskgps::AppendTextRow(w.text, d);
    teskgps::AppendCsvRow(w.csv, d);
    teskgps::AppendGpxPoint(w.gpx, d, t);
    teskgps::AppendNmeaEpoch(w.nmea, d, t);
    const teskgps::ReceiverEvent e{GPS_EVENT_EPOCH, "GPS_EVENT_EPOCH", &d, "MOVESTATE_STILL",
                                   "HEADINGSTATE_STEADY"};
    teskgps::FindFormat(teskgps::kLive, "text")->Event(w.textEvent, e);
    teskgps::FindFormat(teskgps::kLive, "jsonl")->Event(w.jsonlEvent, e);
    teskgps::ServedEpoch epoch;
    epoch.record = d;
    epoch.hasRecord = true;
    epoch.time = t;
    teskgps::AppendTpv(w.tpv, teskgps::ServedDevice{}, epoch);
    return w;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(SecondFraction, EveryWriterShowsTheMillisecondsAndAWholeSecondAsBefore) {
    struct Case {
        int millisecond;
        const char* json;   // the time member of the RECORD
        const char* clock;  // text, csv and the live text event
        const char* gpx;
        const char* nmea;  // RMC and GGA
        const char* iso;   // serve's TPV
    };
    const Case cases[] = {
        {0, "\"time\":{\"hour\":8,\"minute\":14,\"second\":5}", "08:14:05 ",
         "<time>2026-06-12T08:14:05Z</time>", "081405.00,", "2026-06-12T08:14:05.000Z"},
        {100, "\"time\":{\"hour\":8,\"minute\":14,\"second\":5,\"millisecond\":100}", "08:14:05.10 ",
         "<time>2026-06-12T08:14:05.10Z</time>", "081405.10,", "2026-06-12T08:14:05.100Z"},
        {250, "\"time\":{\"hour\":8,\"minute\":14,\"second\":5,\"millisecond\":250}", "08:14:05.25 ",
         "<time>2026-06-12T08:14:05.25Z</time>", "081405.25,", "2026-06-12T08:14:05.250Z"},
        {999, "\"time\":{\"hour\":8,\"minute\":14,\"second\":5,\"millisecond\":999}", "08:14:05.999 ",
         "<time>2026-06-12T08:14:05.999Z</time>", "081405.999,", "2026-06-12T08:14:05.999Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.millisecond);
        const Written w = WriteAll(Fix(c.millisecond));
        EXPECT_TRUE(Has(w.jsonl, c.json)) << w.jsonl;
        EXPECT_TRUE(Has(w.jsonlEvent, c.json)) << w.jsonlEvent;
        EXPECT_EQ(w.text.rfind(std::string("2026-06-12 ") + c.clock, 0), 0u) << w.text;
        const std::string csvClock = std::string(c.clock).substr(0, std::string(c.clock).size() - 1);
        EXPECT_EQ(w.csv.rfind("2026-06-12," + csvClock + ",", 0), 0u) << w.csv;
        EXPECT_TRUE(Has(w.textEvent, "1001 GPS_EVENT_EPOCH 2026-06-12T" + csvClock + "Z lon="))
            << w.textEvent;
        EXPECT_TRUE(Has(w.gpx, c.gpx)) << w.gpx;
        EXPECT_TRUE(Has(w.nmea, std::string("$GPRMC,") + c.nmea)) << w.nmea;
        EXPECT_TRUE(Has(w.nmea, std::string("$GPGGA,") + c.nmea)) << w.nmea;
        EXPECT_EQ(json::parse(w.tpv).at("time"), c.iso) << w.tpv;
        // Every line a reader parses stays well-formed.
        EXPECT_EQ(json::parse(w.jsonl).at("time").value("millisecond", 0), c.millisecond);
        for (std::size_t at = 0, end; (end = w.nmea.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LE(end + 1 - at, 82u) << w.nmea;
    }
}

TEST(SecondFraction, TextColumnsAfterTheTimeStayInPlace) {
    // The fraction takes the padding of the columns after it: the speed ends
    // in the same column as in the header, for whole seconds and fractions
    // alike.
    std::string header;
    teskgps::AppendTextHeader(header);
    const std::size_t speedEnd = header.find("kmh") + 3;
    for (int ms : {0, 100, 999}) {
        for (double longitude : {11.5755, -122.084, -179.99999999}) {
            _GPS_Data d = Fix(ms);
            d.longitude = longitude;
            d.latitude = -48.137;
            std::string row;
            teskgps::AppendTextRow(row, d);
            EXPECT_EQ(row.find("36.00") + 5, speedEnd) << row;
        }
    }
}

TEST(SecondFraction, ARecordWriterWritesTheHeadAgainWhenOnlyTheFractionChanged) {
    teskgps::RecordJsonWriter writer;
    for (int ms : {0, 100, 250, 0, 999}) {
        std::string kept, fresh;
        writer.Append(kept, Fix(ms));
        teskgps::AppendRecordJson(fresh, Fix(ms));
        EXPECT_EQ(kept, fresh) << ms;
    }
}

TEST(SecondFraction, StampsOfASimulatedClockKeepTheStepsFraction) {
    // simulate and serve --simulate stamp step n at start + n * interval.
    const std::int64_t start = 1781252040;  // 2026-06-12T08:14:00Z
    std::vector<std::string> times;
    for (int step = 0; step < 12; ++step) {
        _GPS_Data d = Fix(0);
        teskgps::SetRecordTime(teskgps::StampAt(start, step * 0.1), d);
        std::string row;
        teskgps::AppendCsvRow(row, d);
        times.push_back(row.substr(11, row.find(',', 11) - 11));
    }
    EXPECT_EQ(times[0], "08:14:00");
    EXPECT_EQ(times[1], "08:14:00.10");
    EXPECT_EQ(times[3], "08:14:00.30");
    EXPECT_EQ(times[9], "08:14:00.90");
    EXPECT_EQ(times[10], "08:14:01");
    EXPECT_EQ(times[11], "08:14:01.10");
}

// ---- pacing -------------------------------------------------------------------

using teskgps::SteadyClock;

double Seconds(SteadyClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The gaps between the due times of `records`, with `now` advancing by
// `work` before each call (the time a writer takes).
std::vector<double> DueGaps(teskgps::UtcPacer& pacer, const std::vector<_GPS_Data>& records,
                            SteadyClock::duration work = SteadyClock::duration::zero()) {
    SteadyClock::time_point now{};
    std::vector<double> gaps;
    SteadyClock::time_point last{};
    for (std::size_t i = 0; i < records.size(); ++i) {
        now += work;
        const SteadyClock::time_point due = pacer.Due(records[i], now);
        if (i > 0) gaps.push_back(Seconds(due - last));
        last = due;
        now = std::max(now, due);  // the caller sleeps until it is due
    }
    return gaps;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A drive at `hz` epochs a second from 23:59:58, stamped as the simulation
// stamps its steps (across midnight).
std::vector<_GPS_Data> Drive(int hz, int epochs) {
    std::vector<_GPS_Data> drive;
    for (int i = 0; i < epochs; ++i) {
        _GPS_Data d = Fix(0);
        teskgps::SetRecordTime(teskgps::StampAt(1781308798, static_cast<double>(i) / hz), d);
        drive.push_back(d);
    }
    return drive;
}

TEST(UtcPacerTest, ATenHertzDriveIsDueATenthOfASecondApart) {
    teskgps::UtcPacer pacer;
    const std::vector<double> gaps = DueGaps(pacer, Drive(10, 50), std::chrono::milliseconds(3));
    EXPECT_NEAR(Median(gaps), 0.10, 1e-9);
    for (double g : gaps) EXPECT_NEAR(g, 0.10, 1e-9);  // midnight included

    teskgps::UtcPacer twice(2.0);
    EXPECT_NEAR(Median(DueGaps(twice, Drive(10, 50))), 0.05, 1e-9);
    teskgps::UtcPacer fast;
    EXPECT_NEAR(Median(DueGaps(fast, Drive(25, 60))), 0.04, 1e-9);
}

TEST(UtcPacerTest, EpochsOfOneWholeSecondAreDueTogetherAndJumpsRestart) {
    // A log of whole seconds with three epochs in each: they come together,
    // a second apart from the next three.
    std::vector<_GPS_Data> log;
    for (int s = 0; s < 4; ++s) {
        for (int k = 0; k < 3; ++k) {
            _GPS_Data d = Fix(0);
            d.time.second = static_cast<std::uint8_t>(10 + s);
            log.push_back(d);
        }
    }
    teskgps::UtcPacer pacer;
    const std::vector<double> gaps = DueGaps(pacer, log);
    const std::vector<double> expected = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
    ASSERT_EQ(gaps.size(), expected.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], expected[i], 1e-9) << i;

    // Time going back by a tenth, or ahead by more than an hour: due at once.
    _GPS_Data back = Fix(400), earlier = Fix(300), later = Fix(300);
    later.time.hour = 10;
    teskgps::UtcPacer restart;
    const std::vector<double> jumps = DueGaps(restart, {back, earlier, later});
    EXPECT_EQ(jumps, (std::vector<double>{0.0, 0.0}));
}

// ---- the cycle serve reports -----------------------------------------------------

TEST(CycleMeterTest, TheMedianIntervalBetweenTheEpochsTimes) {
    teskgps::CycleMeter meter;
    EXPECT_EQ(meter.Cycle(1.0), 1.0);  // nothing seen
    std::vector<_GPS_Data> drive = Drive(10, 30);
    drive.erase(drive.begin() + 12, drive.begin() + 15);  // lost epochs do not move the median
    for (const _GPS_Data& d : drive) meter.Observe(d);
    EXPECT_NEAR(meter.Cycle(1.0), 0.10, 1e-12);

    teskgps::ServedDevice device;
    device.observed = std::make_shared<teskgps::CycleMeter>();
    std::string out;
    teskgps::AppendDevice(out, device);
    EXPECT_TRUE(Has(out, "\"cycle\":1.00")) << out;  // the default until an interval is seen
    for (const _GPS_Data& d : Drive(25, 10)) device.observed->Observe(d);
    out.clear();
    teskgps::AppendDevice(out, device);
    EXPECT_TRUE(Has(out, "\"cycle\":0.04")) << out;

    // Whole seconds with several epochs each, and a record without a time:
    // a second.
    teskgps::CycleMeter classic;
    for (int s = 0; s < 5; ++s) {
        for (int k = 0; k < 4; ++k) {
            _GPS_Data d = Fix(0);
            d.time.second = static_cast<std::uint8_t>(s);
            classic.Observe(d);
        }
        _GPS_Data none = Fix(500);
        none.flags = 0;
        classic.Observe(none);
    }
    EXPECT_NEAR(classic.Cycle(0.5), 1.0, 1e-12);
}

}  // namespace
