// Driving whole routes: the simulation engine and the GPS::CGPSSimuDevice facade.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/GPSSimuDevice.h"
#include "platform/Geodex.h"
#include "platform/Routeway.h"
#include "simu/GPSSimuDeviceImpl.h"
#include "simu/SimuTestUtil.h"
#include "support/TestSupport.h"

namespace {

using simutest::kOrigin;
using simutest::Offset;

// A record filled with a byte pattern, to see whether a call touched it.
struct Untouched {
    _GPS_Data data;
    unsigned char before[sizeof(_GPS_Data)];
    Untouched() {
        std::memset(static_cast<void*>(&data), 0xA5, sizeof(data));
        std::memcpy(before, &data, sizeof(data));
    }
    bool Same() const { return std::memcmp(before, &data, sizeof(data)) == 0; }
};

// A route built from guides given as lists of points in metres from kOrigin.
struct Route {
    CPath path;
    std::vector<std::vector<tagLonLat>> guides;
    void Add(std::initializer_list<std::pair<double, double>> metres) {
        std::vector<tagLonLat> points;
        for (const auto& m : metres) points.push_back(Offset(kOrigin, m.first, m.second));
        ASSERT_TRUE(path.AddGuide(points.data(), points.size()));
        guides.push_back(points);
    }
};

// Step length 10 m: 36 km/h for one second.
class SimuRouteTest : public ::testing::Test {
protected:
    void Start(double interval = 1.0, double speed = 36.0) {
        ASSERT_TRUE(sim.SetSimuParam(&route.path, interval, speed));
        ASSERT_TRUE(sim.BeginSimu());
    }
    int Step() { return sim.GetGPSData(data); }

    Route route;
    CGPSSimuDeviceImpl sim;
    _GPS_Data data;
};

TEST(SimuParam, SpeedIsCappedAndTheStepFollowsSpeedAndInterval) {
    struct Row {
        double interval, speed, wantSpeed, wantStep;
    } rows[] = {
        {1.0, 36.0, 36.0, 10.0},
        {1.0, 350.0, 300.0, 83.33333333333334},
        {0.5, 72.0, 72.0, 10.0},
        {2.0, -10.0, -10.0, -5.555555555555556},  // accepted here, refused by BeginSimu
    };
    for (const Row& r : rows) {
        CGPSSimuDeviceImpl sim;
        EXPECT_TRUE(sim.SetSimuParam(nullptr, r.interval, r.speed));
        EXPECT_EQ(sim.Speed(), r.wantSpeed);
        EXPECT_DOUBLE_EQ(sim.StepLength(), r.wantStep);
    }
}

TEST(SimuParam, BeginRefusesBadNumbersAndMissingOrEmptyRoutes) {
    Route good;
    good.Add({{0, 0}, {0, 100}});
    CPath empty;
    struct Row {
        const char* legend;
        CPath* path;
        double interval, speed;
    } rows[] = {
        {"speed 0", &good.path, 1.0, 0.0},     {"negative speed", &good.path, 1.0, -36.0},
        {"interval 0", &good.path, 0.0, 36.0}, {"negative interval", &good.path, -1.0, 36.0},
        {"no route", nullptr, 1.0, 36.0},      {"route without guides", &empty, 1.0, 36.0},
    };
    for (const Row& r : rows) {
        CGPSSimuDeviceImpl sim;
        sim.SetSimuParam(r.path, r.interval, r.speed);
        EXPECT_FALSE(sim.BeginSimu()) << r.legend;
        Untouched u;
        EXPECT_EQ(sim.GetGPSData(u.data), CGPSSimuDeviceImpl::SIMU_FAILED) << r.legend;
        EXPECT_TRUE(u.Same()) << r.legend;
    }
}

TEST(SimuParam, RoutesRefuseGuidesOfFewerThanTwoPoints) {
    CPath path;
    const tagLonLat one[1] = {kOrigin};
    EXPECT_FALSE(path.AddGuide(one, 1));
    EXPECT_FALSE(path.AddGuide(nullptr, 2));
    EXPECT_EQ(path.GuideCount(), 0u);
}

TEST_F(SimuRouteTest, FirstStepLiesOneStepAlongTheFirstSegmentWithItsCourse) {
    route.Add({{0, 0}, {100, 0}, {100, 100}});
    Start();
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
    const auto& g = route.guides[0];
    EXPECT_NEAR(data.longitude, g[0].longitude + 0.1 * (g[1].longitude - g[0].longitude), 1e-12);
    EXPECT_EQ(data.latitude, g[0].latitude);
    EXPECT_NEAR(data.course, 90.0, 1e-9);
    EXPECT_EQ(data.flags, 0x35Eu);
    EXPECT_EQ(data.valid, 1);
    EXPECT_EQ(data.satsUsed, 4);
    EXPECT_EQ(data.speed, 36.0);
    EXPECT_EQ(data.altitude, 0.0);
    EXPECT_EQ(data.time.hour + data.time.minute + data.time.second, 0);
}

TEST_F(SimuRouteTest, ArrivalStopsAtTheSegmentEndAndTheNextStepStartsThere) {
    // 25 m east, then north: steps of 10 m land at 10, 20, then exactly on
    // the corner (the 5 m left over are not carried on), then 10 m north.
    route.Add({{0, 0}, {25, 0}, {25, 100}});
    Start();
    const auto& g = route.guides[0];
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
    EXPECT_EQ(data.longitude, g[1].longitude);
    EXPECT_EQ(data.latitude, g[1].latitude);
    EXPECT_EQ(sim.PointIndex(), 1u);
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
    EXPECT_EQ(data.longitude, g[1].longitude);
    EXPECT_NEAR(data.latitude, g[1].latitude + 0.1 * (g[2].latitude - g[1].latitude), 1e-12);
    EXPECT_NEAR(data.course, 0.0, 1e-9);
}

TEST_F(SimuRouteTest, GuideNoLongerThanAStepIsCrossedInOneCall) {
    route.Add({{0, 0}, {3, 0}, {6, 0}});  // 6 m: shorter than the 10 m step
    route.Add({{6, 0}, {6, 100}});
    Start();
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
    EXPECT_EQ(data.longitude, route.guides[0][2].longitude);
    EXPECT_EQ(data.latitude, route.guides[0][2].latitude);
    // The second guide was fetched in the same call: the next step drives it.
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
    EXPECT_NEAR(
        data.latitude,
        route.guides[1][0].latitude + 0.1 * (route.guides[1][1].latitude - route.guides[1][0].latitude),
        1e-12);
    EXPECT_NEAR(data.course, 0.0, 1e-9);
}

TEST_F(SimuRouteTest, FinishingCallReportsTheEndPointAndLaterCallsRepeatIt) {
    route.Add({{0, 0}, {0, 15}});
    route.Add({{0, 15}, {0, 28}});
    Start();
    const tagLonLat end = route.guides[1][1];
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);     // 10 m
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);     // end of guide 0, guide 1 fetched
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);     // 25 m
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_FINISHED);  // the end
    EXPECT_EQ(data.longitude, end.longitude);
    EXPECT_EQ(data.latitude, end.latitude);
    EXPECT_EQ(data.valid, 1);
    EXPECT_EQ(data.speed, 36.0);
    EXPECT_NEAR(data.course, 0.0, 1e-9);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_FINISHED);
        EXPECT_EQ(data.longitude, end.longitude);
        EXPECT_EQ(data.latitude, end.latitude);
        EXPECT_EQ(data.course, 90.0);  // no movement
    }
}

