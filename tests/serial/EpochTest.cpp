// Closing epochs: the history, the kept records, the filter switch and the
// events sent from inside the epoch processing (moved, no-fix time-out).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "EventRecorder.h"
#include "filter/KinematicFilter.h"
#include "platform/Tick.h"
#include "records/GpsEvents.h"
#include "serial/GPSCOMDeviceImpl.h"

namespace {

_GPS_Data Fix(double longitude, double latitude, bool valid, double speed = 0.0) {
    _GPS_Data d;
    ClearToZero(d);
    d.longitude = longitude;
    d.latitude = latitude;
    d.speed = speed;
    d.altitude = 412.5;
    d.satsUsed = 7;
    d.valid = valid ? 1 : 0;
    return d;
}

struct MoveCase {
    const char* legend;
    double lon1, lat1, lon2, lat2;
    bool movedFirst, movedSecond;
};

TEST(Epoch, MovedIsSentBeyond5e5DegreeFromThePreviousEpoch) {
    const MoveCase cases[] = {
        {"first epoch at 0/0: no move from the zero history", 0, 0, 0, 0, false, false},
        {"exactly 5e-5 in both coordinates: not a move", 0, 0, 5e-5, 5e-5, false, false},
        {"just over 5e-5 in longitude", 0, 0, 5.0001e-5, 0, false, true},
        {"just over 5e-5 in latitude, southward", 0, 0, 0, -5.0001e-5, false, true},
        {"first fix far from 0/0 moves; standing still then does not", 11.5, 48.1, 11.5, 48.1, true, false},
        {"west and east across the meridian", -0.00003, 51.5, 0.00003, 51.5, true, true},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.legend);
        serialtest::EventRecorder events;
        CGPSCOMDeviceImpl engine;
        _GPS_Data w = Fix(c.lon1, c.lat1, true);
        engine.ProcessEpoch(w);
        EXPECT_EQ(events.count(GPS_EVENT_MOVED), c.movedFirst ? 1u : 0u);
        events.clear();
        w = Fix(c.lon2, c.lat2, true);
        engine.ProcessEpoch(w);
        EXPECT_EQ(events.count(GPS_EVENT_MOVED), c.movedSecond ? 1u : 0u);
    }
}

TEST(Epoch, KeepsCurrentLastValidAndHistory) {
    CGPSCOMDeviceImpl engine;
    _GPS_Data out = Fix(1, 2, true);
    const _GPS_Data untouched = out;
    EXPECT_FALSE(engine.GetGPSData(out));
    EXPECT_FALSE(engine.IsGPSValid());
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);  // same bytes: untouched
    _GPS_Data last = Fix(1, 2, true);
    EXPECT_FALSE(engine.GetLastValidData(last));  // the default record, and false
    EXPECT_EQ(last.longitude, GPS_NO_LONGITUDE);
    EXPECT_EQ(last.latitude, GPS_NO_LATITUDE);
    EXPECT_EQ(last.satellites.prn[0], GPS_NO_PRN);
    EXPECT_EQ(last.valid, 0);

    _GPS_Data w = Fix(8.5, 47.4, true, 50.0);
    engine.ProcessEpoch(w);
    ASSERT_TRUE(engine.GetGPSData(out));
    EXPECT_EQ(out.longitude, 8.5);
    _GPS_Data_Without_Sate reduced;
    ASSERT_TRUE(engine.GetGPSDataWithoutSate(reduced));
    EXPECT_EQ(reduced.altitude, 412.5);
    _GPS_Satellite sats;
    EXPECT_TRUE(engine.GetWholeSate(sats));

    w = Fix(8.6, 47.5, false, 0.0);
    engine.ProcessEpoch(w);
    EXPECT_FALSE(engine.GetGPSData(out));
    EXPECT_FALSE(engine.GetGPSDataWithoutSate(reduced));
    EXPECT_FALSE(engine.GetWholeSate(sats));
    EXPECT_FALSE(engine.GetLastValidData(last));
    EXPECT_EQ(last.longitude, 8.5);  // still the last valid fix
    EXPECT_EQ(last.valid, 1);
    // Without a valid current fix motion and heading are unknown.
    EXPECT_EQ(engine.GetVehicleCurrMoveState(), MOVESTATE_UNKNOWN);
    EXPECT_EQ(engine.GetVehicleCurrHeadingState(), HEADINGSTATE_UNKNOWN);

    // Speeds 60 (now), 0 (invalid epoch), 50: both changes exceed 5 km/h.
    w = Fix(8.7, 47.6, true, 60.0);
    engine.ProcessEpoch(w);
    EXPECT_EQ(engine.GetVehicleCurrMoveState(), MOVESTATE_CHANGING);
    w = Fix(8.8, 47.7, true, 62.0);
    engine.ProcessEpoch(w);
    EXPECT_EQ(engine.GetVehicleCurrMoveState(), MOVESTATE_STEADY);
}

