// An application of the installed package that calls at least one function of
// every header the library installs, so a function declared for applications
// but not exported fails to link here, and checks what each call gives.
//
//   every_header LOG
//
// LOG is a recorded NMEA log (examples/drive.nmea). Prints one line per header
// group and "every header: ok", or the checks that failed (exit 1).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/GPSCOMDevice.h"
#include "device/GPSDeviceEx.h"
#include "device/GPSLogDevice.h"
#include "device/GPSSimuDevice.h"
#include "filter/FilterStep.h"
#include "filter/KinematicFilter.h"
#include "filter/TrackFilter.h"
#include "filter/TrackSmoother.h"
#include "nmea/NmeaParser.h"
#include "platform/ComPortMap.h"
#include "platform/Event.h"
#include "platform/Geodex.h"
#include "platform/Routeway.h"
#include "records/EpochExtras.h"
#include "records/FilterKind.h"
#include "records/GpsData.h"
#include "records/GpsEvents.h"
#include "records/GpsExport.h"
#include "records/LogType.h"
#include "records/MotionTypes.h"
#include "records/NmeaSettings.h"
#include "records/SatelliteNumbering.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

// A checksummed sentence for `body` (the text between '$' and '*').
std::string Sentence(CNmeaParser& parser, const std::string& body) {
    char sum[2];
    parser.CalcCheckSum(body.c_str(), sum);
    return "$" + body + "*" + std::string(sum, 2) + "\r\n";
}