TEST_F(SimuRouteTest, EndThenBeginRestartsTheRouteWithTheSameNumbers) {
    route.Add({{0, 0}, {0, 5}});
    Start();
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_FINISHED);
    EXPECT_TRUE(sim.EndSimu());
    EXPECT_FALSE(sim.IsRunning());
    EXPECT_FALSE(sim.IsFinished());
    EXPECT_EQ(sim.Position().longitude, GPS_NO_LONGITUDE);
    Untouched u;
    EXPECT_EQ(sim.GetGPSData(u.data), CGPSSimuDeviceImpl::SIMU_FAILED);
    EXPECT_TRUE(u.Same());
    ASSERT_TRUE(sim.BeginSimu());
    EXPECT_EQ(sim.Position().latitude, route.guides[0][0].latitude);
    EXPECT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_FINISHED);
}

TEST_F(SimuRouteTest, ShapePointOnTheRangeLimitFailsThereWithoutMoving) {
    const tagLonLat points[] = {{179.9999, 10.0}, {180.0, 10.0}};
    ASSERT_TRUE(route.path.AddGuide(points, 2));
    Start(1.0, 0.036);  // 1 cm per call: the guide is longer than a step
    Untouched u;
    EXPECT_EQ(sim.GetGPSData(u.data), CGPSSimuDeviceImpl::SIMU_FAILED);
    EXPECT_TRUE(u.Same());
    EXPECT_EQ(sim.Position().longitude, 179.9999);
}

TEST_F(SimuRouteTest, EndPointOutsideTheRangesIsNeverPublished) {
    // A whole guide within one step ends on latitude 90: the step fails, and
    // the run stops instead of reporting the marker as a valid fix later.
    const tagLonLat points[] = {{10.0, 89.99999}, {10.0, 90.0}};
    ASSERT_TRUE(route.path.AddGuide(points, 2));
    Start();
    for (int i = 0; i < 3; ++i) {
        Untouched u;
        EXPECT_EQ(sim.GetGPSData(u.data), CGPSSimuDeviceImpl::SIMU_FAILED);
        EXPECT_TRUE(u.Same());
    }
}