std::atomic<std::uint32_t> g_tick{0};
std::uint32_t TestTick() {
    return g_tick.load();
}

class NoFixTimeout : public ::testing::Test {
protected:
    void SetUp() override { platform::SetTickSource(&TestTick); }
    void TearDown() override { platform::SetTickSource(nullptr); }

    // One epoch at tick `ms`; true when it sent the no-fix time-out.
    bool Epoch(CGPSCOMDeviceImpl& engine, bool valid, std::uint32_t ms) {
        g_tick = ms;
        events.clear();
        _GPS_Data w = Fix(8.5, 47.4, valid);
        engine.ProcessEpoch(w);
        return events.count(GPS_EVENT_NOFIX_TIMEOUT) == 1;
    }

    serialtest::EventRecorder events;
};

// Without any fix since the device was made, the count starts at the first
// epoch without one, however long the machine has been up.
TEST_F(NoFixTimeout, WithoutAnyFixSixtySecondsAfterTheFirstEpoch) {
    CGPSCOMDeviceImpl engine;
    const std::uint32_t up = 3600000;  // opened an hour after boot
    EXPECT_FALSE(Epoch(engine, false, up));
    EXPECT_FALSE(Epoch(engine, false, up + 1000));
    EXPECT_FALSE(Epoch(engine, false, up + 2000));
    EXPECT_FALSE(Epoch(engine, false, up + 60000));  // 60 s is not more than 60
    EXPECT_TRUE(Epoch(engine, false, up + 60001));
    EXPECT_TRUE(Epoch(engine, false, up + 61000));  // repeated at every invalid epoch
    EXPECT_FALSE(Epoch(engine, true, up + 62000));
}

// The fix lost a second before the 32-bit tick wraps: the time-out comes 60 s
// later, not at once after the wrap.
TEST_F(NoFixTimeout, SurvivesTheWrapOfTheTick) {
    CGPSCOMDeviceImpl engine;
    const std::uint32_t loss = 0xFFFFFFFFu - 999u;
    EXPECT_FALSE(Epoch(engine, true, loss - 2000));
    EXPECT_FALSE(Epoch(engine, true, loss - 1000));
    EXPECT_FALSE(Epoch(engine, false, loss));
    EXPECT_FALSE(Epoch(engine, false, loss + 500));
    EXPECT_FALSE(Epoch(engine, false, 500));  // the tick has wrapped
    EXPECT_FALSE(Epoch(engine, false, 10000));
    EXPECT_FALSE(Epoch(engine, false, loss + 60000));
    EXPECT_TRUE(Epoch(engine, false, loss + 60001));
}

