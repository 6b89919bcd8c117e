// Tesk_GPS quick start: the three devices an application can take its fixes from.
//
//   quickstart LOG [SERIAL-DEVICE]
//
// replays LOG, drives a short simulated route, and, when a serial device is
// given (a receiver on /dev/ttyUSB0, say), listens to it for ten seconds.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "device/GPSCOMDevice.h"
#include "device/GPSLogDevice.h"
#include "device/GPSSimuDevice.h"
#include "platform/ComPortMap.h"
#include "platform/Event.h"
#include "platform/Routeway.h"

static void Print(const char* what, const _GPS_Data& fix) {
    std::printf("%-8s %02u:%02u:%02u  %.6f %.6f  %5.1f km/h  course %5.1f  %d satellites\n", what,
                fix.time.hour, fix.time.minute, fix.time.second, fix.latitude, fix.longitude, fix.speed,
                fix.course, fix.satsUsed);
}

// Events of the live receiver arrive on its reader thread.
class EpochPrinter : public event::EventHandler {
public:
    explicit EpochPrinter(GPS::CGPSCOMDevice& device) : device_(device) {}
    void onEvent(const event::Event& e) override {
        _GPS_Data fix;
        if (e.getId() == 1001 && device_.GetGPSData(fix)) Print("live", fix);
    }

private:
    GPS::CGPSCOMDevice& device_;
};

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quickstart LOG [SERIAL-DEVICE]\n");
        return 2;
    }

    // 1. Replay a recorded log, one epoch per call, smoothed by the track filter.
    GPS::CGPSLogDevice replay;
    if (!replay.OpenLogFileForRead(argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    replay.OpenFilter();
    _GPS_Data fix;
    int epochs = 0;
    while (replay.GetGPSData(fix)) {
        if (epochs++ < 3) Print("replay", fix);
    }
    std::printf("replay   %d epochs\n", epochs);

    // 2. Drive a route of two guides at 50 km/h, one second per call.
    const std::vector<tagLonLat> street = {{11.5755, 48.1372}, {11.5755, 48.1400}, {11.5800, 48.1400}};
    const std::vector<tagLonLat> avenue = {{11.5800, 48.1400}, {11.5900, 48.1450}};
    CPath route;
    route.AddGuide(street.data(), street.size());
    route.AddGuide(avenue.data(), avenue.size());
    GPS::CGPSSimuDevice simulation;
    simulation.SetSimuParam(&route, 1.0, 50.0);
    simulation.BeginSimu();
    int steps = 0;
    while (simulation.GetGPSData(fix)) ++steps;
    Print("arrived", fix);  // the finishing call holds the route's end
    std::printf("simulate %d steps\n", steps);
    simulation.EndSimu();

    // 3. A live receiver on a serial port: 4800 baud, no parity, 8 data bits, 1 stop bit.
    if (argc > 2) {
        BindComPort(1, argv[2]);  // port 1 is this device
        GPS::CGPSCOMDevice receiver;
        receiver.SetGPSCOMParam(1, 4800, 0, 8, 0);
        EpochPrinter printer(receiver);
        event::EventHouse::AddHandler(&printer);
        if (receiver.OpenGPS()) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            receiver.CloseGPS();
        } else {
            std::fprintf(stderr, "cannot open %s\n", argv[2]);
        }
        event::EventHouse::RemoveHandler(&printer);
    }
    return 0;
}