TEST_F(SimuRouteTest, FailedGuideFetchFailsEveryCallUntilTheNextBegin) {
    route.Add({{0, 0}, {0, 15}});
    route.Add({{0, 15}, {0, 100}});
    Route shorter;  // a single guide: nothing follows guide 0
    shorter.Add({{0, 0}, {0, 100}});
    Start();
    ASSERT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
    // Switching routes mid-drive: the current guide is finished on the old
    // data, and the next one is asked of the new route, which has none.
    sim.SetSimuParam(&shorter.path, 1.0, 36.0);
    const tagLonLat before = sim.Position();
    for (int i = 0; i < 3; ++i) {
        Untouched u;
        EXPECT_EQ(sim.GetGPSData(u.data), CGPSSimuDeviceImpl::SIMU_FAILED);
        EXPECT_TRUE(u.Same());
        EXPECT_EQ(sim.Position().latitude, before.latitude);
    }
    ASSERT_TRUE(sim.BeginSimu());
    EXPECT_EQ(Step(), CGPSSimuDeviceImpl::SIMU_MOVED);
}

TEST_F(SimuRouteTest, StepsAllocateNothing) {
    route.Add({{0, 0}, {5, 0}});
    route.Add({{5, 0}, {5, 200}, {100, 200}});
    Start();
    testsupport::AllocationCounter counter;
    while (Step() == CGPSSimuDeviceImpl::SIMU_MOVED) {
    }
    EXPECT_EQ(counter.count(), 0u);
}

// ---- the exported facade -------------------------------------------------------

class SimuFacadeTest : public ::testing::Test {
protected:
    void SetUp() override { route.Add({{0, 0}, {0, 100}}); }
    Route route;
};

TEST_F(SimuFacadeTest, EverythingFailsBeforeSetSimuParam) {
    GPS::CGPSSimuDevice device;
    EXPECT_FALSE(device.BeginSimu());
    EXPECT_FALSE(device.EndSimu());
    Untouched u;
    EXPECT_FALSE(device.GetGPSData(u.data));
    EXPECT_TRUE(u.Same());
}

TEST_F(SimuFacadeTest, NoReducedRecordOrSatellitesEvenWhileRunning) {
    GPS::CGPSSimuDevice device;
    ASSERT_TRUE(device.SetSimuParam(&route.path, 1.0, 36.0));
    ASSERT_TRUE(device.BeginSimu());
    _GPS_Data fix;
    ASSERT_TRUE(device.GetGPSData(fix));
    _GPS_Data_Without_Sate reduced;
    std::memset(static_cast<void*>(&reduced), 0x5A, sizeof(reduced));
    _GPS_Satellite sats;
    std::memset(&sats, 0x5A, sizeof(sats));
    EXPECT_FALSE(device.GetGPSDataWithoutSate(reduced));
    EXPECT_FALSE(device.GetWholeSate(sats));
    EXPECT_EQ(reduced.flags, 0x5A5A5A5Au);
    EXPECT_EQ(sats.prn[0], 0x5A);
}

TEST_F(SimuFacadeTest, EndSimuForgetsTheParametersAndSecondEndFails) {
    GPS::CGPSSimuDevice device;
    ASSERT_TRUE(device.SetSimuParam(&route.path, 1.0, 36.0));
    ASSERT_TRUE(device.BeginSimu());
    EXPECT_TRUE(device.EndSimu());
    EXPECT_FALSE(device.EndSimu());
    EXPECT_FALSE(device.BeginSimu());
    ASSERT_TRUE(device.SetSimuParam(&route.path, 1.0, 36.0));
    EXPECT_TRUE(device.BeginSimu());
}

TEST_F(SimuFacadeTest, FinishingStepReturnsFalseButWritesTheEnd) {
    GPS::CGPSSimuDevice device;
    ASSERT_TRUE(device.SetSimuParam(&route.path, 1.0, 360.0));  // capped: 83.3 m per call
    ASSERT_TRUE(device.BeginSimu());
    _GPS_Data fix;
    ASSERT_TRUE(device.GetGPSData(fix));
    EXPECT_EQ(fix.speed, 300.0);
    ClearToZero(fix);
    EXPECT_FALSE(device.GetGPSData(fix));
    EXPECT_EQ(fix.latitude, route.guides[0][1].latitude);
    EXPECT_EQ(fix.valid, 1);
}

TEST_F(SimuFacadeTest, CopiesShareOneSimulationAndOutliveEachOther) {
    auto* source = new GPS::CGPSSimuDevice;
    ASSERT_TRUE(source->SetSimuParam(&route.path, 1.0, 36.0));
    ASSERT_TRUE(source->BeginSimu());
    GPS::CGPSSimuDevice copy(*source);
    GPS::CGPSSimuDevice assigned;
    assigned = copy;
    const GPS::CGPSSimuDevice& itself = assigned;
    assigned = itself;  // self-assignment keeps the simulation
    _GPS_Data a;
    _GPS_Data b;
    ASSERT_TRUE(source->GetGPSData(a));
    ASSERT_TRUE(copy.GetGPSData(b));  // the copy drives on from where the source got to
    EXPECT_GT(b.latitude, a.latitude);
    delete source;  // the copies keep the simulation alive
    ASSERT_TRUE(assigned.GetGPSData(a));
    EXPECT_GT(a.latitude, b.latitude);
    EXPECT_TRUE(copy.EndSimu());  // ends the shared drive, lets go of it
    EXPECT_FALSE(assigned.GetGPSData(a));
    EXPECT_TRUE(assigned.BeginSimu());  // the remaining holder keeps route and numbers
}

}  // namespace