TEST_F(NoFixTimeout, CountsFromTheLossOfTheFix) {
    CGPSCOMDeviceImpl engine;
    EXPECT_FALSE(Epoch(engine, true, 500000));
    EXPECT_FALSE(Epoch(engine, true, 501000));
    EXPECT_FALSE(Epoch(engine, false, 1000500));  // lost at second 1000
    EXPECT_FALSE(Epoch(engine, false, 1065000));  // 65 s, but only two invalid epochs so far
    EXPECT_TRUE(Epoch(engine, false, 1066000));   // the third
    EXPECT_FALSE(Epoch(engine, true, 1067000));
    // A new loss restarts the count.
    EXPECT_FALSE(Epoch(engine, false, 2000000));
    EXPECT_FALSE(Epoch(engine, false, 2001000));
    EXPECT_FALSE(Epoch(engine, false, 2002000));
    EXPECT_FALSE(Epoch(engine, false, 2060000));  // 60 s after the loss is not more than 60
    EXPECT_TRUE(Epoch(engine, false, 2060001));
}

// Handlers of the events sent during the epoch processing run while the
// epoch is being closed; every query must answer, from the new epoch.
TEST(Epoch, HandlersMayQueryTheDevice) {
    CGPSCOMDeviceImpl* engine = nullptr;
    std::vector<double> seen;
    serialtest::EventRecorder events([&](unsigned short id) {
        if (id != GPS_EVENT_MOVED) return;
        _GPS_Data d;
        _GPS_Data_Without_Sate r;
        _GPS_Satellite s;
        EXPECT_TRUE(engine->GetGPSData(d));
        EXPECT_TRUE(engine->GetGPSDataWithoutSate(r));
        EXPECT_TRUE(engine->GetWholeSate(s));
        EXPECT_TRUE(engine->IsGPSValid());
        engine->GetLastValidData(d);
        engine->GetVehicleCurrMoveState();
        engine->GetVehicleCurrHeadingState();
        seen.push_back(d.longitude);
    });
    CGPSCOMDeviceImpl device;
    engine = &device;
    _GPS_Data w = Fix(8.5, 47.4, true);
    device.ProcessEpoch(w);
    w = Fix(8.6, 47.4, true);
    device.ProcessEpoch(w);
    EXPECT_EQ(seen, (std::vector<double>{8.5, 8.6}));
}

TEST(Epoch, FilterSwitchAppliesFromTheNextEpoch) {
    CGPSCOMDeviceImpl engine;
    engine.OpenFilter();
    _GPS_Data out;
    // The filter starts on the first sample and smooths the ones after it.
    for (int i = 0; i < 2; ++i) {
        _GPS_Data w = Fix(100.0, 20.0, true);
        engine.ProcessEpoch(w);
    }
    ASSERT_TRUE(engine.GetGPSData(out));
    EXPECT_NE(out.longitude, 100.0);
    EXPECT_NEAR(out.longitude, 100.0, 1e-4);
    EXPECT_EQ(out.altitude, 412.5);  // only position, speed and course change
    EXPECT_EQ(out.satsUsed, 7);
    engine.CloseFilter();
    _GPS_Data w = Fix(100.0, 20.0, true);
    engine.ProcessEpoch(w);
    ASSERT_TRUE(engine.GetGPSData(out));
    EXPECT_EQ(out.longitude, 100.0);
}

// The kinematic filter chosen on the engine: its output is the filter's for
// the same records, its refusals are counted, and the track filter's state is
// kept while it runs.
TEST(Epoch, KinematicFilterChosenFromTheNextEpoch) {
    CGPSCOMDeviceImpl engine;
    CKinematicFilter reference;
    engine.OpenFilter(GPS_FILTER_KINEMATIC);
    const double lats[] = {20.0, 20.0001, 20.0002, 20.0300, 20.0003};  // the fourth 3 km off
    for (int i = 0; i < 5; ++i) {
        _GPS_Data w = Fix(100.0, lats[i], true, 36.0);
        w.course = 0.0;
        _GPS_Data expected = w;
        FilterRecord(reference, expected);
        engine.ProcessEpoch(w);
        _GPS_Data out;
        ASSERT_TRUE(engine.GetGPSData(out));
        EXPECT_EQ(out.latitude, expected.latitude) << i;
        EXPECT_EQ(out.speed, expected.speed) << i;
    }
    EXPECT_EQ(reference.RefusedFixes(), 1u);
    EXPECT_EQ(engine.RefusedFixes(), 1u);

    // Back to the track filter: it starts on this sample, as it never ran.
    engine.OpenFilter();
    _GPS_Data w = Fix(100.5, 20.5, true);
    engine.ProcessEpoch(w);
    _GPS_Data out;
    ASSERT_TRUE(engine.GetGPSData(out));
    EXPECT_EQ(out.longitude, 100.5);
}