class Counter : public event::EventHandler {
public:
    void onEvent(const event::Event& e) override {
        if (e.getId() == GPS_EVENT_EPOCH) ++epochs;
    }
    int epochs = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: every_header LOG\n");
        return 2;
    }

    // records/: the default record, its reduction and the cleared record.
    _GPS_Data fix;
    Check(fix.longitude == GPS_NO_LONGITUDE && fix.latitude == GPS_NO_LATITUDE, "default record");
    _GPS_Data_Without_Sate reduced;
    fix.speed = 12.5;
    CopyWithoutSate(fix, reduced);
    Check(reduced.speed == 12.5, "CopyWithoutSate");
    ClearToZero(fix);
    Check(fix.longitude == 0.0 && fix.valid == 0, "ClearToZero");
    std::printf("records  ok\n");

    // nmea/: one fix decoded from a GGA.
    CNmeaParser parser;
    const std::string gga = Sentence(parser, "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    Check(parser.VerifyCheckSum(gga.c_str()), "VerifyCheckSum");
    Check(parser.ParseSentence(gga.c_str(), static_cast<int>(gga.size()), 0, fix), "ParseSentence");
    Check(fix.valid != 0 && std::fabs(fix.latitude - 48.1173) < 1e-9, "decoded GGA");
    // records/NmeaSettings.h: a $GN sentence needs the settings for current receivers.
    const std::string gnGga =
        Sentence(parser, "GNGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    std::uint32_t reason = GPS_NMEA_DECODED;
    Check(!parser.ParseSentence(gnGga.c_str(), static_cast<int>(gnGga.size()), 0, fix, reason) &&
              reason == GPS_NMEA_OTHER_TALKER && std::strcmp(GPS_NmeaReasonName(reason), "other talker") == 0,
          "classic settings refuse $GN");
    parser.SetOptions(GPS_NmeaOptions::Modern());
    Check(
        parser.ParseSentence(gnGga.c_str(), static_cast<int>(gnGga.size()), 0, fix) && fix.time.second == 20,
        "modern settings take $GN");
    GPS_SYSTEM system = GPS_SYSTEM_NONE;
    int number = 0;
    Check(GPS_SatelliteOfId(GPS_SatelliteId(GPS_SYSTEM_GALILEO, 7), system, number) &&
              system == GPS_SYSTEM_GALILEO && number == 7 &&
              GPS_SatelliteIdOfNmea(GPS_NumberingOfTalker('G', 'A'), 307) ==
                  GPS_SatelliteId(GPS_SYSTEM_GALILEO, 7),
          "satellite numbering");
    parser.SetOptions(GPS_NmeaOptions());
    std::printf("nmea     ok\n");

    // platform/Geodex.h: the local scales, each the other's inverse.
    double lonMetres = 0, latMetres = 0, lonDegrees = 0, latDegrees = 0;
    GetUnitLength(LonLatOf(fix), lonMetres, latMetres);
    GetUnitDegree(LonLatOf(fix), lonDegrees, latDegrees);
    Check(std::fabs(lonMetres * lonDegrees - 1.0) < 1e-12 && std::fabs(latMetres * latDegrees - 1.0) < 1e-12,
          "GetUnitLength and GetUnitDegree");

    // filter/: the first fix loads the filter, the second is smoothed.
    CTrackFilter filter;
    _GPS_Data next = fix;
    FilterRecord(filter, fix);
    next.latitude += 1e-4;
    FilterRecord(filter, next);
    Check(next.latitude > fix.latitude && next.latitude < fix.latitude + 1e-4, "FilterRecord");
    CFilterStep stepRule;
    Check(stepRule.Next(fix).restart && stepRule.LastGoodStep() == 1.0, "CFilterStep");
    CKinematicFilter kinematic;
    _GPS_Data moving[2] = {fix, fix};
    moving[1].latitude += 1e-4;
    FilterRecord(kinematic, moving[0]);
    FilterRecord(kinematic, moving[1]);
    Check(kinematic.RefusedFixes() == 0 && moving[1].latitude > fix.latitude, "CKinematicFilter");
    CTrackSmoother smoother;
    Check(smoother.Smooth(moving, 2) && std::isfinite(moving[0].latitude), "CTrackSmoother");
    std::printf("filter   ok\n");

    // platform/Event.h: a handler on the bus gets what is sent.
    Counter counter;
    Check(event::EventHouse::AddHandler(&counter), "AddHandler");
    event::CustomEvent epoch(GPS_EVENT_EPOCH, nullptr);
    event::EventHouse::SendEvent(&epoch);
    Check(event::EventHouse::RemoveHandler(&counter), "RemoveHandler");
    event::EventHouse::SendEvent(&epoch);
    Check(counter.epochs == 1, "SendEvent");

    // platform/ComPortMap.h and device/GPSCOMDevice.h: a port bound to a
    // device that does not exist does not open.
    Check(BindComPort(9, "/nonexistent/ttyGPS") && ComPortPath(9) == "/nonexistent/ttyGPS", "BindComPort");
    GPS::CGPSCOMDevice receiver;
    receiver.SetGPSCOMParam(9, 4800, 0, 8, 0);
    Check(!receiver.OpenGPS(), "OpenGPS of a missing device");
    std::string logPath = "unused.nmea";
    Check(!receiver.StartWriteLog(&logPath[0], LOG_NMEA), "StartWriteLog while closed");
    Check(receiver.GetVehicleCurrMoveState() == MOVESTATE_UNKNOWN, "GetVehicleCurrMoveState");
    Check(receiver.GetVehicleCurrHeadingState() == HEADINGSTATE_UNKNOWN, "GetVehicleCurrHeadingState");
    receiver.OpenFilter(GPS_FILTER_KINEMATIC);
    Check(receiver.GetRefusedFixes() == 0, "GetRefusedFixes");
    Check(!receiver.GetUnfilteredGPSData(fix), "GetUnfilteredGPSData before an epoch");
    receiver.CloseFilter();
    BindComPort(9, nullptr);
    std::printf("serial   ok\n");

    // device/GPSLogDevice.h through device/GPSDeviceEx.h: a replay.
    GPS::CGPSLogDevice replay;
    Check(replay.OpenLogFileForRead(argv[1]), "OpenLogFileForRead");
    GPS::CGPSDeviceEx& device = replay;
    int epochs = 0;
    while (device.GetGPSData(fix)) ++epochs;
    Check(epochs > 0 && replay.GetReadPosition() > 0, "replay");
    std::printf("replay   %d epochs\n", epochs);

    // records/EpochExtras.h: with the modern settings the replay keeps the
    // GGA's geoid separation beside each epoch.
    GPS::CGPSLogDevice modernReplay;
    modernReplay.SetNmeaOptions(GPS_NmeaOptions::Modern());
    Check(modernReplay.OpenLogFileForRead(argv[1]), "OpenLogFileForRead (modern)");
    GPS_EpochExtras extras;
    Check(!modernReplay.GetEpochExtras(extras), "GetEpochExtras before the first epoch");
    modernReplay.GetGPSData(fix);
    Check(modernReplay.GetEpochExtras(extras) && (extras.flags & GPS_EXTRA_SEPARATION) != 0 &&
              std::isfinite(extras.separation),
          "GetEpochExtras");

    // records/FilterKind.h: the replay again through the kinematic filter.
    GPS::CGPSLogDevice kinematicReplay;
    kinematicReplay.OpenFilter(GPS_FILTER_KINEMATIC);
    Check(kinematicReplay.OpenLogFileForRead(argv[1]), "OpenLogFileForRead (kinematic)");
    int filtered = 0;
    while (kinematicReplay.GetGPSData(fix)) ++filtered;
    Check(filtered == epochs && kinematicReplay.GetRefusedFixes() < static_cast<std::uint32_t>(epochs),
          "OpenFilter(GPS_FILTER_KINEMATIC)");

    // platform/Routeway.h and device/GPSSimuDevice.h: a short drive.
    const std::vector<tagLonLat> street = {{11.5755, 48.1372}, {11.5755, 48.1400}};
    CPath route;
    Check(route.AddGuide(street.data(), street.size()) && route.GuideCount() == 1, "AddGuide");
    GPS::CGPSSimuDevice simulation;
    Check(simulation.SetSimuParam(&route, 1.0, 50.0) && simulation.BeginSimu(), "SetSimuParam and BeginSimu");
    int steps = 0;
    while (simulation.GetGPSData(fix)) ++steps;
    Check(steps > 0 && std::fabs(fix.latitude - 48.1400) < 1e-9, "simulation");
    Check(simulation.EndSimu(), "EndSimu");
    std::printf("simulate %d steps\n", steps);

    if (failures != 0) return 1;
    std::printf("every header: ok\n");
    return 0;
}