// The record before the filter, kept beside the filtered one: for each
// filter it is the decoded record itself, all of it, while the current
// record is the filter's; without a filter the two are one.
TEST(Epoch, TheUnfilteredRecordIsTheEpochBeforeTheFilter) {
    struct FilterCase {
        const char* legend;
        bool on;
        GPS_FilterKind kind;
    };
    const FilterCase cases[] = {
        {"no filter", false, GPS_FILTER_TRACK},
        {"track filter", true, GPS_FILTER_TRACK},
        {"kinematic filter", true, GPS_FILTER_KINEMATIC},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.legend);
        CGPSCOMDeviceImpl engine;
        _GPS_Data out;
        EXPECT_FALSE(engine.GetUnfilteredGPSData(out)) << "before the first epoch";
        if (c.on) engine.OpenFilter(c.kind);
        const double lats[] = {20.0, 20.0001, 20.0002, 20.0004};
        bool differed = false;
        for (int i = 0; i < 4; ++i) {
            _GPS_Data w = Fix(100.0 + i * 1e-4, lats[i], true, 36.0);
            w.course = 10.0 * i;
            w.satellites.prn[0] = static_cast<std::uint8_t>(5 + i);
            const _GPS_Data decoded = w;
            engine.ProcessEpoch(w);
            _GPS_Data raw, filtered;
            ASSERT_TRUE(engine.GetUnfilteredGPSData(raw)) << i;
            ASSERT_TRUE(engine.GetGPSData(filtered)) << i;
            EXPECT_EQ(std::memcmp(&raw, &decoded, sizeof raw), 0) << "epoch " << i;
            EXPECT_EQ(std::memcmp(&filtered, &w, sizeof w), 0) << "epoch " << i;
            differed = differed || filtered.latitude != raw.latitude || filtered.longitude != raw.longitude;
        }
        EXPECT_EQ(differed, c.on);

        // An epoch without a fix: false and the argument untouched; the
        // next fix is there again.
        _GPS_Data w = Fix(0.0, 0.0, false);
        engine.ProcessEpoch(w);
        _GPS_Data kept = Fix(1.0, 2.0, true);
        EXPECT_FALSE(engine.GetUnfilteredGPSData(kept));
        EXPECT_EQ(kept.longitude, 1.0);
        w = Fix(100.001, 20.001, true);
        engine.ProcessEpoch(w);
        ASSERT_TRUE(engine.GetUnfilteredGPSData(kept));
        EXPECT_EQ(kept.longitude, 100.001);
    }
}

// The filter switched off: from the next epoch the unfiltered record is the
// current one, not the one kept from the last filtered epoch.
TEST(Epoch, TheUnfilteredRecordFollowsTheFilterSwitch) {
    CGPSCOMDeviceImpl engine;
    engine.OpenFilter();
    for (int i = 0; i < 3; ++i) {
        _GPS_Data w = Fix(100.0 + i * 1e-4, 20.0, true);
        engine.ProcessEpoch(w);
    }
    engine.CloseFilter();
    _GPS_Data w = Fix(101.0, 21.0, true);
    engine.ProcessEpoch(w);
    _GPS_Data raw;
    ASSERT_TRUE(engine.GetUnfilteredGPSData(raw));
    EXPECT_EQ(raw.longitude, 101.0);
    EXPECT_EQ(raw.latitude, 21.0);
}

}  // namespace
